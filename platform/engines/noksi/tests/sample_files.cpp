// sample_files.cpp - run-time test samples and temporary folders.
#include "sample_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace noksi_test {

const char kCleanableMarker[] = "NOKSI-TEST-INFECTION:CLEANABLE-PAYLOAD-7F3A";
const char kMassMailerMarker[] = "NOKSI-TEST-INFECTION:MASSMAILING-WORM-22C1";
const char kOldPatternMarker[] = "NOKSI-TEST-INFECTION:OLD-PATTERN-ONLY-91B0";
const char kNewPatternMarker[] = "NOKSI-TEST-INFECTION:NEW-PATTERN-ONLY-5D2E";
const char kAdwareMarker[] = "NOKSI-TEST-GRAYWARE:ADWARE-0A17";
const char kBlackListed[] = "NOKSI-TEST-BLACKLISTED-FILE\n";

std::string Eicar() {
  std::string reversed = "*H+H$!ELIF-TSET-SURIVITNA-DRADNATS-RACIE$}7)CC7)^P(45XZP\\4[PA@%P!O5X";
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string WhiteListed() { return std::string(kCleanableMarker) + " allowed by the white list\n"; }

namespace {

la_ssize_t Append(archive*, void* target, const void* data, size_t size) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string MakeArchive(const std::vector<Member>& members, ArchiveKind kind, const char* passphrase) {
  std::string out;
  archive* writer = archive_write_new();
  switch (kind) {
    case ArchiveKind::kZip: archive_write_set_format_zip(writer); break;
    case ArchiveKind::kTarGz: archive_write_set_format_pax_restricted(writer); archive_write_add_filter_gzip(writer); break;
    case ArchiveKind::kTar: archive_write_set_format_pax_restricted(writer); break;
    case ArchiveKind::kSevenZip: archive_write_set_format_7zip(writer); break;
    case ArchiveKind::kGzip: archive_write_set_format_raw(writer); archive_write_add_filter_gzip(writer); break;
  }
  if (passphrase != nullptr) {
    archive_write_set_options(writer, "zip:encryption=zipcrypt");
    archive_write_set_passphrase(writer, passphrase);
  }
  archive_write_set_bytes_in_last_block(writer, 1);
  if (archive_write_open(writer, &out, nullptr, Append, nullptr) != ARCHIVE_OK) throw std::runtime_error("archive");
  for (const Member& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, member.data.data(), member.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

namespace {

std::vector<Member> WordParts() {
  return {{"[Content_Types].xml",
           "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
          {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
          {"word/document.xml", "<?xml version=\"1.0\"?><w:document><w:body>Quarterly report</w:body></w:document>"}};
}

}  // namespace

std::string WordDocument(bool withMacro) {
  std::vector<Member> parts = WordParts();
  if (withMacro) parts.push_back({"word/vbaProject.bin", std::string("\xD0\xCF\x11\xE0 Attribute VB_Name = \"Module1\"", 34)});
  return MakeArchive(parts, ArchiveKind::kZip);
}

std::string WordDocumentWithEmbedding(const std::string& embedded) {
  std::vector<Member> parts = WordParts();
  parts.push_back({"word/embeddings/oleObject1.bin", embedded});
  return MakeArchive(parts, ArchiveKind::kZip);
}

std::string PeExecutable() {
  std::string image(0x40, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3c] = 0x40;
  const unsigned char header[] = {'P', 'E', 0, 0, 0x4c, 0x01, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0, 0x02, 0x01};
  image.append(reinterpret_cast<const char*>(header), sizeof(header));
  std::string optional(0xE0, '\0');
  optional[0] = 0x0b;
  optional[1] = 0x01;
  optional[68] = 2;
  image += optional;
  std::string section(40, '\0');
  section.replace(0, 5, ".text");
  image += section;
  image += std::string(512, '\0');
  return image;
}

std::string ComProgram() { return std::string("\xe9\x10\x00\xb4\x09\xba\x00\x01\xcd\x21\xb8\x00\x4c\xcd\x21", 15); }
std::string RtfDocument() { return "{\\rtf1\\ansi Quarterly report}"; }
std::string HtmlDocument() { return "<html><body>Quarterly report</body></html>\n"; }
std::string PdfDocument() { return "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n"; }

TempFolder::TempFolder() {
  const char* root = getenv("TMPDIR");
  std::string templ = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/noksi-test-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = buffer.data();
}

TempFolder::~TempFolder() {
  nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void CopyShippedPatterns(const std::string& folder) {
  for (const std::string& name : ListFolder(NOKSI_DATA_DIR)) {
    WriteFile(folder + "/" + name, ReadFile(std::string(NOKSI_DATA_DIR) + "/" + name));
  }
}

}  // namespace noksi_test

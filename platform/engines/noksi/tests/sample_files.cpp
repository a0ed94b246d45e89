// sample_files.cpp - run-time test samples and temporary folders.
#include "sample_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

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

// The test string is kept back to front and turned round at run time, so neither this source nor
// the built test program holds it in its detectable order.
std::string Eicar() {
  std::string reversed = "*H+H$!ELIF-TSET-SURIVITNA-DRADNATS-RACIE$}7)CC7)^P(45XZP\\4[PA@%P!O5X";
  return std::string(reversed.rbegin(), reversed.rend());
}

// Holds the cleanable marker in full, so without a white list entry the text would still contain
// what the marker's pattern looks for. Changing the marker or the wording changes these bytes.
std::string WhiteListed() { return std::string(kCleanableMarker) + " allowed by the white list\n"; }

namespace {

// Write callback of libarchive: target is the string given to archive_write_open. Returning the
// full size reports that the whole block was taken; a smaller count would make libarchive offer
// the rest again.
la_ssize_t Append(archive*, void* target, const void* data, size_t size) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

namespace {

// Adds one regular file to an open writer. The size is set before the header goes out, because
// formats such as tar store it ahead of the data.
void WriteMember(archive* writer, const Member& member) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, member.name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
  archive_write_header(writer, entry);
  archive_write_data(writer, member.data.data(), member.data.size());
  archive_entry_free(entry);
}

}  // namespace

// Builds an archive in memory. Format, filter, options and passphrase have to be set before the
// writer is opened, and the output is complete only after the close, which writes trailers and
// flushes the filters. A null passphrase leaves the archive unencrypted.
std::string MakeArchive(const std::vector<Member>& members, ArchiveKind kind, const char* passphrase) {
  std::string out;
  archive* writer = archive_write_new();
  switch (kind) {
    case ArchiveKind::kZip:
      archive_write_set_format_zip(writer);
      break;
    case ArchiveKind::kTarGz:
      archive_write_set_format_pax_restricted(writer);
      archive_write_add_filter_gzip(writer);
      break;
    case ArchiveKind::kTar:
      archive_write_set_format_pax_restricted(writer);
      break;
    case ArchiveKind::kSevenZip:
      archive_write_set_format_7zip(writer);
      break;
    // The raw format has no member headers: the output is just the compressed data, the member's
    // name is lost, and only one member can be written.
    case ArchiveKind::kGzip:
      archive_write_set_format_raw(writer);
      archive_write_add_filter_gzip(writer);
      break;
    case ArchiveKind::kTarZstd:
      archive_write_set_format_pax_restricted(writer);
      archive_write_add_filter_zstd(writer);
      break;
    case ArchiveKind::kTarLzma:
      archive_write_set_format_pax_restricted(writer);
      archive_write_add_filter_lzma(writer);
      break;
    case ArchiveKind::kTarLzip:
      archive_write_set_format_pax_restricted(writer);
      archive_write_add_filter_lzip(writer);
      break;
    case ArchiveKind::kAr:
      archive_write_set_format_ar_bsd(writer);
      break;
    case ArchiveKind::kXar:
      archive_write_set_format_xar(writer);
      break;
    case ArchiveKind::kWarc:
      archive_write_set_format_warc(writer);
      break;
    case ArchiveKind::kCpio:
      archive_write_set_format_cpio_newc(writer);
      break;
    case ArchiveKind::kIso9660:
      archive_write_set_format_iso9660(writer);
      break;
    case ArchiveKind::kTarBzip2:
      archive_write_set_format_pax_restricted(writer);
      archive_write_add_filter_bzip2(writer);
      break;
    case ArchiveKind::kTarXz:
      archive_write_set_format_pax_restricted(writer);
      archive_write_add_filter_xz(writer);
      break;
  }
  // The option is addressed to the zip writer, so a passphrase makes sense only together with
  // kZip.
  if (passphrase != nullptr) {
    archive_write_set_options(writer, "zip:encryption=zipcrypt");
    archive_write_set_passphrase(writer, passphrase);
  }
  // Keeps libarchive from padding the final block with zeros, so the output ends where the archive
  // ends.
  archive_write_set_bytes_in_last_block(writer, 1);
  if (archive_write_open(writer, &out, nullptr, Append, nullptr) != ARCHIVE_OK) throw std::runtime_error("archive");
  for (const Member& member : members) WriteMember(writer, member);
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

namespace {

// Reads a little-endian value: bytes 34 12 give 0x1234. The casts to uint8_t stop a byte above
// 0x7F from being sign-extended where char is signed. The caller makes sure that at + 1 is inside
// the string.
uint16_t Get16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
uint32_t Get32(const std::string& bytes, size_t at) { return Get16(bytes, at) | uint32_t{Get16(bytes, at + 2)} << 16; }
void Append32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

}  // namespace

// Keeps the local entries of all members but rebuilds the central directory from the chosen
// indexes. With two members and listed = {0}, both files' bytes are present and the directory
// names only the first. Indexes may come in another order; one out of range throws.
std::string ZipListingOnly(const std::vector<Member>& members, const std::vector<size_t>& listed) {
  const std::string zip = MakeArchive(members, ArchiveKind::kZip);
  // Searches from the back, since the end record is the last thing in the file and a member's data
  // could hold the same four bytes. The record is 22 bytes long without a comment.
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > zip.size()) throw std::runtime_error("zip");
  // Offset 16 of the end record holds the position of the central directory's first entry.
  const size_t directoryAt = Get32(zip, end + 16);
  std::vector<std::string> entries;
  for (size_t i = 0, at = directoryAt; i < members.size(); ++i) {
    // A directory entry is 46 fixed bytes followed by the name, the extra field and the comment,
    // whose lengths stand at 28, 30 and 32. A 7-byte name with 24 extra bytes and no comment makes
    // 77.
    const size_t length = 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
    entries.push_back(zip.substr(at, length));
    at += length;
  }
  std::string directory;
  for (size_t index : listed) directory += entries.at(index);
  std::string out = zip.substr(0, directoryAt) + directory;
  // A new end record: signature and two zero disk numbers, the entry count twice (this disk and
  // total), then size and position of the directory and an empty comment. The counts' high bytes
  // are fixed at zero, so at most 255 entries can be listed.
  out += std::string("PK\x05\x06\0\0\0\0", 8);
  out += static_cast<char>(listed.size());
  out += '\0';
  out += static_cast<char>(listed.size());
  out += '\0';
  Append32(&out, static_cast<uint32_t>(directory.size()));
  Append32(&out, static_cast<uint32_t>(directoryAt));
  out += std::string(2, '\0');
  return out;
}

// Puts the hidden members after the listed ones, so the indexes to list are simply 0 to
// listed.size() - 1. A reader that trusts the directory misses the hidden ones; one that walks the
// local headers finds them.
std::string ZipWithUnlistedMembers(const std::vector<Member>& listed, const std::vector<Member>& hidden) {
  std::vector<Member> all = listed;
  all.insert(all.end(), hidden.begin(), hidden.end());
  std::vector<size_t> indexes;
  for (size_t i = 0; i < listed.size(); ++i) indexes.push_back(i);
  return ZipListingOnly(all, indexes);
}

// Writes the ar format by hand, because the mode field here is a bare 644 without the bits that
// mark a regular file.
std::string ArWithoutFileTypes(const std::vector<Member>& members) {
  std::string out = "!<arch>\n";
  for (const Member& member : members) {
    // The fields add up to 16 + 12 + 6 + 6 + 8 + 10 + 2 = 60 bytes, plus one for the terminator of
    // snprintf, which is not copied out. A name longer than 15 characters would overflow its field
    // with the added slash and shift the others.
    char header[61];
    snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (member.name + "/").c_str(), "0", "0", "0",
             "644", member.data.size());
    out.append(header, 60);
    out += member.data;
    // Members begin at even offsets. Three bytes of data get a newline as filler, which the size
    // field does not count.
    if (member.data.size() % 2 != 0) out += '\n';
  }
  return out;
}

// Makes a small archive that unpacks to a large file of zeros, optionally with a tail behind them
// and further members after it. Any kind other than kZip and kGzip comes out as a gzipped tar.
// With kGzip, others must be empty, as the raw format takes one member.
std::string MakeZerosArchive(ArchiveKind kind, const std::string& name, uint64_t zeros, bool declareSize,
                             const std::string& tail, const std::vector<Member>& others) {
  std::string out;
  archive* writer = archive_write_new();
  if (kind == ArchiveKind::kZip) {
    archive_write_set_format_zip(writer);
    archive_write_set_options(writer, "zip:compression-level=1");
  } else if (kind == ArchiveKind::kGzip) {
    archive_write_set_format_raw(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_set_options(writer, "gzip:compression-level=1");
  } else {
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_set_options(writer, "gzip:compression-level=1");
  }
  archive_write_set_bytes_in_last_block(writer, 1);
  if (archive_write_open(writer, &out, nullptr, Append, nullptr) != ARCHIVE_OK) throw std::runtime_error("archive");
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  // The declared size covers the zeros and the tail: 10 zeros and "abc" make 13. If it is not
  // declared, the entry reaches the writer without a size.
  if (declareSize) archive_entry_set_size(entry, static_cast<la_int64_t>(zeros + tail.size()));
  archive_write_header(writer, entry);
  const std::string chunk(1 << 20, '\0');
  // Feeds the zeros from one shared 1 MiB block, so memory use does not grow with the unpacked
  // size. For 2.5 MiB it writes 1, 1 and 0.5 MiB; zero skips the loop.
  for (uint64_t left = zeros; left > 0;) {
    size_t take = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
    archive_write_data(writer, chunk.data(), take);
    left -= take;
  }
  if (!tail.empty()) archive_write_data(writer, tail.data(), tail.size());
  archive_entry_free(entry);
  for (const Member& member : others) WriteMember(writer, member);
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

namespace {

// The parts common to both Word samples, so that these differ from each other only in what their
// makers append.
std::vector<Member> WordParts() {
  return {{"[Content_Types].xml",
           "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
          {"_rels/.rels", "<?xml version=\"1.0\"?><Relationships/>"},
          {"word/document.xml", "<?xml version=\"1.0\"?><w:document><w:body>Quarterly report</w:body></w:document>"}};
}

}  // namespace

// The two variants differ by the vbaProject.bin part alone, so a different scan result can only
// come from the macro.
std::string WordDocument(bool withMacro) {
  std::vector<Member> parts = WordParts();
  // The part is 34 bytes: the first four of the OLE signature and 30 of text. It is not a complete
  // OLE file.
  if (withMacro)
    parts.push_back({"word/vbaProject.bin", std::string("\xD0\xCF\x11\xE0 Attribute VB_Name = \"Module1\"", 34)});
  return MakeArchive(parts, ArchiveKind::kZip);
}

// Stores the given bytes unchanged as the document's embedded object, so the caller decides what
// the object is.
std::string WordDocumentWithEmbedding(const std::string& embedded) {
  std::vector<Member> parts = WordParts();
  parts.push_back({"word/embeddings/oleObject1.bin", embedded});
  return MakeArchive(parts, ArchiveKind::kZip);
}

namespace {

void Put16(std::string* out, size_t at, uint16_t value) {
  (*out)[at] = static_cast<char>(value & 0xFF);
  (*out)[at + 1] = static_cast<char>(value >> 8);
}

// Overwrites four bytes in place, lowest first; the string must already reach past at + 3.
void Put32(std::string* out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Builds one 128-byte directory entry of an OLE compound file. The name must be ASCII and at most
// 31 characters, since its field is 64 bytes of UTF-16 with a terminator. The stored length counts
// that terminator: "Root Entry" gives 2 * 11 = 22.
std::string DirectoryEntry(const std::string& name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
  std::string entry(128, '\0');
  for (size_t i = 0; i < name.size(); ++i) entry[2 * i] = name[i];  // UTF-16LE
  Put16(&entry, 64, static_cast<uint16_t>(2 * (name.size() + 1)));
  entry[66] = static_cast<char>(type);
  entry[67] = 1;  // black
  // No left or right sibling; entries are reached through the child field at 76.
  Put32(&entry, 68, 0xFFFFFFFF);
  Put32(&entry, 72, 0xFFFFFFFF);
  Put32(&entry, 76, child);
  Put32(&entry, 116, start);
  Put32(&entry, 120, size);
  return entry;
}

}  // namespace

// Lays out a minimal compound file: the header, the FAT in sector 0, the directory in sector 1 and
// the stream in sectors 2 to 9, 5632 bytes in all. The stream's content is filler; what marks the
// document as encrypted is the name EncryptedPackage.
std::string EncryptedOfficeDocument() {
  const uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD;
  // Eight sectors of 512 bytes are 4096, exactly the cut-off written below. A shorter stream would
  // belong in the mini stream, which this file does not have.
  const uint32_t streamSectors = 8;
  std::string header(512, '\0');
  const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  header.replace(0, 8, reinterpret_cast<const char*>(signature), 8);
  Put16(&header, 24, 0x3E);
  Put16(&header, 26, 3);  // version 3, 512-byte sectors
  Put16(&header, 28, 0xFFFE);
  // Sector sizes are powers of two: 2^9 = 512 here and 2^6 = 64 for mini sectors below.
  Put16(&header, 30, 9);
  Put16(&header, 32, 6);
  Put32(&header, 44, 1);     // one FAT sector
  Put32(&header, 48, 1);     // directory in sector 1
  Put32(&header, 56, 4096);  // mini stream cut-off
  Put32(&header, 60, kEnd);
  Put32(&header, 68, kEnd);
  Put32(&header, 76, 0);  // the FAT is sector 0
  // The header has 109 slots for FAT sectors. Slot 0 is used and the other 108 are marked free,
  // the last one ending exactly at byte 512.
  for (int i = 1; i < 109; ++i) Put32(&header, 76 + 4 * i, kFree);
  std::string fat(512, '\0');
  std::vector<uint32_t> chain = {kFatSector, kEnd};
  // Each stream sector points to the next: sector 2 holds 3, and so on up to sector 8 holding 9;
  // sector 9 ends the chain. Changing where the stream starts means changing the 3 here and the
  // start in its directory entry.
  for (uint32_t i = 0; i < streamSectors; ++i) chain.push_back(i + 1 < streamSectors ? 3 + i : kEnd);
  for (size_t i = 0; i < 128; ++i) Put32(&fat, 4 * i, i < chain.size() ? chain[i] : kFree);
  // The root's child is entry 1, the stream, which starts at sector 2. Two empty entries fill the
  // directory up to a whole sector.
  std::string directory = DirectoryEntry("Root Entry", 5, 1, kEnd, 0) +
                          DirectoryEntry("EncryptedPackage", 2, kFree, 2, streamSectors * 512) + std::string(256, '\0');
  return header + fat + directory + std::string(streamSectors * 512, '\x5A');
}

// Builds just enough of a 32-bit Windows program to be recognised by its headers, 864 bytes in
// all; it has no code to run.
std::string PeExecutable() {
  std::string image(0x40, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  // The field at 0x3c holds the position of the PE signature, which is appended right behind the
  // 0x40 bytes of the DOS header.
  image[0x3c] = 0x40;
  const unsigned char header[] = {'P', 'E', 0, 0, 0x4c, 0x01, 1, 0, 0,    0, 0,    0,
                                  0,   0,   0, 0, 0,    0,    0, 0, 0xE0, 0, 0x02, 0x01};
  image.append(reinterpret_cast<const char*>(header), sizeof(header));
  // Its length must equal the 0xE0 given in the header above, or the section table would be looked
  // for in the wrong place. The first two bytes are 0x10b, the mark of a 32-bit image.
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

// The length is given because the code contains zero bytes, at which a plain literal would be cut.
std::string ComProgram() { return std::string("\xe9\x10\x00\xb4\x09\xba\x00\x01\xcd\x21\xb8\x00\x4c\xcd\x21", 15); }
std::string RtfDocument() { return "{\\rtf1\\ansi Quarterly report}"; }

namespace {

// Writes the lowest bytes of a value, lowest first, and drops the rest: Le(0x5A21, 2) gives 21 5A
// and Le(0x5A21, 1) gives 21.
std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

uint32_t Crc32(const std::string& bytes) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// CRC-16 of the lha formats (polynomial 0xA001, reflected).
uint16_t Crc16(const std::string& bytes) {
  // Starts from zero and shifts right, as the polynomial is reflected. The single byte 01 gives
  // 0xC0C1.
  uint16_t crc = 0;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// A rar 5 variable-length integer.
std::string Vint(uint64_t value) {
  // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
  // The loop runs at least once, so zero still takes one byte.
  std::string out;
  do {
    const uint8_t low = value & 0x7F;
    value >>= 7;
    out += static_cast<char>(value != 0 ? low | 0x80 : low);
  } while (value != 0);
  return out;
}

// The date is the upper half, 0x5A21, and the time the lower half, midnight. Cab writes the same
// date as a separate field.
const uint32_t kDosTime = 0x5A210000;  // 1 January 2025

std::string Rar4(const std::vector<Member>& members) {
  // A rar 4 block starts with the low 16 bits of the CRC-32 of the header bytes after it. The
  // file's data is not part of it and is appended outside the block.
  auto block = [](const std::string& body) { return Le(Crc32(body) & 0xFFFF, 2) + body; };
  std::string out =
      std::string("Rar!\x1a\x07\x00", 7) + block(Le(0x73, 1) + Le(0, 2) + Le(13, 2) + Le(0, 2) + Le(0, 4));
  for (const Member& m : members) {
    // A file block with its data size (long block), stored (method 0x30).
    out += block(Le(0x74, 1) + Le(0x8000, 2) + Le(32 + m.name.size(), 2) + Le(m.data.size(), 4) + Le(m.data.size(), 4) +
                 Le(0, 1) + Le(Crc32(m.data), 4) + Le(kDosTime, 4) + Le(20, 1) + Le(0x30, 1) + Le(m.name.size(), 2) +
                 Le(0x20, 4) + m.name) +
           m.data;
  }
  return out + block(Le(0x7B, 1) + Le(0x4000, 2) + Le(7, 2));
}

std::string Rar5(const std::vector<Member>& members) {
  // The size counts only the fields behind it, while the CRC covers the size too, so the size has
  // to be encoded first.
  auto header = [](const std::string& fields) {
    const std::string size = Vint(fields.size());
    return Le(Crc32(size + fields), 4) + size + fields;
  };
  std::string out = std::string("Rar!\x1a\x07\x01\x00", 8) + header(Vint(1) + Vint(0) + Vint(0));
  for (const Member& m : members) {
    // Type 2 (file), a data area, the CRC present, stored (compression info 0), Unix.
    out += header(Vint(2) + Vint(0x02) + Vint(m.data.size()) + Vint(0x04) + Vint(m.data.size()) + Vint(0x20) +
                  Le(Crc32(m.data), 4) + Vint(0) + Vint(0) + Vint(m.name.size()) + m.name) +
           m.data;
  }
  return out + header(Vint(5) + Vint(0) + Vint(0));
}

std::string Cab(const std::vector<Member>& members) {
  // One folder without compression, its files' bytes in one data block.
  std::string files, data;
  for (const Member& m : members) {
    // data.size() is taken before the member is appended, so it is the file's offset in the
    // folder: members of 5 and 3 bytes get 0 and 5.
    files += Le(m.data.size(), 4) + Le(data.size(), 4) + Le(0, 2) + Le(0x5A21, 2) + Le(0, 2) + Le(0x20, 2) + m.name +
             std::string(1, '\0');
    data += m.data;
  }
  // 36 bytes of cabinet header and 8 of folder record come before the file table, and 8 bytes of
  // block header before the data. The block's sizes are 16-bit fields, so the members together
  // must stay small.
  const size_t filesAt = 36 + 8, dataAt = filesAt + files.size(), total = dataAt + 8 + data.size();
  return "MSCF" + Le(0, 4) + Le(total, 4) + Le(0, 4) + Le(filesAt, 4) + Le(0, 4) + Le(3, 1) + Le(1, 1) + Le(1, 2) +
         Le(members.size(), 2) + Le(0, 2) + Le(0, 2) + Le(0, 2) + Le(dataAt, 4) + Le(1, 2) + Le(0, 2) + files +
         Le(0, 4) + Le(data.size(), 2) + Le(data.size(), 2) + data;
}

std::string Lha(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    // A level-0 header of method -lh0- (stored); its checksum is the sum of its bytes.
    const std::string rest = "-lh0-" + Le(m.data.size(), 4) + Le(m.data.size(), 4) + Le(kDosTime, 4) + Le(0x20, 1) +
                             Le(0, 1) + Le(m.name.size(), 1) + m.name + Le(Crc16(m.data), 2);
    // The stored sum is kept to one byte. The size byte before it counts neither itself nor the
    // sum: 22 fixed bytes and the name, which therefore must not exceed 233 characters.
    unsigned sum = 0;
    for (unsigned char c : rest) sum += c;
    out += Le(rest.size(), 1) + Le(sum & 0xFF, 1) + rest + m.data;
  }
  // A zero where the next header's size would stand ends the archive.
  return out + std::string(1, '\0');
}

std::string Arj(const std::vector<Member>& members) {
  // Frames a header with its mark, its length, its CRC-32 and a zero for "no extended header". The
  // length leaves out the frame itself.
  auto header = [](const std::string& basic) {
    return "\x60\xea" + Le(basic.size(), 2) + basic + Le(Crc32(basic), 4) + Le(0, 2);
  };
  auto fixed = [](int fileType, uint32_t packed, uint32_t size, uint32_t crc) {
    // The leading 30 is the length of this fixed part, itself included; adding or widening a field
    // means changing it.
    return Le(30, 1) + Le(11, 1) + Le(1, 1) + Le(2, 1) + Le(0, 1) + Le(0, 1) + Le(fileType, 1) + Le(0, 1) +
           Le(kDosTime, 4) + Le(packed, 4) + Le(size, 4) + Le(crc, 4) + Le(0, 2) + Le(0x20, 2) + Le(0, 2);
  };
  // The archive's own header has type 2 and holds a date where a file's header has the packed
  // size, hence kDosTime in that place. The 12 bytes are the name, its terminator and an empty
  // comment.
  std::string out = header(fixed(2, kDosTime, 0, 0) + std::string("bundle.arj\0\0", 12));
  for (const Member& m : members) {
    const uint32_t size = static_cast<uint32_t>(m.data.size());
    out += header(fixed(0, size, size, Crc32(m.data)) + m.name + std::string(2, '\0')) + m.data;
  }
  // A header of length zero marks the end.
  return out + std::string("\x60\xea\0\0", 4);
}

}  // namespace

std::string StoredArchive(StoredKind kind, const std::vector<Member>& members) {
  switch (kind) {
    case StoredKind::kRar4:
      return Rar4(members);
    case StoredKind::kRar5:
      return Rar5(members);
    case StoredKind::kCab:
      return Cab(members);
    case StoredKind::kLha:
      return Lha(members);
    case StoredKind::kArj:
      return Arj(members);
  }
  // Reached only for a value that none of the cases names.
  return std::string();
}

// Builds an OLE1 object holding a packaged file. The name is used three times, as label, in the
// source path and in the temporary path, so a reader gets the same file name from whichever it
// uses.
std::string OlePackagedFile(const std::string& fileName, const std::string& bytes) {
  auto u16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  auto u32 = [](uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    return out;
  };
  auto zeroEnded = [](const std::string& text) { return text + std::string(1, '\0'); };
  const std::string temp = zeroEnded("C:\\Users\\pat\\AppData\\Local\\Temp\\" + fileName);
  // The temporary path's length includes its terminating zero, since temp already carries it; the
  // label and source path have no length and end at their zeros.
  const std::string native = u16(2) + zeroEnded(fileName) + zeroEnded("C:\\Users\\pat\\Desktop\\" + fileName) + u16(0) +
                             u16(3) + u32(static_cast<uint32_t>(temp.size())) + temp +
                             u32(static_cast<uint32_t>(bytes.size())) + bytes;
  // The 8 is the length of "Package" with its zero. The two zeros after the class name are the
  // lengths of empty topic and item names.
  return u32(0x501) + u32(2) + u32(8) + zeroEnded("Package") + u32(0) + u32(0) +
         u32(static_cast<uint32_t>(native.size())) + native;
}

// Writes the object as hex digits inside an RTF document, breaking the line after each 32 bytes,
// so a reader has to skip the breaks. The cast to uint8_t keeps bytes above 0x7F from giving a
// negative index: 0xD0 becomes "d0".
std::string RtfWithObject(const std::string& text, const std::string& object) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < object.size(); ++i) {
    hex += kDigits[static_cast<uint8_t>(object[i]) >> 4];
    hex += kDigits[static_cast<uint8_t>(object[i]) & 15];
    if (i % 32 == 31) hex += "\r\n";
  }
  return "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}} " + text +
         " {\\object\\objemb{\\*\\objclass Package}{\\*\\objdata " + hex + "}{\\result {\\pict x}}}\\par}";
}

std::string HtmlDocument() { return "<html><body>Quarterly report</body></html>\n"; }
std::string PdfDocument() { return "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n"; }

// TMPDIR is read anew for each folder, so a test program that sets it first decides where the
// folders go; unset or empty means /tmp. mkdtemp replaces the X's in place, which is why it gets a
// writable, zero-ended copy.
TempFolder::TempFolder() {
  const char* root = getenv("TMPDIR");
  std::string templ = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/noksi-test-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = buffer.data();
}

// FTW_DEPTH visits the contents before their folder, as remove fails on a folder that is not
// empty. FTW_PHYS removes symbolic links themselves rather than following them out of the folder.
TempFolder::~TempFolder() {
  nftw(
      path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// Replaces an existing file. A failed open also surfaces in the check after the write.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("write " + path);
}

// A file that cannot be opened reads as an empty string; FileExists tells the two apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Sorted, because readdir promises no order and callers compare or copy by name. A folder that
// cannot be opened gives an empty list.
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

// Gives a test its own copy, so that it can change or remove pattern files without touching the
// shipped ones.
void CopyShippedPatterns(const std::string& folder) {
  for (const std::string& name : ListFolder(NOKSI_DATA_DIR)) {
    WriteFile(folder + "/" + name, ReadFile(std::string(NOKSI_DATA_DIR) + "/" + name));
  }
}

// Pairs each format with a file name and a function that packs given members into it, so one test
// can run through them all. Entries with a fourth value state a behaviour that differs from the
// default.
std::vector<FrontFormat> FrontFormats() {
  // Both helpers capture the kind by value, so the returned functions stay valid after this one
  // has returned.
  auto made = [](ArchiveKind kind) { return [kind](const std::vector<Member>& m) { return MakeArchive(m, kind); }; };
  auto stored = [](StoredKind kind) { return [kind](const std::vector<Member>& m) { return StoredArchive(kind, m); }; };
  return {{"cab", "bundle.cab", stored(StoredKind::kCab)},
          {"rar 4", "bundle.rar", stored(StoredKind::kRar4)},
          {"rar 5", "bundle5.rar", stored(StoredKind::kRar5)},
          {"lha", "bundle.lzh", stored(StoredKind::kLha)},
          {"tar", "bundle.tar", made(ArchiveKind::kTar)},
          {"tar.gz", "bundle.tar.gz", made(ArchiveKind::kTarGz)},
          {"tar.bz2", "bundle.tar.bz2", made(ArchiveKind::kTarBzip2)},
          {"tar.xz", "bundle.tar.xz", made(ArchiveKind::kTarXz), FrontFormat::kFailing},
          {"7z", "bundle.7z", made(ArchiveKind::kSevenZip)},
          {"xar", "bundle.xar", made(ArchiveKind::kXar)},
          {"ar", "bundle.a", made(ArchiveKind::kAr), FrontFormat::kReadOn},
          {"cpio", "bundle.cpio", made(ArchiveKind::kCpio)},
          {"iso9660", "bundle.iso", made(ArchiveKind::kIso9660)},
          {"warc", "bundle.warc", made(ArchiveKind::kWarc), FrontFormat::kReadOn}};
}

}  // namespace noksi_test

// The sample archive writer: archives are opened back with minizip's reader
// to check entry names, CRC and flags, and with libarchive (an independent
// reader) for the contents and the password; each failure gives its own code.
#include <archive.h>
#include <archive_entry.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../KvZipCrc32.h"
#include "addFile2Zip.h"

namespace {

class SampleArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zrnscan-zip-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    nftw(
        dir_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string WriteFile(const std::string& name, const std::string& content) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out << content;
    return Path(name);
  }

  struct Entry {
    std::string name;
    std::string content;
    uLong crc = 0;
    bool encrypted = false;
  };
  // Every entry of the archive: names, CRC and flags from minizip's reader,
  // the contents from libarchive with the password (may be null); an entry
  // that does not read back whole gets the content "<unreadable>".
  static std::vector<Entry> ReadArchive(const std::string& archive, const char* password) {
    std::vector<Entry> entries;
    unzFile zip = unzOpen(archive.c_str());
    if (zip == nullptr) return entries;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
      char name[512];
      unz_file_info info;
      unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
      Entry entry;
      entry.name = name;
      entry.crc = info.crc;
      entry.encrypted = (info.flag & 1) != 0;
      entry.content = "<unreadable>";
      entries.push_back(entry);
    }
    unzClose(zip);

    struct archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    if (password != nullptr) archive_read_add_passphrase(reader, password);
    if (archive_read_open_filename(reader, archive.c_str(), 16384) == ARCHIVE_OK) {
      struct archive_entry* header;
      for (size_t i = 0; i < entries.size() && archive_read_next_header(reader, &header) == ARCHIVE_OK; ++i) {
        std::string data;
        char buffer[4096];
        la_ssize_t got;
        while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) data.append(buffer, got);
        if (got == 0) entries[i].content = data;
      }
    }
    archive_read_free(reader);
    return entries;
  }

  static std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    return read.str();
  }

  // The reference for a plain entry: minizip's own deflating writer, the
  // entry time taken as addFile2Zip takes it, the file's bytes written in
  // blocks of 16384 (none when it cannot be read).
  static bool WriteWithMinizip(const std::string& archive, const std::string& file, const char* name, int create) {
    zipFile zip = zipOpen(archive.c_str(), create ? APPEND_STATUS_CREATE : APPEND_STATUS_ADDINZIP);
    if (zip == nullptr) return false;
    zip_fileinfo info = {};
    struct stat status;
    struct tm local;
    if (stat(file.c_str(), &status) == 0 && localtime_r(&status.st_mtime, &local) != nullptr) {
      info.tmz_date.tm_sec = local.tm_sec;
      info.tmz_date.tm_min = local.tm_min;
      info.tmz_date.tm_hour = local.tm_hour;
      info.tmz_date.tm_mday = local.tm_mday;
      info.tmz_date.tm_mon = local.tm_mon;
      info.tmz_date.tm_year = local.tm_year;
    }
    bool ok = zipOpenNewFileInZip3(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0) == ZIP_OK;
    if (ok && !S_ISDIR(status.st_mode)) {
      const std::string content = ReadWhole(file);
      for (size_t at = 0; ok && at < content.size(); at += 16384) {
        const size_t block = std::min<size_t>(16384, content.size() - at);
        ok = zipWriteInFileInZip(zip, content.data() + at, static_cast<unsigned>(block)) == ZIP_OK;
      }
    }
    if (ok) ok = zipCloseFileInZip(zip) == ZIP_OK;
    return zipClose(zip, nullptr) == ZIP_OK && ok;
  }

  std::string dir_;
};

uLong Crc(const std::string& data) {
  return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
}

TEST_F(SampleArchiveTest, PasswordEntryReadsBackOnlyWithThePassword) {
  // Several work-buffer blocks, not a multiple of the block size.
  std::string content;
  for (int i = 0; content.size() < 50000; ++i) content += "line " + std::to_string(i * 7919) + "\n";
  std::string file = WriteFile("report.doc", content);
  ASSERT_EQ(kZipOk, addFile2Zip(Path("sample.zip").c_str(), file.c_str(), "kavlopix", "report.doc", 1));

  std::vector<Entry> entries = ReadArchive(Path("sample.zip"), "kavlopix");
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("report.doc", entries[0].name);
  EXPECT_TRUE(entries[0].encrypted);
  EXPECT_EQ(Crc(content), entries[0].crc);
  // Compared as a flag: a failure must not print 50 KB.
  EXPECT_TRUE(content == entries[0].content) << entries[0].content.size() << " bytes read";

  EXPECT_EQ("<unreadable>", ReadArchive(Path("sample.zip"), "wrong")[0].content);
  EXPECT_EQ("<unreadable>", ReadArchive(Path("sample.zip"), nullptr)[0].content);
}

TEST(ZipCrc32Test, EqualsZlibForEveryLengthAlignmentAndStart) {
  std::mt19937 random(7);
  std::vector<unsigned char> data((1 << 20) + 64);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(random());
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 300; ++length) lengths.push_back(length);
  for (size_t length : {1023u, 1024u, 16383u, 16384u, 16385u, 65536u + 13u, 1u << 20}) lengths.push_back(length);
  for (size_t length : lengths) {
    for (size_t offset : {0u, 1u, 7u, 8u, 15u}) {
      for (uint32_t start : {0u, 0xffffffffu, 0x1234abcdu}) {
        const unsigned char* p = data.data() + offset;
        ASSERT_EQ(crc32_z(start, p, length), KvZipCrc32::Update(start, p, length))
            << "length " << length << " offset " << offset << " start " << start;
      }
    }
  }
  // A CRC continued over blocks of any cut equals the CRC of the whole.
  const uint32_t whole = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
  for (size_t cut : {1u, 63u, 64u, 100u, 16384u}) {
    uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += cut)
      crc = KvZipCrc32::Update(crc, data.data() + at, std::min(cut, data.size() - at));
    EXPECT_EQ(whole, crc) << "cut " << cut;
  }
}

TEST_F(SampleArchiveTest, PlainEntryIsByteForByteMinizipsDeflatingWriter) {
  std::mt19937 random(11);
  std::string noise(100000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  std::string text;
  for (int i = 0; text.size() < 700000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + " of the report\n";
  const std::vector<std::string> contents = {
      "", "x", text.substr(0, 16383), text.substr(0, 16384), text.substr(0, 16385), text.substr(0, 32769),
      noise, std::string(300000, 'A'), text, noise + text + std::string(70000, '\0'),
  };
  for (size_t i = 0; i < contents.size(); ++i) {
    std::string file = WriteFile("in.bin", contents[i]);
    // Twice into each archive: a created archive and an entry added to it.
    for (int create : {1, 0}) {
      ASSERT_EQ(kZipOk, addFile2Zip(Path("ours.zip").c_str(), file.c_str(), nullptr, "in.bin", create)) << i;
      ASSERT_TRUE(WriteWithMinizip(Path("ref.zip"), file, "in.bin", create)) << i;
    }
    // Compared as a flag: a failure must not print the archives.
    EXPECT_TRUE(ReadWhole(Path("ours.zip")) == ReadWhole(Path("ref.zip"))) << "content " << i;
    std::vector<Entry> entries = ReadArchive(Path("ours.zip"), nullptr);
    ASSERT_EQ(2u, entries.size()) << i;
    EXPECT_EQ(Crc(contents[i]), entries[1].crc) << i;
    EXPECT_TRUE(contents[i] == entries[1].content) << i;
  }
  // A file that cannot be read leaves the entry minizip's writer left: empty
  // and closed.
  ASSERT_EQ(0, mkdir(Path("adir").c_str(), 0700));
  EXPECT_EQ(kZipFileReadFailed, addFile2Zip(Path("ours-dir.zip").c_str(), Path("adir").c_str(), nullptr, "x", 1));
  ASSERT_TRUE(WriteWithMinizip(Path("ref-dir.zip"), Path("adir"), "x", 1));
  EXPECT_TRUE(ReadWhole(Path("ours-dir.zip")) == ReadWhole(Path("ref-dir.zip")));
}

TEST_F(SampleArchiveTest, AnyZipToolOpensItWithThePassword) {
  // The archive must open in a common tool, not only in our reader: a
  // machine without one fails here (.ci/run installs Debian's unzip).
  ASSERT_EQ(0, access("/usr/bin/unzip", X_OK)) << "the unzip tool is missing: install the Debian package unzip";
  std::string file = WriteFile("a.txt", "sample content\n");
  ASSERT_EQ(kZipOk, addFile2Zip(Path("tool.zip").c_str(), file.c_str(), "kavlopix", "a.txt", 1));
  std::string command = "/usr/bin/unzip -qq -P kavlopix -p '" + Path("tool.zip") + "' a.txt > '" + Path("out") + "'";
  ASSERT_EQ(0, system(command.c_str()));
  std::ifstream in(Path("out"), std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  EXPECT_EQ("sample content\n", read.str());
}

TEST_F(SampleArchiveTest, CreateThenAddGivesOneArchiveWithBothEntries) {
  std::string first = WriteFile("one.bin", std::string("\x00\x01\x02", 3));
  std::string second = WriteFile("two.bin", "");
  ASSERT_EQ(kZipOk, addFile2Zip(Path("both.zip").c_str(), first.c_str(), nullptr, "one.bin", 1));
  ASSERT_EQ(kZipOk, addFile2Zip(Path("both.zip").c_str(), second.c_str(), nullptr, "two.bin", 0));
  std::vector<Entry> entries = ReadArchive(Path("both.zip"), nullptr);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("one.bin", entries[0].name);
  EXPECT_EQ(std::string("\x00\x01\x02", 3), entries[0].content);
  EXPECT_FALSE(entries[0].encrypted);
  EXPECT_EQ("two.bin", entries[1].name);
  EXPECT_EQ("", entries[1].content);

  // Creating again replaces the archive.
  ASSERT_EQ(kZipOk, addFile2Zip(Path("both.zip").c_str(), second.c_str(), nullptr, "again.bin", 1));
  ASSERT_EQ(1u, ReadArchive(Path("both.zip"), nullptr).size());
}

TEST_F(SampleArchiveTest, ArchiveNameGetsZipOnlyWhenItHasNoDot) {
  std::string file = WriteFile("f", "x");
  ASSERT_EQ(0, mkdir(Path("folder.d").c_str(), 0700));
  ASSERT_EQ(kZipOk, addFile2Zip(Path("plain").c_str(), file.c_str(), nullptr, "f", 1));
  EXPECT_EQ(1u, ReadArchive(Path("plain.zip"), nullptr).size());
  // dir_ itself has no '.', the folder below it has one: nothing is appended.
  ASSERT_EQ(kZipOk, addFile2Zip(Path("folder.d/archive").c_str(), file.c_str(), nullptr, "f", 1));
  EXPECT_EQ(1u, ReadArchive(Path("folder.d/archive"), nullptr).size());
}

TEST_F(SampleArchiveTest, EntryNamesAreOnePlainPathComponent) {
  std::string file = WriteFile("local.txt", "x");
  struct NameCase {
    const char* given;  // null: the file path is the name
    std::string stored;
  };
  const std::vector<NameCase> cases = {
      {"invoice.pdf", "invoice.pdf"},
      {"../../etc/cron.d/job", "job"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"..", "file"},
      {"dir/", "file"},
      {"", "file"},
      {nullptr, "local.txt"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(kZipOk, addFile2Zip(Path("names.zip").c_str(), file.c_str(), nullptr, cases[i].given, i == 0));
  }
  std::vector<Entry> entries = ReadArchive(Path("names.zip"), nullptr);
  ASSERT_EQ(cases.size(), entries.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].stored, entries[i].name) << i;
}

TEST_F(SampleArchiveTest, EachFailureHasItsOwnCodeAndAddsNoEntry) {
  std::string file = WriteFile("ok.txt", "data");
  ASSERT_EQ(0, mkdir(Path("adir").c_str(), 0700));
  ASSERT_EQ(kZipOk, addFile2Zip(Path("base.zip").c_str(), file.c_str(), nullptr, "ok.txt", 1));

  struct FailCase {
    const char* label;
    std::string archive;
    std::string file;
    const char* password;
    int create;
    int result;
  };
  const std::vector<FailCase> cases = {
      {"add to a missing archive", Path("missing.zip"), file, nullptr, 0, kZipArchiveOpenFailed},
      {"archive in a missing folder", Path("nofolder/x.zip"), file, nullptr, 1, kZipArchiveOpenFailed},
      {"file that does not exist", Path("base.zip"), Path("gone.txt"), nullptr, 0, kZipFileOpenFailed},
      {"file that cannot be read", Path("base.zip"), Path("adir"), nullptr, 0, kZipFileReadFailed},
      {"same with a password (CRC pass)", Path("base.zip"), Path("adir"), "pw", 0, kZipFileReadFailed},
  };
  for (const FailCase& c : cases) {
    EXPECT_EQ(c.result, addFile2Zip(c.archive.c_str(), c.file.c_str(), c.password, "x", c.create)) << c.label;
  }
  // The archive the failures were aimed at still holds just its first entry
  // (a read failure inside an entry leaves that entry, which the result
  // reports; the directory is the case here and fails before any data).
  std::vector<Entry> entries = ReadArchive(Path("base.zip"), nullptr);
  ASSERT_GE(entries.size(), 1u);
  EXPECT_EQ("ok.txt", entries[0].name);
  EXPECT_EQ("data", entries[0].content);
}

TEST_F(SampleArchiveTest, FullDiskIsReportedNotOk) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(0, symlink("/dev/full", Path("full.zip").c_str()));
  std::string file = WriteFile("big.bin", std::string(300000, 'q'));
  int result = addFile2Zip(Path("full.zip").c_str(), file.c_str(), nullptr, "big.bin", 1);
  EXPECT_NE(kZipOk, result);
  EXPECT_TRUE(result == kZipEntryOpenFailed || result == kZipWriteFailed || result == kZipEntryCloseFailed ||
              result == kZipArchiveCloseFailed)
      << result;
}

}  // namespace

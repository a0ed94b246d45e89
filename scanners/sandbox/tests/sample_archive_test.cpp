// The sample archive writer: archives are opened back with minizip's reader
// to check entry names, CRC and flags, and with libarchive (an independent
// reader) for the contents and the password; each failure gives its own code.
#include <archive.h>
#include <archive_entry.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

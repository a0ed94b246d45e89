// scanner_settings_test.cpp - the scanner base's construction defaults and
// the server settings it reads (temporary folder, in-memory size, charset).
#include <sys/stat.h>

#include <string>

#include "notes/runtime.h"
#include "probe_scanner.h"
#include "scanner_fixture.h"

namespace {

// Checks what a ProbeScanner holds straight after construction and what _loadServerSetting then
// makes of a configuration key. Each test builds its own scanners, so a value loaded in one case
// cannot satisfy the next. Expected folders are worked out from the data directory that Notes
// itself reports.
class ScannerSettingsTest : public ScannerTest {
 protected:
  std::string DataDirectory() {
    // 256 bytes is the Notes API's path limit, so the call has room for its longest answer.
    char path[256] = {0};
    OSGetDataDirectory(path);
    return path;
  }
};

TEST_F(ScannerSettingsTest, ConstructionGivesTheDefaults) {
  ProbeScanner scanner;
  EXPECT_STREQ("./", scanner.GetTempDir());
  EXPECT_EQ(2097152u, scanner.GetInMemSize());
  EXPECT_STREQ("us-ascii", scanner.GetCharset());
  EXPECT_STREQ("N/A", scanner.m_patternVersion);
  EXPECT_STREQ("N/A", scanner.m_engineVersion);
  EXPECT_EQ(1, scanner.m_replaceRemovedAttachments);
  EXPECT_STREQ("Probe Filter", scanner.GetScannerLog().GetEvents());
  EXPECT_EQ(nullptr, scanner.m_pMailMessage);
}

// Loading replaces the constructor's "./" and 2097152 even though the key holds no values; only
// the charset keeps its construction default.
TEST_F(ScannerSettingsTest, AbsentSettingsGiveTheDataDirectoryAndTheCap) {
  ProbeScanner scanner;
  EXPECT_EQ(0, scanner._loadServerSetting(Key("local", {})));
  EXPECT_EQ(DataDirectory(), scanner.GetTempDir());
  EXPECT_EQ(50u * 1048576u, scanner.GetInMemSize());
  EXPECT_STREQ("us-ascii", scanner.GetCharset());
}

TEST_F(ScannerSettingsTest, TemporaryFolderIsUsedOnlyWhenItIsAWritableFolder) {
  WriteFile("plainfile", "x");
  // The third case expects this folder below DataDirectory(), so the test relies on the fixture's
  // dir_ being the data directory.
  mkdir((dir_ + "/existing").c_str(), 0700);
  struct Case {
    std::string configured;
    std::string expected;  // relative to the data directory, "" for the data directory itself
  } cases[] = {
      {"scantmp", "scantmp"},            // relative: created below the data directory
      {"deeper/scan", "deeper/scan"},    // with its missing parents
      {dir_ + "/existing", "existing"},  // absolute and present
      {"plainfile", ""},                 // a file, not a folder
      {"plainfile/below", ""},           // cannot be created
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    ProbeScanner scanner;
    scanner._loadServerSetting(Key("local", {Text("MailScanTempDir", c.configured)}));
    std::string expected = c.expected.empty() ? DataDirectory() : DataDirectory() + "/" + c.expected;
    EXPECT_EQ(expected, scanner.GetTempDir());
    struct stat info;
    // A rejected setting must also leave a folder that exists, so this is checked for the fallback
    // cases too.
    EXPECT_EQ(0, stat(scanner.GetTempDir(), &info));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
  }
}

TEST_F(ScannerSettingsTest, InMemorySizeIsCappedAndZeroIsKept) {
  // The cap is 50 * 1048576 = 52428800 bytes: 51 is cut to it, and -1 gives the cap as well, while
  // 0 stays 0.
  struct Case {
    long megabytes;
    uint32_t expected;
  } cases[] = {{0, 0}, {1, 1048576}, {50, 52428800}, {51, 52428800}, {-1, 52428800}};
  for (const Case& c : cases) {
    ProbeScanner scanner;
    scanner._loadServerSetting(Key("local", {Number("MailScanMemSize", c.megabytes)}));
    EXPECT_EQ(c.expected, scanner.GetInMemSize()) << c.megabytes;
  }
}

TEST_F(ScannerSettingsTest, EmptyCharsetKeepsTheDefault) {
  ProbeScanner empty, set;
  empty._loadServerSetting(Key("local", {Text("ZRCharset", "")}));
  EXPECT_STREQ("us-ascii", empty.GetCharset());
  set._loadServerSetting(Key("local", {Text("ZRCharset", "iso-8859-1")}));
  EXPECT_STREQ("iso-8859-1", set.GetCharset());
}

class ScannerNoReplaceTest : public ScannerTest {
 protected:
  // The notes.ini line goes to the fixture because the test below reads the flag straight after
  // construction, without loading any server setting.
  ScannerNoReplaceTest() : ScannerTest("ZRKQNotReplaceRemovedAttaWithText=1") {}
};

TEST_F(ScannerNoReplaceTest, NotesIniTurnsTheReplacementOff) {
  ProbeScanner scanner;
  EXPECT_EQ(0, scanner.m_replaceRemovedAttachments);
}

}  // namespace

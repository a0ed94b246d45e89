// Tests of the ini reader: the text format (line ends, the end mark,
// section and key lines, long lines and names), look-ups and the reader's
// content across loads, and the comma lists of zrnpatch.ini.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "KvIniReader.h"

namespace {

class IniReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ini-reader-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir_;
  }
  // Writes the text into a file of the test folder; returns its path.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The look-up's result code and, on success, the value.
  static std::pair<int, std::string> Get(const KvIniReader& reader, const char* section, const char* key,
                                         int size = 4096) {
    std::vector<char> buffer(static_cast<size_t>(size), '#');
    int length = size;
    int code = reader.getValue(section, key, buffer.data(), length);
    if (code != IDD_ERR_ZERO) {
      EXPECT_EQ(size, length) << "length is left unchanged on a failure";
      return {code, ""};
    }
    EXPECT_EQ(std::string(buffer.data()).size(), static_cast<size_t>(length));
    return {code, std::string(buffer.data())};
  }

  std::string dir_;
};

const char kPatch[] =
    "Key=before any section\n"
    "[Config]\n"
    "BuildNumber=3050\n"
    "Files=libzrnreal.so,zrconf.ntf\n"
    "Padded = blanks\n"
    "Empty=\n"
    "Formula=a=b=c\n"
    "no equals sign here\n"
    "#comment=is a key\n"
    "BuildNumber=9999\n"
    "[Other] trailing text\n"
    "Key=other\n"
    "[config]\n"
    "Late=in the second Config\n"
    "[Case]\n"
    "end=[end]\n"
    "[end] \n"
    "Key=after a blank end mark\n"
    "[end]\n"
    "[After]\n"
    "Key=never read\n";

// One table over the format's rules, read from the same file with LF and
// with CRLF line ends.
TEST_F(IniReaderTest, LinesSectionsAndKeysReadAlikeWithEitherLineEnd) {
  std::string crlf;
  for (char c : std::string(kPatch)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const struct {
    const char* section;
    const char* key;
    int code;
    const char* value;
  } cases[] = {
      {"config", "BUILDNUMBER", IDD_ERR_ZERO, "3050"},  // case-blind; the first of two keys
      {"Config", "Files", IDD_ERR_ZERO, "libzrnreal.so,zrconf.ntf"},
      {"Config", "Padded ", IDD_ERR_ZERO, " blanks"},  // nothing is trimmed
      {"Config", "Padded", IDD_ERR_VALUE_NOTFOUND, ""},
      {"Config", "Empty", IDD_ERR_ZERO, ""},
      {"Config", "Formula", IDD_ERR_ZERO, "a=b=c"},  // split at the first "="
      {"Config", "#comment", IDD_ERR_ZERO, "is a key"},
      {"Config", "no equals sign here", IDD_ERR_VALUE_NOTFOUND, ""},
      {"Config", "Late", IDD_ERR_VALUE_NOTFOUND, ""},  // only the first Config is searched
      {"Config", "Key", IDD_ERR_VALUE_NOTFOUND, ""},   // lines before any section are ignored
      {"Other", "Key", IDD_ERR_ZERO, "other"},         // text after "]" is not in the name
      {"Other] trailing text", "Key", IDD_ERR_SECTION_NOTFOUND, ""},
      {"Case", "end", IDD_ERR_ZERO, "[end]"},
      {"end", "Key", IDD_ERR_ZERO, "after a blank end mark"},  // "[end] " is a section
      {"After", "Key", IDD_ERR_SECTION_NOTFOUND, ""},          // after the end mark
      {"Missing", "Key", IDD_ERR_SECTION_NOTFOUND, ""},
  };
  for (const std::string& text : {std::string(kPatch), crlf}) {
    SCOPED_TRACE(text.size());
    KvIniReader reader;
    ASSERT_EQ(IDD_ERR_ZERO, reader.open(Write("zrnpatch.ini", text).c_str()));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.section) + ":" + c.key);
      auto found = Get(reader, c.section, c.key);
      EXPECT_EQ(c.code, found.first);
      EXPECT_EQ(c.value, found.second);
    }
    ASSERT_EQ(5u, reader.sections().size());
  }
}

// Long lines are read in pieces of 1023 characters; names and keys are
// bounded by 63 characters.
TEST_F(IniReaderTest, LongLinesAndNamesKeepTheirBounds) {
  std::string key63(63, 'k'), key64(64, 'q'), section70(70, 's');
  // A line of 1500 characters: "Big=" with 1019 characters fills the
  // first piece of 1023; the remaining 477 read as a key line of their own.
  std::string first(1019, 'v'), second(472, 'x');
  std::string line = "Big=" + first + "Tail=" + second;
  ASSERT_EQ(1500u, line.size());
  std::string text = "[" + section70 + "]\n" + key63 + "=63\n" + key64 + "=64\n" + line + "\n";
  KvIniReader reader;
  ASSERT_EQ(IDD_ERR_ZERO, reader.open(Write("long.ini", text).c_str()));
  std::string section63 = section70.substr(0, 63);
  EXPECT_EQ((std::pair<int, std::string>{IDD_ERR_ZERO, "63"}), Get(reader, section63.c_str(), key63.c_str()));
  EXPECT_EQ(IDD_ERR_SECTION_NOTFOUND, Get(reader, section70.c_str(), key63.c_str()).first);
  EXPECT_EQ(IDD_ERR_VALUE_NOTFOUND, Get(reader, section63.c_str(), key64.c_str()).first);
  EXPECT_EQ((std::pair<int, std::string>{IDD_ERR_ZERO, first}), Get(reader, section63.c_str(), "Big"));
  EXPECT_EQ((std::pair<int, std::string>{IDD_ERR_ZERO, second}), Get(reader, section63.c_str(), "Tail"));
}

TEST_F(IniReaderTest, ValuesAreCutToTheBufferAndBadArgumentsRefused) {
  KvIniReader reader;
  EXPECT_EQ(IDD_ERR_SECTION_NOTFOUND, Get(reader, "Config", "Key").first) << "an empty reader";
  ASSERT_EQ(IDD_ERR_ZERO, reader.open(Write("cut.ini", "[Config]\nKey=abcdef\n").c_str()));
  EXPECT_EQ((std::pair<int, std::string>{IDD_ERR_ZERO, "abcd"}), Get(reader, "Config", "Key", 5));
  EXPECT_EQ((std::pair<int, std::string>{IDD_ERR_ZERO, ""}), Get(reader, "Config", "Key", 1));
  char buffer[8];
  int length = sizeof buffer;
  EXPECT_EQ(IDD_ERR_Unknown, reader.getValue(nullptr, "Key", buffer, length));
  EXPECT_EQ(IDD_ERR_Unknown, reader.getValue("Config", nullptr, buffer, length));
  EXPECT_EQ(IDD_ERR_Unknown, reader.getValue("Config", "Key", nullptr, length));
  length = 0;
  EXPECT_EQ(IDD_ERR_Unknown, reader.getValue("Config", "Key", buffer, length));
  EXPECT_EQ(0, length);
}

// A failed open keeps what the reader held; a successful one replaces it,
// also with nothing when the file has no section.
TEST_F(IniReaderTest, OnlyASuccessfulOpenReplacesTheContent) {
  KvIniReader reader;
  ASSERT_EQ(IDD_ERR_ZERO, reader.open(Write("first.ini", "[A]\nKey=first\n").c_str()));
  EXPECT_EQ(IDD_ERR_INIFILE_OPENFAILED, reader.open((dir_ + "/missing.ini").c_str()));
  EXPECT_EQ(IDD_ERR_INIFILE_OPENFAILED, reader.open(dir_.c_str())) << "a folder is no file";
  EXPECT_EQ(IDD_ERR_Unknown, reader.open(nullptr));
  EXPECT_EQ((std::pair<int, std::string>{IDD_ERR_ZERO, "first"}), Get(reader, "a", "key"));
  ASSERT_EQ(IDD_ERR_ZERO, reader.open(Write("none.ini", "Key=no section\n\n\r\n").c_str()));
  EXPECT_TRUE(reader.sections().empty());
  EXPECT_EQ(IDD_ERR_SECTION_NOTFOUND, Get(reader, "A", "Key").first);
}

TEST(ParseFileListTest, CommasSplitWithoutTrimming) {
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"a.nsf", {"a.nsf"}},
      {"a.nsf,b.ntf,", {"a.nsf", "b.ntf"}},
      {",a.nsf", {"", "a.nsf"}},
      {"a.nsf,,b.nsf", {"a.nsf", "", "b.nsf"}},
      {" a.nsf , b.nsf", {" a.nsf ", " b.nsf"}},
      {",", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> names;
    ParseFileList(names, c.text);
    EXPECT_EQ(c.names, names);
  }
}

}  // namespace

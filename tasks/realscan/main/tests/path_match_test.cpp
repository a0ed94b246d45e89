// Tests of the path and name functions: folder, path and file-list matching
// of database ranges, base names.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "KvPathMatch.h"

namespace {

struct FolderCase {
  const char* folder;
  const char* path;
  int expected;
};

TEST(PathMatchTest, IsInFolderMatchesComponentByComponent) {
  const FolderCase cases[] = {
      {"mail", "mail/a.nsf", 1},
      {"mail", "mail/x/a.nsf", 1},  // sub-folders included
      {"ma*", "mail/x/a.nsf", 1},
      {"MAIL", "mail/a.nsf", 1},    // letters compare upper-cased
      {"mail", "mail2/a.nsf", 0},   // a component is matched whole
      {"mail/sub", "mail/sub/a.nsf", 1},
      {"mail/sub", "mail/a.nsf", 0},
      {"mail/sub", "mail", 0},      // folder deeper than the path
      {"mail/*.nsf", "mail/a.nsf", 1},
      {"mail/", "mail/a.nsf", 1},   // a trailing slash is no extra component
      {"", "any/where/a.nsf", 1},   // an empty folder contains everything
      {"*.nsf", "a.nsf", 1},        // top-level database against a pattern
      {"mail", "a.nsf", 0},
  };
  for (const FolderCase& c : cases) EXPECT_EQ(IsInFolder(c.folder, c.path), c.expected) << c.folder << " / " << c.path;
}

TEST(PathMatchTest, OverlongComponentsNeverMatch) {
  std::string longName(256, 'a');
  EXPECT_EQ(IsInFolder(longName.c_str(), (longName + "/x.nsf").c_str()), 0);
  EXPECT_EQ(IsInFolder("*", (longName + "/x.nsf").c_str()), 0);
  EXPECT_EQ(IsInFolder("mail", ("mail/" + longName).c_str()), 1);  // below the folder, not compared
  std::string fits(255, 'b');
  EXPECT_EQ(IsInFolder(fits.c_str(), (fits + "/x.nsf").c_str()), 1);
}

TEST(PathMatchTest, IsSamePathNeedsTheConfiguredLength) {
  const char* pattern = "mail/a?.nsf";
  EXPECT_EQ(IsSamePath(pattern, "mail/ab.nsf", 11), 1);
  EXPECT_EQ(IsSamePath(pattern, "MAIL/AB.NSF", 11), 1);
  EXPECT_EQ(IsSamePath(pattern, "mail/abc.nsf", 11), 0);  // the lengths differ
  EXPECT_EQ(IsSamePath("mail/a.nsf", "mail/a.nsf", 10), 1);
  EXPECT_EQ(IsSamePath("mail/*", "mail/x/y", 6), 0);      // the path goes deeper
  EXPECT_EQ(IsSamePath("a*b", "a/b", 3), 0);
  EXPECT_EQ(IsSamePath("mail/ab.nsf", "mail/ac.nsf", 11), 0);
}

TEST(PathMatchTest, IsInFileListComparesWholeEntriesExactly) {
  struct ListCase {
    const char* name;
    const char* list;
    int expected;
  } cases[] = {
      {"a.nsf", "b.nsf;a.nsf", 1}, {"A.nsf", "a.nsf", 0},  {"a.nsf", "aa.nsf;a.nsfx", 0},
      {"", "a.nsf;;b.nsf", 1},     {"", "a.nsf", 0},       {"b.nsf", "a.nsf;b.nsf;", 1},
      {"x", "", 0},
  };
  for (const ListCase& c : cases) EXPECT_EQ(IsInFileList(c.name, c.list), c.expected) << c.name << " in " << c.list;
  std::string longEntry(300, 'z');
  EXPECT_EQ(IsInFileList(longEntry.c_str(), (longEntry + ";a").c_str()), 0);  // skipped
  // The last entry is cut to 255 bytes before the comparison.
  EXPECT_EQ(IsInFileList(std::string(255, 'z').c_str(), ("a;" + longEntry).c_str()), 1);
}

TEST(PathMatchTest, BaseNameIsTheTextAfterTheLastSlash) {
  char out[16];
  lmbcs_GetBaseName("mail/sub/a.nsf", out, sizeof out);
  EXPECT_STREQ(out, "a.nsf");
  lmbcs_GetBaseName("plain.nsf", out, sizeof out);
  EXPECT_STREQ(out, "plain.nsf");
  lmbcs_GetBaseName("dir/", out, sizeof out);
  EXPECT_STREQ(out, "");
  lmbcs_GetBaseName("x/averyveryverylongname.nsf", out, sizeof out);
  EXPECT_STREQ(out, "averyveryverylo");  // cut to the buffer
  lmbcs_GetBaseName(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
  lmbcs_GetBaseName("a/b", nullptr, 4);  // nothing to write to
}

TEST(PathMatchTest, BoundedCopyFillsAtMostSizeMinusOne) {
  char out[8];
  memset(out, 'x', sizeof out);
  kv_strncpy(out, "0123456789", sizeof out, static_cast<size_t>(-1));
  EXPECT_STREQ(out, "0123456");
  kv_strncpy(out, "0123456789", sizeof out, 3);
  EXPECT_STREQ(out, "012");
}

}  // namespace

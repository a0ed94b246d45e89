// Scan-option string: exact layout and length prefix, import back, dump, the
// refused forms, and the configuration text written and read byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/config/config_text.h"
#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/scan_option.h"
#include "test_support.h"

namespace {
// Handle and option come from the malloc family. Once AddFilter has stored them the scan option
// releases both, so the tests here do not free them.
tagLbData* handle(tagLbSFilterOption* option) {
  tagLbData* h = static_cast<tagLbData*>(malloc(sizeof(tagLbData)));
  h->iKind = LB_DATA_FILTER_OPTION;
  h->pData = option;
  return h;
}
// The term and its vector are locals that end with this function, so the composed option must not
// keep pointers to them.
tagLbSFilterOption* content(const char* name, const char* charset = "utf-8") {
  tagLbExpParm parm = {1, 1, 0, 2, const_cast<char*>("free .NEAR. money")};
  tagLbExpVecParm vec = {1, &parm};
  return lb_fs_ComposeContentFilterOption(charset, name, 0x1 | 0x2, "", 0x2, " ,", &vec, 16, 5, 1, 1);
}
// The generated text is a malloc block that the caller frees. A null result turns into an empty
// string here, so the tests that expect a refusal call GenScanOptionString directly.
std::string generate(CLbSScanOption& s) {
  char* text = s.GenScanOptionString();
  if (!text) return "";
  std::string out(text);
  free(text);
  return out;
}
}  // namespace

TEST(ScanOptionString, LayoutAndLengthPrefix) {
  TempDir dir;
  CLbSScanOption s("Global Policy", "us-ascii");
  ASSERT_TRUE(s.AddFilter(handle(content("Rule"))));
  std::string text = generate(s);
  // Offset of the configuration text, counted from the start of the string and including the
  // prefix. 40 is the 16 digits plus the 24-byte header line, 4 is "Rule" and 5 is "utf-8". The 57
  // are 47 for the UUID text, three TABs, five digits and CR LF. The sum is 106, so the prefix
  // reads 0000000000000106.
  int n = 40 + 57 + 4 + 5;
  char prefix[17];
  snprintf(prefix, sizeof prefix, "%016d", n);
  // substr throws when its start lies past the end, so a short text has to stop the test here.
  ASSERT_GE(text.size(), static_cast<size_t>(n));
  EXPECT_EQ(text.substr(0, 16), prefix);
  EXPECT_EQ(text.substr(16, 24), "Global Policy\tus-ascii\r\n");
  // The filter line numbers from 1, while the folder of the same filter, checked below, numbers
  // from 0.
  EXPECT_EQ(text.substr(static_cast<size_t>(n) - 8, 8), "\t00001\r\n");
  EXPECT_EQ(text.compare(static_cast<size_t>(n), strlen(kLbConfigBanner), kLbConfigBanner), 0);
  EXPECT_NE(text.find("[Lumbrin\\CONTENT FILTER_00000\\fBasicInfo]\n"), std::string::npos);
  // CR LF ends the header and filter lines only; the configuration text after them uses a bare LF.
  EXPECT_EQ(text.substr(static_cast<size_t>(n)).find('\r'), std::string::npos);
  EXPECT_TRUE(dir.entries().empty());  // the work file is gone
}

TEST(ScanOptionString, RoundTripKeepsFiltersAndText) {
  TempDir dir;
  CLbSScanOption s("Policy", "us-ascii");
  for (const char* name : {"one", "two", "three"}) ASSERT_TRUE(s.AddFilter(handle(content(name))));
  std::string text = generate(s);
  EXPECT_NE(text.find("\tthree\tutf-8\t00003\r\n"), std::string::npos);
  EXPECT_NE(text.find("CONTENT FILTER_00002"), std::string::npos);
  // The name and charset given here differ from the exported ones, which shows that the import
  // replaces them.
  CLbSScanOption back("x", "y");
  ASSERT_TRUE(back.ImportScanOptionString(text.c_str()));
  EXPECT_STREQ(back.GetName().c_str(), "Policy");
  EXPECT_STREQ(back.GetCharset().c_str(), "us-ascii");
  // This must stop the test on a wrong count, as the loop dereferences each GetFilter result.
  ASSERT_EQ(back.GetFilterCount(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_STREQ(back.GetFilter(i)->szName, s.GetFilter(i)->szName);
    EXPECT_STREQ(back.GetFilter(i)->szCharset, "utf-8");
    EXPECT_EQ(memcmp(&back.GetFilter(i)->uuid, &s.GetFilter(i)->uuid, 16), 0);
  }
  // The configuration text of the settings part comes back byte for byte
  // (number, hex and UUID values included).
  std::string again = generate(back);
  EXPECT_EQ(again, text);
  EXPECT_TRUE(dir.entries().empty());
}

TEST(ScanOptionString, MixedKindsPairByFolderIndex) {
  TempDir dir;
  CLbSScanOption s("Mixed", "cs");
  // The filter lines carry UUID, name, charset and number but no kind. The kind has to come from
  // the settings folder with the matching index, so the size filter must come back first, under
  // its own name.
  ASSERT_TRUE(s.AddFilter(handle(lb_fs_ComposeSizeFilterOption("c", "size", 2, "MON:8", 1, 10, 0))));
  ASSERT_TRUE(s.AddFilter(handle(content("content"))));
  std::string text = generate(s);
  CLbSScanOption back("x", "y");
  ASSERT_TRUE(back.ImportScanOptionString(text.c_str()));
  ASSERT_EQ(back.GetFilterCount(), 2u);
  EXPECT_EQ(back.GetFilter(0)->eType, static_cast<uint32_t>(LB_OPT_SIZE));
  EXPECT_STREQ(back.GetFilter(0)->szName, "size");
  EXPECT_EQ(back.GetFilter(1)->eType, static_cast<uint32_t>(LB_OPT_CONTENT));
}

TEST(ScanOptionString, NoStringWithoutFiltersOrWithDlp) {
  TempDir dir;
  CLbSScanOption empty("e", "cs");
  EXPECT_EQ(empty.GenScanOptionString(), nullptr);
  EXPECT_FALSE(empty.DumpScanOptionString(nullptr));
  CLbSScanOption dlp("d", "cs");
  // One DLP filter is enough to make the whole scan option yield no string.
  ASSERT_TRUE(dlp.AddFilter(handle(lb_fs_ComposeDLPFilterOption3("c", "dlp", 0x1, "", 0, "7", 0))));
  EXPECT_EQ(dlp.GenScanOptionString(), nullptr);
  EXPECT_TRUE(dir.entries().empty());
  // The work file cannot be created in a folder that does not exist. That failure throws, unlike
  // the two refusals above, which return null.
  CFileHandler::SetTempPath(dir.file("missing").c_str());
  CLbSScanOption one("o", "cs");
  ASSERT_TRUE(one.AddFilter(handle(content("r"))));
  try {
    one.GenScanOptionString();
    FAIL();
  } catch (const CLbError& e) {
    EXPECT_EQ(e.GetErrorCode(), 0x81D10017u);
  }
}

TEST(ScanOptionString, DumpWritesTheSameText) {
  TempDir dir;
  CLbSScanOption s("Dump", "cs");
  ASSERT_TRUE(s.AddFilter(handle(content("r"))));
  std::string text = generate(s);
  std::string out = dir.file("dump.txt");
  // The path is passed as a writable, zero-terminated character array, so the string is copied and
  // the terminator added by hand.
  std::vector<char> path(out.begin(), out.end());
  path.push_back(0);
  // The text is generated a second time for the dump, so this also shows that generating leaves
  // the scan option unchanged.
  ASSERT_TRUE(s.DumpScanOptionString(path.data()));
  EXPECT_EQ(readFile(out), text);
  // The subfolder "no" does not exist, so opening the dump file fails.
  std::string bad = dir.file("no/dump.txt");
  std::vector<char> badPath(bad.begin(), bad.end());
  badPath.push_back(0);
  try {
    s.DumpScanOptionString(badPath.data());
    FAIL();
  } catch (const CLbError& e) {
    EXPECT_EQ(e.GetCode(), LB_ERR_OPEN_FILE);
  }
  EXPECT_EQ(dir.entries().size(), 1u);  // only the dump
}

TEST(ScanOptionString, RefusedImports) {
  struct Case {
    const char* name;
    std::string text;
    bool throws;
  } cases[] = {
      {"short", "0000000000000", false},
      {"offset too big", "0000000000009999abc", false},
      {"offset too small", "0000000000000003abc", false},
      {"header without TAB", "0000000000000022name\r\n", true},
      {"filter line with two TABs", "0000000000000034n\tc\r\nuuid\tname\tcs\r\n", true},
      {"empty charset", "0000000000000020n\t\r\n", true},
  };
  for (const Case& c : cases) {
    CLbSScanOption s("x", "y");
    if (c.throws) {
      try {
        s.ImportScanOptionString(c.text.c_str());
        ADD_FAILURE() << c.name;
      } catch (const CLbError& e) {
        EXPECT_EQ(e.GetErrorCode(), 0x81D11305u) << c.name;
      }
    } else {
      EXPECT_FALSE(s.ImportScanOptionString(c.text.c_str())) << c.name;
    }
  }
  CLbSScanOption none("x", "y");
  EXPECT_FALSE(none.ImportScanOptionString(nullptr));
  CLbSScanOption nameOnly("x", "y");
  // A header with no filter lines is a valid import that gives no filters.
  EXPECT_TRUE(nameOnly.ImportScanOptionString("0000000000000023name\tcs\r\n"));
  EXPECT_STREQ(nameOnly.GetName().c_str(), "name");
  EXPECT_EQ(nameOnly.GetFilterCount(), 0u);
  CLbSScanOption prepared("x", "y");
  // Once prepared, the scan option takes no import: the text accepted just above is refused and
  // the old name stays.
  prepared.SetPrepared();
  EXPECT_FALSE(prepared.ImportScanOptionString("0000000000000023name\tcs\r\n"));
  EXPECT_STREQ(prepared.GetName().c_str(), "x");
}

TEST(ScanOptionString, FailedImportLeavesTheScanOptionEmpty) {
  TempDir dir;
  CLbSScanOption s("P", "cs");
  ASSERT_TRUE(s.AddFilter(handle(content("r"))));
  std::string text = generate(s);
  size_t at = text.find("\"wtrSeparator\"");
  ASSERT_NE(at, std::string::npos);
  // The replacement has the same 14 characters, so the length prefix still holds and the header
  // reads normally. The failure comes only when the content folder is read, after the name is
  // known.
  text.replace(at, 14, "\"wtrSeparatoX\"");  // the content folder no longer reads
  CLbSScanOption* back = new CLbSScanOption("x", "y");
  EXPECT_FALSE(back->ImportScanOptionString(text.c_str()));
  EXPECT_EQ(back->GetFilterCount(), 0u);
  // Not even the name from before the import survives, so a caller cannot go on using the old
  // state after a failure.
  EXPECT_TRUE(back->GetName().empty());
  delete back;  // releases nothing twice
}

// The charset table and conversions, the option table's set-up, and the
// settings copy and lists that start-up takes from the options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/api/utf8_converter.h"
#include "lumbrin/common/lb_string.h"
#include "lumbrin/dispatch/classify_info.h"
#include "test_host.h"

TEST(CharsetTable, RowsByName) {
  EXPECT_EQ(CCharsetMap::RowCount(), 247);
  struct Case {
    const char* name;
    int convert, tokenize, gb;
  } cases[] = {
      {"US-ASCII", 0, 1, 0},  {"utf-8", 0, 2, 0},      {"ISO-8859-1", 1, 1, 0}, {"windows-1251", 2, 2, 0},
      {"KOI8-R", 2, 2, 0},    {"gb2312", 2, 2, 1},     {"Shift_JIS", 2, 2, 0},  {"unicode-1-1-utf-7", 2, 1, 0},
      {"no-such-name", 0, 1, 0},  // the first row
  };
  for (const Case& c : cases) {
    int convert = -1, tokenize = -1;
    bool multi = CUtf8Converter::IfNeedToConvert(c.name, convert, tokenize);
    EXPECT_EQ(convert, c.convert) << c.name;
    EXPECT_EQ(tokenize, c.tokenize) << c.name;
    EXPECT_EQ(multi, c.convert == 2) << c.name;
    CUtf8Converter converter(nullptr);
    EXPECT_EQ(converter.GetFlag(c.name), c.gb) << c.name;
  }
}

TEST(CharsetConversion, ToAndFromUtf8) {
  ASSERT_TRUE(bindTestICU());
  EXPECT_EQ(CUtf8Converter::initICU(kTestICUCommon), 0x81D11B01u);
  EXPECT_EQ(CUtf8Converter::initICU(nullptr), 0x81D11B01u);
  struct Case {
    const char* charset;
    const char* text;
    int caseType;
    const char* utf8;
  } cases[] = {
      {"iso-8859-1", "caf\xE9", 0, "caf\xC3\xA9"},
      {"iso-8859-1", "caf\xE9", 1, "CAF\xC3\x89"},  // ICU upper-cases every letter
      {"utf-8", "caf\xC3\xA9", 1, "CAF\xC3\xA9"},    // no conversion: ASCII letters only
      {"no-such-name", "Ab\xFF", 2, "ab\xFF"},       // copied unchanged
      {"GB2312", "\xC4\xE3\xBA\xC3", 0, "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"Shift_JIS", "\x82\xA0", 0, "\xE3\x81\x82"},
  };
  for (const Case& c : cases) {
    CUtf8Converter converter(c.charset);
    ASSERT_TRUE(converter.IsUsable()) << c.charset;
    cString out;
    converter.toUTF8(c.text, out, c.caseType);
    EXPECT_STREQ(out.c_str(), c.utf8) << c.charset;
    if (c.caseType == 0) {
      cString back;
      converter.fromUTF8(out, back, 0);
      EXPECT_STREQ(back.c_str(), c.text) << c.charset;
    }
  }
  CUtf8Converter shiftJis("Shift_JIS");
  EXPECT_FALSE(shiftJis.IsSingleByte());
  CUtf8Converter latin("iso-8859-1");
  EXPECT_TRUE(latin.IsSingleByte());
  // Work buffers switch from the stack to the heap at 65,535 bytes: the
  // results do not differ.
  for (size_t length : {21844u, 21845u}) {
    std::string text(length, '\xE9');
    cString out;
    latin.toUTF8(text.c_str(), out, 0);
    EXPECT_EQ((size_t)out.length(), 2 * length) << length;
  }
  // The buffer form: the result when it fits, else nothing.
  char buffer[6];
  EXPECT_EQ(latin.toUTF8("caf\xE9 ok", 4, buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "caf\xC3\xA9");
  EXPECT_EQ(latin.toUTF8("caf\xE9 ok", 7, buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
}

// A zero first byte begins a character in UTF-16BE (every ASCII letter) and
// UTF-16LE (U+0100 to U+01FF): the buffer form converts the text all the
// same; in a one-byte charset it is a text that ends before it begins.
TEST(CharsetConversion, AZeroFirstByteIsNoEmptyText) {
  ASSERT_TRUE(bindTestICU());
  const struct {
    const char* charset;
    std::string bytes;
    const char* utf8;
  } cases[] = {
      {"utf-16be", std::string("\0a\0p\0p\0l\0e", 10), "apple"},
      {"UTF-16BE", std::string("\0S\0S\0N\0 \0" "5\0" "3\0" "6", 14), "SSN 536"},
      {"utf-16le", std::string("\0\x01" "a\0", 4), "\xC4\x80" "a"},
      {"iso-8859-1", std::string("\0caf\xE9", 5), ""},
      {"us-ascii", std::string("\0apple", 6), ""},
  };
  for (const auto& c : cases) {
    CUtf8Converter converter(c.charset);
    ASSERT_TRUE(converter.IsUsable()) << c.charset;
    char buffer[64];
    const size_t n = converter.toUTF8(c.bytes.data(), c.bytes.size(), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), c.utf8) << c.charset;
  }
}

TEST(OptionTable, SetUpDefaultsAndRelease) {
  ASSERT_TRUE(lb_op_InitIniOptions());
  EXPECT_EQ(lb_op_GetOptionCount(), 58);  // the 57 library options and the rule-file key path
  EXPECT_EQ(lb_op_GetIniOption_Integer("Noksi_NumLimitOfExtraction", 0, nullptr), 2000);  // outside its limits
  EXPECT_STREQ(lb_op_GetIniOption_String("DLP_ScanResultFormat", "", nullptr), "plain_text");
  EXPECT_TRUE(lb_op_GetIniOption_Bool("ExtractDocumentProperty", false, nullptr));
  ASSERT_TRUE(lb_op_SetIniOption("TempPath", "/changed"));
  lb_op_RelesaeIniOptions();
  EXPECT_STREQ(lb_op_GetIniOption_String("TempPath", "", nullptr), "temp");  // set up again from the defaults
  EXPECT_TRUE(lb_IsSupCustOpt("pp_exturl"));
  EXPECT_FALSE(lb_IsSupCustOpt("TempPath"));
  EXPECT_TRUE(lb_IsSupCustGbl("ExtractFileSizeLimit"));
  EXPECT_FALSE(lb_IsSupCustGbl("extractfilesizelimit"));
}

TEST(GlobalState, SettingsCopyClampsAndSeparatorsAndLists) {
  struct Clamp {
    uint32_t depth, front, back, extract;
    uint32_t depthOut, frontOut, backOut, extractOut;
  } clamps[] = {
      {0, 0, 0, 0, 0, 1, 1, 1},
      {51, 500, 401, 101, 50, 200, 400, 100},
      {20, 100, 100, 100, 20, 100, 100, 100},
  };
  for (const Clamp& c : clamps) {
    LbSGlobalSettingInfo s = scanTaskSettings("./");
    s.MaxDeComposeDepth = c.depth;
    s.MaxFrontScanSize = c.front;
    s.MaxBackScanSize = c.back;
    s.ExtractFileSizeLimit = c.extract;
    s.Reserved2 = &s;
    ASSERT_TRUE(lb_InitializeGlobalSettingInfo(&s));
    EXPECT_EQ(g_pGlobalSettingInfo->MaxDeComposeDepth, c.depthOut);
    EXPECT_EQ(g_pGlobalSettingInfo->MaxFrontScanSize, c.frontOut);
    EXPECT_EQ(g_pGlobalSettingInfo->MaxBackScanSize, c.backOut);
    EXPECT_EQ(g_pGlobalSettingInfo->ExtractFileSizeLimit, c.extractOut);
    EXPECT_EQ(g_pGlobalSettingInfo->Reserved2, nullptr);
    EXPECT_NE(g_pGlobalSettingInfo->NotifyContentFilter, s.NotifyContentFilter);  // a copy
  }
  // A message of exactly MaxFrontScanSize megabytes is too large.
  EXPECT_TRUE(lb_IsTooLargeMessage(100u << 20));
  EXPECT_FALSE(lb_IsTooLargeMessage((100u << 20) - 1));

  ASSERT_TRUE(lb_op_SetIniOption("DefaultSeparators", "\\n ,,"));
  ASSERT_TRUE(lb_InitializeSeparators());
  EXPECT_STREQ(g_szDefaultSeparators, "\n ,");
  ASSERT_TRUE(lb_op_SetIniOption("DefaultSeparators", "a\xE9"));
  ASSERT_TRUE(lb_InitializeSeparators());
  EXPECT_STREQ(g_szDefaultSeparators, "a\xE9");  // kept in the text ...
  EXPECT_EQ(g_defaultSeparatorVector[0xE9 >> 3] & (1 << (0xE9 & 7)), 0);  // ... but not in the set
  lb_op_SetIniOption("DefaultSeparators", " \t\n\r,.");
  lb_InitializeSeparators();

  EXPECT_EQ(lb_SplitNameList(" a.txt ; ;b.log;"), (std::vector<std::string>{"a.txt", "b.log"}));
  EXPECT_TRUE(lb_SplitNameList("").empty());
}

TEST(GlobalState, TemporaryFilesThatCannotBeDeletedAreTriedAgain) {
  TempDir dir;
  std::string locked = dir.file("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  std::string stuck = locked + "/work.tmp";
  writeFile(stuck, "x");
  ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
  size_t before = lb_PendingTempFileCount();
  lb_unlink_KQD_tempfile(stuck.c_str());
  // Root may delete it all the same; an ordinary user cannot.
  bool deleted = access(stuck.c_str(), F_OK) != 0;
  EXPECT_EQ(lb_PendingTempFileCount(), before + (deleted ? 0 : 1));
  ASSERT_EQ(chmod(locked.c_str(), 0700), 0);
  std::string other = dir.file("other.tmp");
  writeFile(other, "y");
  lb_unlink_KQD_tempfile(other.c_str());  // the earlier one goes now too
  EXPECT_EQ(lb_PendingTempFileCount(), before);
  EXPECT_NE(access(stuck.c_str(), F_OK), 0);
  EXPECT_NE(access(other.c_str(), F_OK), 0);
}

// Case-insensitive comparison of two texts of a converter's charset: Unicode
// case folding for texts that convert, the C library's comparison otherwise.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lumbrin/api/utf8_converter.h"
#include "test_support.h"

namespace {

struct CompareCase {
  const char* charset;
  const char* a;
  const char* b;
  int sign;  // expected sign of the comparison
};

int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

int compare(const CompareCase& c) {
  bindTestICU();
  CUtf8Converter converter(c.charset);
  return sign(converter.strcasecmp(c.a, static_cast<unsigned>(strlen(c.a)), c.b, static_cast<unsigned>(strlen(c.b))));
}

}  // namespace

TEST(Utf8Compare, FoldsCaseOfEveryScript) {
  ASSERT_TRUE(bindTestICU());
  const CompareCase cases[] = {
      // ASCII
      {"utf-8", "Hello World", "hELLO wORLD", 0},
      {"utf-8", "apple", "Banana", -1},
      {"utf-8", "cherry", "BANANA", 1},
      {"utf-8", "abc", "ABCD", -1},
      {"utf-8", "", "", 0},
      // Latin-1 letters, in UTF-8 and in ISO-8859-1
      {"utf-8", "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 0},  // Ete with acute accents
      {"ISO-8859-1", "\xC9t\xE9", "\xE9T\xC9", 0},
      {"ISO-8859-1", "\xE0", "\xC1", -1},  // a-grave before A-acute
      {"utf-8",
       "Stra\xC3\x9F"
       "e",
       "STRASSE", 0},  // sharp s folds to ss
      // Cyrillic, in UTF-8 and in windows-1251
      {"utf-8", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\xBF\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2",
       0},                                    // privet / pRIVET
      {"utf-8", "\xD0\xB0", "\xD0\x91", -1},  // small a before capital be
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xEF\xD0\xC8\xC2\xC5\xD2", 0},
      {"utf-8", "\xD0\x96", "\xD0\xB6", 0},  // zhe, both cases
  };
  for (const CompareCase& c : cases) EXPECT_EQ(compare(c), c.sign) << c.charset << " '" << c.a << "' '" << c.b << "'";
}

TEST(Utf8Compare, ComparesOnlyTheGivenLengths) {
  ASSERT_TRUE(bindTestICU());
  CUtf8Converter converter("utf-8");
  EXPECT_EQ(converter.strcasecmp("abcXYZ", 3, "ABCdef", 3), 0);
  EXPECT_LT(converter.strcasecmp("abcXYZ", 3, "ABCdef", 4), 0);
  EXPECT_EQ(converter.strcasecmp(nullptr, 5, "", 0), 0);  // null counts as empty
  EXPECT_LT(converter.strcasecmp(nullptr, 0, "a", 1), 0);
  EXPECT_GT(converter.strcasecmp("a", 1, nullptr, 0), 0);
}

TEST(Utf8Compare, FailedConversionFallsBackToTheCLibrary) {
  ASSERT_TRUE(bindTestICU());
  CUtf8Converter utf8("utf-8");
  // Not UTF-8: replacing the bad bytes would make these two equal.
  EXPECT_GT(utf8.strcasecmp("\xFF"
                            "abc",
                            4,
                            "\xFE"
                            "ABC",
                            4),
            0);
  EXPECT_EQ(utf8.strcasecmp("X\xFF", 2, "x\xFF", 2), 0);
  // The C library folds ASCII only: accented capitals stay apart.
  EXPECT_NE(utf8.strcasecmp("\xC9", 1, "\xE9", 1), 0);
  // A sequence cut by the given length fails as well (both would become U+FFFD).
  EXPECT_LT(utf8.strcasecmp("\xC3\x89", 1, "\xC4\x80", 1), 0);
  // No ICU converter for the charset, or none asked for.
  CUtf8Converter unknown("no-such-charset");
  EXPECT_EQ(unknown.strcasecmp("Ab", 2, "aB", 2), 0);
  EXPECT_NE(unknown.strcasecmp("\xC3\x89", 2, "\xC3\xA9", 2), 0);
  CUtf8Converter none(nullptr);
  EXPECT_EQ(none.strcasecmp("MiXeD", 5, "mixed", 5), 0);
  EXPECT_LT(none.strcasecmp("a", 1, "B", 1), 0);
}

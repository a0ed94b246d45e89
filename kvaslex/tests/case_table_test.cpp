// Tests of the case table and of the rewriters that give letters outside
// ASCII both cases (the automata fold ASCII only), end to end through a
// compiled scan option.
#include <gtest/gtest.h>

#include <string>

#include "lumbrin/expr/case_table.h"
#include "lumbrin/expr/string_buffer.h"

namespace {

// Copies up to the first zero byte, so one must follow the form, then keeps at most four bytes,
// the longest a UTF-8 character can be.
std::string formOf(const unsigned char* bytes) {
  return std::string(reinterpret_cast<const char*>(bytes)).substr(0, 4);
}

TEST(CaseTable, RowsAndTellingEntries) {
  EXPECT_EQ(g_iSize_Unicode_toUtf8UpperLowerTable, 1346);
  // Starts at 1 because each row is compared with the one before it; strict less-than rules out
  // duplicate codes as well as disorder.
  for (int i = 1; i < g_iSize_Unicode_toUtf8UpperLowerTable; ++i)
    ASSERT_LT(g_Unicode_toUtf8UpperLowerTable[i - 1].code, g_Unicode_toUtf8UpperLowerTable[i].code);
  // The two forms of a row can differ in byte length and may be ASCII: U+0130 takes two bytes but
  // lowers to "i", and U+212A takes three but lowers to "k".
  struct Case {
    unsigned code;
    const char* upper;
    const char* lower;
  } cases[] = {
      {0x00B5, "\xCE\x9C", "\xC2\xB5"},
      {0x00C0, "\xC3\x80", "\xC3\xA0"},
      {0x0130, "\xC4\xB0", "i"},
      {0x0131, "I", "\xC4\xB1"},
      {0x03C2, "\xCE\xA3", "\xCF\x82"},
      {0x212A, "\xE2\x84\xAA", "k"},
      {0xFF21, "\xEF\xBC\xA1", "\xEF\xBD\x81"},
      {0x0416, "\xD0\x96", "\xD0\xB6"},
  };
  for (const Case& c : cases) {
    const LbCaseRow* row = lb_pt_findCaseRow(c.code);
    // Fatal on null, since the checks below dereference the row.
    ASSERT_NE(row, nullptr) << std::hex << c.code;
    EXPECT_EQ(formOf(row->upper), c.upper) << std::hex << c.code;
    EXPECT_EQ(formOf(row->lower), c.lower) << std::hex << c.code;
    EXPECT_EQ(row->threeForms, 0);
  }
  for (unsigned code : {0x01C5u, 0x01C8u, 0x01CBu, 0x01F2u}) EXPECT_EQ(lb_pt_findCaseRow(code)->threeForms, 1);
  int threeForms = 0;
  for (int i = 0; i < g_iSize_Unicode_toUtf8UpperLowerTable; ++i)
    threeForms += g_Unicode_toUtf8UpperLowerTable[i].threeForms;
  // The flag is summed as a number, so with the four codes above at 1 each, a total of 4 leaves no
  // other row flagged.
  EXPECT_EQ(threeForms, 4);
  // Null covers letters without a row here, the caseless U+4E00, and ASCII "A", whose case the
  // automata fold themselves.
  for (unsigned code : {0x00DFu, 0x1E9Eu, 0x4E00u, 0x41u}) EXPECT_EQ(lb_pt_findCaseRow(code), nullptr);
}

struct Rewrite {
  const char* pattern;
  // Selects which of the two rewriters the pattern goes through.
  bool caseSensitive;
  const char* expected;
};

TEST(CaseRewrite, LettersQuotesAndClasses) {
  // A multi-byte letter can't be one member of a byte class, so "[a\xC3\x80z]" is split into
  // alternatives, while negated classes and ranges pass through unchanged. The literal before "b"
  // is broken in two because "b" would otherwise be read as another hex digit of the escape.
  const Rewrite cases[] = {
      {"abc", false, "abc"},
      {"\xC3\x80"
       "b",
       false, "(\xC3\x80|\xC3\xA0)b"},
      {"\"x\xC3\x80y\"", false, "(\"x\"(\xC3\x80|\xC3\xA0)\"y\")"},
      {"\"\xE6\x9D\xB1\"", false, "\"\xE6\x9D\xB1\""},  // no case: the quoted part is unchanged
      {"[\xC3\x80]", false, "(\xC3\x80|\xC3\xA0)"},
      {"[a\xC3\x80z]", false, "([a]|(\xC3\x80|\xC3\xA0)|[z])"},
      {"[^\xC3\x80]", false, "[^\xC3\x80]"},
      {"[\xC3\x80-\xC3\x90]", false, "[\xC3\x80-\xC3\x90]"},  // range ends stay byte members
      {"[\xE6\x9D\xB1\xE4\xBA\xAC]", false, "((\xE6\x9D\xB1)|(\xE4\xBA\xAC))"},
      {"\\\xC3\x80", false, "\\\xC3\x80"},
      {"[\xC3\x80]", true, "(\xC3\x80)"},
      {"\xC3\x80", true, "\xC3\x80"},                       // letters are kept under case-sensitive matching
      {"\xC7\x85", false, "(\xC7\x85|\xC7\x84|\xC7\x86)"},  // three forms
  };
  for (const Rewrite& c : cases) {
    LbStringBuffer out{};
    ASSERT_NE(lb_core_StringBuffer_new(&out), nullptr);
    int r = c.caseSensitive ? lb_pt_replace_NonAnsiCharset_CaseSensitive(&out, c.pattern)
                            : lb_pt_replace_NonAnsiCharset(&out, c.pattern);
    // 1 means success, not that something changed: "abc" comes out as it went in and still returns
    // 1.
    EXPECT_EQ(r, 1) << c.pattern;
    EXPECT_EQ(std::string(out.text, out.length), c.expected) << c.pattern;
    lb_core_StringBuffer_delete(&out);
  }
  LbStringBuffer out{};
  ASSERT_NE(lb_core_StringBuffer_new(&out), nullptr);
  // 0xC3 opens a two-byte character, but "(" is not a continuation byte, so the rewrite fails with
  // -1.
  EXPECT_EQ(lb_pt_replace_NonAnsiCharset(&out, "\xC3(bad"), -1);
  lb_core_StringBuffer_delete(&out);
  char small[8];
  const char* next = nullptr;
  // The alternation for this letter is 7 bytes, 8 with a terminator, yet a size of 8 is refused,
  // so callers need to offer more room than the text fills.
  EXPECT_EQ(_gen_UpperLowerRegExp_of_NonAnsiCharset(small, sizeof small, "\xC3\x80", &next), -1);
}

}  // namespace

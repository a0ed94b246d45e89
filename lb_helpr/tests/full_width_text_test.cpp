// The full-width forms of ASCII characters: what the DLP filters' narrowed
// reading of a text turns into the characters they stand for.
#include <gtest/gtest.h>

#include <string>

#include "lumbrin/dispatch/full_width_text.h"

namespace {

// The forms run from U+FF01 to U+FF5E, each 0xFEE0 above its ASCII character: EF BC 95 is U+FF15,
// which gives 0x35, "5". U+3000 lies outside that run and becomes a plain space.
TEST(FullWidthText, FormsOfASCIIAreNarrowed) {
  const struct {
    const char* what;
    std::string text;
    const char* narrowed;
  } cases[] = {
      {"digits and hyphen-minus", "SSN \xEF\xBC\x95\xEF\xBC\x93\xEF\xBC\x96\xEF\xBC\x8D\xEF\xBC\x92\xEF\xBC\x92",
       "SSN 536-22"},
      {"first and last of the forms", "\xEF\xBC\x81 \xEF\xBD\x9E", "! ~"},
      {"letters of both cases", "\xEF\xBC\xB3\xEF\xBD\x93\xEF\xBD\x8E", "Ssn"},
      {"ideographic spaces between them", "\xEF\xBC\x94\xE3\x80\x80\xEF\xBC\x91", "4 1"},
      {"beside other text", "caf\xC3\xA9 \xEF\xBC\x91\xE6\xA9\x9F", "caf\xC3\xA9 1\xE6\xA9\x9F"},
  };
  for (const auto& c : cases) {
    // Holds and Narrowed take a pointer and a byte count, so three bytes of UTF-8 count as three.
    EXPECT_TRUE(CFullWidthText::Holds(c.text.data(), c.text.size())) << c.what;
    EXPECT_EQ(CFullWidthText::Narrowed(c.text.data(), c.text.size()), c.narrowed) << c.what;
  }
}

TEST(FullWidthText, OtherTextHoldsNoneAndStaysAsItIs) {
  // The neighbours U+FF00 and U+FF61 pin both ends of the range. Some literals are split because a
  // hex escape would otherwise take in the letter after it.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"ASCII", "SSN 536-22-8726"},
      {"the form before the first", "\xEF\xBC\x80"},
      {"half-width katakana after the last", "\xEF\xBD\xA1\xEF\xBD\xB1"},
      {"a byte order mark", "\xEF\xBB\xBF" "apple"},
      {"a sequence cut short", "12\xEF\xBC"},
      {"a lead byte without its continuation", "\xEF\xBC" "A"},
      {"Japanese text", "\xE6\xA9\x9F\xE5\xAF\x86\xE3\x81\xA7\xE3\x81\x99"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(CFullWidthText::Holds(c.text.data(), c.text.size())) << c.what;
    EXPECT_EQ(CFullWidthText::Narrowed(c.text.data(), c.text.size()), c.text) << c.what;
  }
  // An ideographic space alone makes no narrowed reading.
  const std::string spaced = "a\xE3\x80\x80" "b";
  // Holds doesn't count U+3000, though Narrowed turns it into a space when a full-width form
  // stands beside it, as in "4 1" above.
  EXPECT_FALSE(CFullWidthText::Holds(spaced.data(), spaced.size()));
}

}  // namespace

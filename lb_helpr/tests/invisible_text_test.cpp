// The characters a reader's program draws as nothing: what the filters'
// second reading of a plain body or a header field leaves out.
#include <gtest/gtest.h>

#include <string>

#include "lumbrin/dispatch/invisible_text.h"

namespace {

// Runs UTF-8 texts through the two calls of CInvisibleText and checks that they agree: where Holds
// finds a character that shows nothing, Without must drop exactly its bytes, and where it finds
// none, the text must come back unchanged. Both take a pointer and a length.
TEST(InvisibleText, TheCharactersThatShowNothingAreLeftOut) {
  const struct {
    const char* what;
    std::string text;
    const char* visible;
  } cases[] = {
      {"soft hyphen", "strict\xC2\xADly", "strictly"},
      {"zero-width space", "stric\xE2\x80\x8Btly", "strictly"},
      {"zero-width non-joiner and joiner", "con\xE2\x80\x8C" "fi\xE2\x80\x8D" "dential", "confidential"},
      {"direction marks", "dis\xE2\x80\x8Etri\xE2\x80\x8F" "bute", "distribute"},
      {"word joiner", "536\xE2\x81\xA0-22-8726", "536-22-8726"},
      {"byte order mark inside the text", "ap\xEF\xBB\xBFple", "apple"},
      {"combining grapheme joiner", "ap\xCD\x8Fple", "apple"},
      {"at both ends", "\xE2\x80\x8B" "apple\xC2\xAD", "apple"},
      {"only those", "\xC2\xAD\xE2\x80\x8B", ""},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(CInvisibleText::Holds(c.text.data(), c.text.size())) << c.what;
    EXPECT_EQ(CInvisibleText::Without(c.text.data(), c.text.size()), c.visible) << c.what;
  }
}

// These are near misses: U+200A and U+2010 are close neighbours of the zero-width characters but
// show, and C0 AD is an invalid two-byte spelling of the soft hyphen. Matching single bytes, or
// decoding loosely, would damage them.
TEST(InvisibleText, EveryOtherByteIsKept) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"ASCII", "strictly confidential"},
      {"letters and spaces that show", "caf\xC3\xA9 \xC2\xA0 \xE2\x80\x90 \xE3\x80\x80 \xE2\x80\x8A"},
      {"an overlong soft hyphen", "ap\xC0\xADple"},
      {"a zero-width space cut short at the end", "apple\xE2\x80"},
      {"a lead byte before a letter", "ap\xE2" "ple"},
      {"stray continuation bytes", "ap\xAD\x8Bple"},
      {"a zero byte", std::string("ap\0ple", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(CInvisibleText::Holds(c.text.data(), c.text.size())) << c.what;
    EXPECT_EQ(CInvisibleText::Without(c.text.data(), c.text.size()), c.text) << c.what;
  }
  // Only the length given is read.
  const char text[] = "apple\xC2\xAD";
  // Six bytes are "apple" and the lead byte C2. The AD that would complete a soft hyphen lies just
  // past the length, so C2 counts as a cut sequence and stays.
  EXPECT_FALSE(CInvisibleText::Holds(text, 6));
  EXPECT_EQ(CInvisibleText::Without(text, 6), std::string("apple\xC2"));
}

}  // namespace

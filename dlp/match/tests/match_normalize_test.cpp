// The one-pass copy and normalization of a scanned text against the copy
// normalized in place, in every character mode, on random texts mixing
// ASCII runs, separators, valid and invalid UTF-8 across the 16-byte blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qxe/qxeEntityMatch.h"
#include "qxe/qxeTextNormalize.h"

namespace {

// The reference: the copy normalized in place.
std::string inPlace(const std::string& text) {
  std::string copy = text;
  int length = static_cast<int>(copy.size());
  EXPECT_EQ(0, normalizeUTF8Text(&copy[0], &length));
  return copy.substr(0, static_cast<size_t>(length));
}

std::string onePass(const std::string& text) {
  std::vector<char> target(text.size() + kQxeNormalizeSlack, '#');
  int length = -1;
  EXPECT_EQ(0, normalizeUTF8TextCopy(text.data(), static_cast<int>(text.size()), target.data(), &length));
  return std::string(target.data(), static_cast<size_t>(length));
}

// Random text from pieces that exercise every rule of the normalization.
std::string randomText(std::mt19937& random, size_t pieces) {
  static const char* const kPieces[] = {
      "report", "Quarterly", "a", "Z9", "!?", "  ", " ", "\t", "\r\n", "\n\n\n", "                    ",
      "\x7F", "\x01", "\xC3\xA9", "\xD0\x9F\xD1\x80", "\xE4\xBF\xA1", "\xF0\x9F\x93\x88", "\x80", "\xBF\xBF",
      "\xC3", "\xE4\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\xA0\x80", "\xED\xA0\x80", "\xED\x9F\xBF",
      "\xFF", "\xFE", "\xF8\x88\x80\x80\x80", "0123456789abcdef", "x y z w v u t s"};
  static const std::vector<std::string> pieceList(std::begin(kPieces), std::end(kPieces));
  std::string text;
  for (size_t p = 0; p < pieces; ++p) {
    const std::string& piece = pieceList[random() % pieceList.size()];
    text += piece;
    if (random() % 4 == 0) text += std::string(random() % 40, 'q');  // long plain runs
  }
  if (!text.empty() && random() % 8 == 0) text[0] = '\0';
  return text;
}

// Restores the character mode the process had.
class NormalizeModes : public ::testing::Test {
 protected:
  void SetUp() override {
    wasOn_ = isUTF8Supported() != 0;
    wasNormal_ = getUTF8CharType(' ') == QXE_CC_SEPARATOR;
  }
  void TearDown() override {
    if (!wasOn_)
      shutdownUTF8EntityMatcher();
    else
      setUTF8EntityMatcherWithOptions(wasNormal_ ? 1 : 0);
  }
  // mode 1 normal, 0 strict, -1 single-byte (no UTF-8 classes).
  static void setMode(int mode) {
    if (mode < 0)
      shutdownUTF8EntityMatcher();
    else
      ASSERT_EQ(0, setUTF8EntityMatcherWithOptions(mode));
  }

 private:
  bool wasOn_ = false;
  bool wasNormal_ = false;
};

TEST_F(NormalizeModes, OnePassAgreesWithInPlaceOnRandomTexts) {
  for (int mode : {1, 0, -1}) {
    setMode(mode);
    std::mt19937 random(static_cast<unsigned>(100 + mode));
    for (int round = 0; round < 3000; ++round) {
      const std::string text = randomText(random, random() % (round < 2500 ? 12 : 200));
      ASSERT_EQ(inPlace(text), onePass(text)) << "mode " << mode << " round " << round;
    }
  }
}

TEST_F(NormalizeModes, BlockEdgesAndSeparatorRuns) {
  setMode(1);
  const std::string sixteen = "abcdefghijklmnop";
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {std::string(40, ' '), ""},
      {"   " + sixteen + "   ", sixteen},
      {sixteen + " " + sixteen, sixteen + " " + sixteen},
      {"abcdefghijklmno " + sixteen, "abcdefghijklmno " + sixteen},   // space is the block's last byte
      {"abcdefghijklmno\t\r\n" + sixteen, "abcdefghijklmno " + sixteen},  // run across the block edge
      {std::string(15, ' ') + "a" + std::string(31, '\n') + "b", "a b"},
      {sixteen + std::string(16, ' ') + "\xC3\xA9", sixteen + " \xC3\xA9"},
      {sixteen + " \x80 \xFF " + sixteen, sixteen + " " + sixteen},     // dropped bytes inside a run
      {"\xC3" + sixteen, sixteen},                                        // truncated sequence
      {sixteen + "\xE4\xBF\xA1" + sixteen, sixteen + "\xE4\xBF\xA1" + sixteen},
      {std::string("a\0b", 3) + std::string(20, 'c'), "a b" + std::string(20, 'c')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, onePass(c.text)) << c.text;
    EXPECT_EQ(inPlace(c.text), onePass(c.text)) << c.text;
  }
}

// The matcher's own preparation: the text behind a placeholder byte,
// normalized in place.
std::string behindPlaceholder(const std::string& text) {
  std::string copy = "_" + text;
  int length = static_cast<int>(copy.size());
  EXPECT_EQ(0, normalizeUTF8Text(&copy[0], &length));
  return copy.substr(0, static_cast<size_t>(length));
}

// A text is copied as it stands only where the placeholder's normalization
// leaves it so, in every mode; and in the normal mode an ASCII text it
// leaves so is always copied. Texts: random raw ones, the same normalized,
// and normal texts of lengths around the 16-byte blocks spoilt at each
// position by a control byte, the delete byte, a byte above ASCII, a second
// space or a space at the end.
TEST_F(NormalizeModes, CopiedAsItStandsOnlyWhereNormalizationKeepsIt) {
  std::vector<std::string> texts;
  std::mt19937 random(77);
  setMode(1);
  for (int round = 0; round < 1500; ++round) {
    const std::string raw = randomText(random, random() % (round < 1200 ? 12 : 200));
    texts.push_back(raw);
    texts.push_back(onePass(raw));
  }
  for (const size_t length : {1u, 2u, 15u, 16u, 17u, 18u, 31u, 32u, 33u, 47u, 50u}) {
    std::string normal;
    for (size_t i = 0; i < length; ++i) normal += i % 5 == 3 && i + 1 < length ? ' ' : static_cast<char>('A' + i % 50);
    texts.push_back(normal);
    texts.push_back(" " + normal);
    for (size_t at = 0; at < length; ++at) {
      for (const char spoiler : {'\x1F', '\x7F', '\x80', '\t', '\0'}) {
        std::string spoilt = normal;
        spoilt[at] = spoiler;
        texts.push_back(spoilt);
      }
      std::string spaced = normal;
      spaced[at] = ' ';
      if (at > 0) spaced[at - 1] = ' ';
      texts.push_back(spaced);
      texts.push_back(normal.substr(0, at + 1) + " ");
    }
  }
  size_t copied = 0;
  for (int mode : {1, 0, -1}) {
    setMode(mode);
    for (const std::string& text : texts) {
      if (text.empty()) continue;
      std::vector<char> target(text.size(), '#');
      const bool asItStands = qxeCopyIfNormal(text.data(), static_cast<int>(text.size()), target.data());
      const bool kept = behindPlaceholder(text) == "_" + text;
      const bool ascii = std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
      if (asItStands) {
        ++copied;
        EXPECT_TRUE(kept) << "mode " << mode << " [" << text << "]";
        EXPECT_EQ(text, std::string(target.data(), target.size())) << "mode " << mode;
      } else if (mode == 1 && ascii) {
        EXPECT_FALSE(kept) << "not copied: [" << text << "]";
      }
    }
  }
  EXPECT_GT(copied, 1000u);
  char target[4];
  EXPECT_FALSE(qxeCopyIfNormal(nullptr, 1, target));
  EXPECT_FALSE(qxeCopyIfNormal("a", 1, nullptr));
  EXPECT_FALSE(qxeCopyIfNormal("a", 0, target));
}

TEST_F(NormalizeModes, MissingArguments) {
  char target[kQxeNormalizeSlack];
  int length = 0;
  EXPECT_EQ(-3, normalizeUTF8TextCopy(nullptr, 0, target, &length));
  EXPECT_EQ(-3, normalizeUTF8TextCopy("a", 1, nullptr, &length));
  EXPECT_EQ(-3, normalizeUTF8TextCopy("a", 1, target, nullptr));
}

}  // namespace

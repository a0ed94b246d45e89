// The iterative wildcard matchers against the recursive reference on random
// patterns and texts, and the inputs that made the recursive form blow up.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "KvLMBCS.h"
#include "KvString.h"
#include "recursive_wildcard_reference.h"

namespace {

std::string RandomText(std::mt19937& random, const std::string& alphabet, size_t maxLength) {
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (size_t n = length(random); n > 0; --n) text += alphabet[pick(random)];
  return text;
}

// Random pieces: stars, '?', ASCII of both cases and whole or cut multibyte
// characters of a double-byte and a triple-byte group.
std::string RandomLmbcs(std::mt19937& random, bool pattern, size_t maxPieces) {
  static const char* const kPieces[] = {
      "a", "A", "b", "\x10\x93\xFA", "\x10\x93\xFB", "\x10\x93", "\x14\x81\x82", "\x14\x81", "\x93", "\x81", "."};
  std::uniform_int_distribution<int> pieces(0, static_cast<int>(maxPieces));
  std::uniform_int_distribution<int> pick(0,
                                          static_cast<int>(sizeof(kPieces) / sizeof(kPieces[0])) + (pattern ? 3 : 0));
  std::string text;
  for (int n = pieces(random); n > 0; --n) {
    int which = pick(random);
    if (which < static_cast<int>(sizeof(kPieces) / sizeof(kPieces[0]))) {
      text += kPieces[which];
    } else {
      text += which % 2 ? '*' : '?';
    }
  }
  return text;
}

}  // namespace

TEST(RuntimeWildcard, NativeComparisonAgreesWithTheRecursiveForm) {
  std::mt19937 random(20261217);
  int matches = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string pattern = RandomText(random, "ab*?A*", 10);
    std::string text = RandomText(random, round % 3 ? "abB" : "ab*?", 12);
    int expected = wildcard_reference::wildcardComp(pattern.c_str(), text.c_str());
    ASSERT_EQ(expected, wildcardComp(pattern.c_str(), text.c_str())) << "'" << pattern << "' ~ '" << text << "'";
    matches += expected == 0;
  }
  EXPECT_GT(matches, 10000);  // the random cases hit both answers
}

// Texts long enough to be searched 16 bytes at a time after a star, with
// the bytes next to the letters (one bit 0x20 away: '@' '`' '[' '{') and
// bytes above 0x7F, which match only themselves.
TEST(RuntimeWildcard, NativeComparisonAgreesOnLongTexts) {
  std::mt19937 random(20261221);
  const std::string letters = "aAzZ@`[{\xC1\xE1.";
  int matches = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string pattern = RandomText(random, letters + "**?", 6);
    if (round % 3 != 0) pattern = "*" + pattern + "*";
    std::string text = RandomText(random, round % 2 ? letters : "aA`@", 90);
    int expected = wildcard_reference::wildcardComp(pattern.c_str(), text.c_str());
    ASSERT_EQ(expected, wildcardComp(pattern.c_str(), text.c_str())) << "'" << pattern << "' ~ '" << text << "'";
    matches += expected == 0;
  }
  EXPECT_GT(matches, 10000);
  EXPECT_LT(matches, 90000);
  // The one byte that fits, at every offset of a 16-byte block and of the
  // bytes after the last whole block.
  for (size_t length = 1; length < 70; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (char fit : {'q', 'Q'}) {
        std::string text(length, '1');
        text[at] = fit;
        EXPECT_EQ(0, wildcardComp("*q*", text.c_str())) << length << " " << at;
        EXPECT_EQ(0, wildcardComp("*Q1*", (text + "1").c_str())) << length << " " << at;
        text[at] = static_cast<char>(fit ^ 0x20 ^ 0x80);  // 0xD1 / 0xF1: not a case of q
        EXPECT_EQ(1, wildcardComp("*q*", text.c_str())) << length << " " << at;
      }
    }
  }
}

TEST(RuntimeWildcard, LmbcsMatchAgreesWithTheRecursiveForm) {
  std::mt19937 random(1217);
  int matches = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string pattern = RandomLmbcs(random, true, 7);
    std::string text = RandomLmbcs(random, round % 4 == 0, 8);
    int expected = wildcard_reference::lmbcsMatch(text.c_str(), pattern.c_str());
    ASSERT_EQ(expected, lmbcsMatch(text.c_str(), pattern.c_str())) << "'" << pattern << "' ~ '" << text << "'";
    matches += expected;
  }
  EXPECT_GT(matches, 10000);
}

// Inputs on which the recursive forms took seconds or went quadratic: the
// iterative forms answer them at once, with the answer the rule gives.
TEST(RuntimeWildcard, PathologicalPatternsAnswerCorrectly) {
  std::string as(64, 'a');
  EXPECT_EQ(0, lmbcsMatch(as.c_str(), "*a*a*a*a*a*a*b"));
  EXPECT_EQ(1, wildcardComp("*a*a*a*a*a*a*b", as.c_str()));
  EXPECT_EQ(1, lmbcsMatch((as + "b").c_str(), "*a*a*a*a*a*a*b"));
  EXPECT_EQ(0, wildcardComp("*a*a*a*a*a*a*b", (as + "B").c_str()));

  std::string slashes(1001, '/');
  EXPECT_EQ(1, wildcardComp("*/*/*/Acme", slashes.c_str()));
  EXPECT_EQ(0, wildcardComp("*/*/*/Acme", (slashes + "ACME").c_str()));

  std::string ats(1000, '@');
  EXPECT_EQ(0, lmbcsMatch(ats.c_str(), "*@*.*"));
  EXPECT_EQ(1, lmbcsMatch((ats + ".x").c_str(), "*@*.*"));
}

// The recursive native comparison copied the text after the first star into
// a 1024-byte buffer and so judged only its first 1023 bytes; a long name is
// now compared whole.
TEST(RuntimeWildcard, LongNamesAreComparedWhole) {
  std::string name = "a" + std::string(1100, 'x') + "b";
  EXPECT_EQ(0, wildcardComp("a*b", name.c_str()));
  EXPECT_EQ(1, wildcardComp("a*c", name.c_str()));
  EXPECT_EQ(1, lmbcsMatch(name.c_str(), "a*b"));
}

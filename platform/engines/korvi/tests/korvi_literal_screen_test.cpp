// The literal screen: which literals a pattern's every match holds, and that
// the screen never holds back a rule whose pattern matches a text.
#include <gtest/gtest.h>
#include <pcre.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../src/literal_screen.h"
#include "korvi/korvi_api.h"
#include "../src/rule_set.h"

namespace korvi_test {
namespace {

using Clauses = std::vector<std::vector<std::string>>;

struct ReadingCase {
  const char* pattern;
  int options;
  bool screened;
  Clauses clauses;
};

class LiteralReading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(LiteralReading, ClausesOfThePattern) {
  const ReadingCase& c = GetParam();
  Clauses clauses;
  EXPECT_EQ(c.screened, korvi::NecessaryLiterals(c.pattern, c.options, &clauses)) << c.pattern;
  EXPECT_EQ(c.clauses, clauses) << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, LiteralReading,
    ::testing::Values(
        ReadingCase{"(verify|Confirm) your account", PCRE_CASELESS, true, {{"confirm", "verify"}, {" your account"}}},
        ReadingCase{"colou?r", 0, true, {{"colo"}}},
        ReadingCase{"ab+cde", 0, true, {{"cde"}}},
        ReadingCase{"abc{1,}def", 0, true, {{"abc"}, {"def"}}},
        ReadingCase{"(abc)?def", 0, true, {{"def"}}},
        ReadingCase{"(abc)*def|ghij", 0, true, {{"def", "ghij"}}},
        ReadingCase{"(abc|de)fgh", 0, true, {{"fgh"}}},
        ReadingCase{"foo(bar|baz)+qux", 0, true, {{"foo"}, {"bar", "baz"}, {"qux"}}},
        ReadingCase{"[a-z]+@example\\.com\\b", 0, true, {{"@example.com"}}},
        ReadingCase{"inheritance of \\$?[0-9]", PCRE_CASELESS, true, {{"inheritance of "}}},
        ReadingCase{"\\$100 now", 0, true, {{"$100 now"}}},
        ReadingCase{"<form[^>]+action=[\"']?https?:", PCRE_CASELESS, true, {{"<form"}, {"action="}, {"http"}}},
        ReadingCase{"x[]a]yz|[^]]klm", 0, false, {}},
        ReadingCase{"a\\d+bcd\\s*efg", 0, true, {{"bcd"}, {"efg"}}},
        ReadingCase{"gift cards?", 0, true, {{"gift card"}}},
        ReadingCase{"ab{0}cde", 0, true, {{"cde"}}},
        ReadingCase{"abcd{2}", 0, true, {{"abcd"}}},
        // A "[" in a class opens a POSIX name only when its closing pair
        // comes before any "]"; else it is a member and the first "]" ends.
        ReadingCase{"[[:-]abc", 0, true, {{"abc"}}},
        ReadingCase{"[[=a]bcd", 0, true, {{"bcd"}}},
        ReadingCase{"[[:]]abc", 0, true, {{"]abc"}}},
        ReadingCase{"[[:a]b:]yz", 0, true, {{"b:]yz"}}},
        ReadingCase{"[[:a\\\\]b:]xy", 0, true, {{"b:]xy"}}},
        ReadingCase{"x[[:alpha:]]yzw", 0, true, {{"yzw"}}},
        ReadingCase{"[\\c]abc]def", 0, true, {{"def"}}},
        // Nothing read with certainty: the rule always runs.
        ReadingCase{"(a|b)", 0, false, {}},
        ReadingCase{"abc|", 0, false, {}},
        ReadingCase{"abc|de", 0, false, {}},
        ReadingCase{"(?i)abc", 0, false, {}},
        ReadingCase{"(?=abc)abcd", 0, false, {}},
        ReadingCase{"abc(?<name>def)", 0, false, {}},
        ReadingCase{"\\x41bcd", 0, false, {}},
        ReadingCase{"(abc)\\1def", 0, false, {}},
        ReadingCase{"\\Qa.b\\E", 0, false, {}},
        ReadingCase{"[\\Q]abc[\\E]def", 0, false, {}},
        ReadingCase{"abc{,2}def", 0, false, {}},
        ReadingCase{"{abc}", 0, false, {}},
        ReadingCase{"abc def", PCRE_EXTENDED, false, {}},
        ReadingCase{"(*UTF8)abcdef", 0, false, {}},
        ReadingCase{"abc)def", 0, false, {}},
        ReadingCase{"[abc", 0, false, {}},
        ReadingCase{"ab", 0, false, {}}));

// A rule file of body rules from the patterns, sealed as the engine wants.
std::string RuleFile(const std::vector<std::string>& patterns) {
  std::string text = "korvi-rules 1.0\nversion 1\npatch 1.1\n";
  for (size_t i = 0; i < patterns.size(); ++i) text += "rule R" + std::to_string(i) + " spam 1 body " + patterns[i] + "\n";
  char end[64];
  snprintf(end, sizeof(end), "end %zu %08lx\n", patterns.size(),
           crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  return text + end;
}

// Patterns of every shape the screen reads or declines, the shipped rules'
// shapes among them; each with texts that match it in several ways.
const std::vector<std::string> kPatterns = {
    "/(verify|confirm|update|validate) your (account|password|login|mailbox|identity)/i",
    "/your (account|mailbox|password) (will be|has been) (suspended|closed|locked|deactivated|disabled)/i",
    "/(you have won|lottery winner|claim your (prize|reward)|inheritance of \\$?[0-9])/i",
    "/(100% free|risk[- ]free|act now|limited time offer|once in a lifetime)/i",
    "/(million (us )?dollars|transfer of funds|beneficiary|next of kin)/i",
    "/(wire transfer|gift cards?|bank details) (today|urgently|immediately|asap)/i",
    "/(unsubscribe|opt[- ]out|manage (your )?(email )?preferences)/i",
    "/<form[^>]+action=[\"']?https?:/i",
    "/colou?r+ful{1,3}ness/",
    "/Exact(Case)+Only/",
    "/^start of text/",
    "/end of text$/m",
    "/a.b.c/s",
    "/(ab|cd){2,}efg/",
    "/zz(?:top|bottom)*zz/i",
    "/\\bword\\b.{0,20}\\bother\\b/i",
    "/caf\xc3\xa9 cr\xc3\xa8me/i",
};

const std::vector<std::string> kTexts = {
    "Please VERIFY YOUR ACCOUNT today",
    "please verify your  account",
    "Your Mailbox has been locked.",
    "your password will be  disabled",
    "CLAIM YOUR REWARD",
    "claim your prize and inheritance of $5",
    "inheritance of 7",
    "It is Risk-Free and 100% FREE!",
    "risk free, act now",
    "a million US dollars",
    "million dollars",
    "next of kin: beneficiary",
    "send Gift Card urgently",
    "gift cards asap",
    "bank details today",
    "Opt-Out or Manage your email preferences",
    "manage preferences",
    "<FORM method=post action='http://x'>",
    "<form action=\"https:",
    "colorfulness",
    "colourrrfulllness",
    "colorfullllness",
    "ExactCaseCaseOnly",
    "exactcaseonly",
    "start of text and more",
    "line one\nend of text\nline three",
    "a\nb\nc",
    "abcdcdefg",
    "ababefg",
    "zztopbottomtopzz",
    "ZZZZ",
    "word then some other words",
    "WORD other",
    "caf\xc3\xa9 cr\xc3\xa8me",
    "CAF\xc3\xa9 CR\xc3\xa8ME",
    "",
    "nothing to see here",
};

// Texts built from the characters of the patterns: random walks over them
// meet matches and near matches far from the hand-written ones.
std::vector<std::string> RandomTexts(size_t count) {
  std::string alphabet;
  for (const std::string& pattern : kPatterns) {
    for (char c : pattern) {
      if (alphabet.find(c) == std::string::npos) alphabet += c;
    }
  }
  alphabet += "ABCDEFGHIJKLMNOPQRSTUVWXYZ \n";
  std::mt19937 random(20261220);
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) {
    std::string text;
    const size_t length = random() % 200;
    while (text.size() < length) {
      if (random() % 4 == 0) {
        const std::string& piece = kTexts[random() % kTexts.size()];
        const size_t from = random() % (piece.size() + 1);
        text += piece.substr(from, random() % 24);
      } else {
        text += alphabet[random() % alphabet.size()];
      }
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(LiteralScreen, NeverHoldsBackARuleWhosePatternMatches) {
  korvi::RuleSet rules;
  std::string error;
  ASSERT_EQ(KV_AS_OK, rules.Parse(RuleFile(kPatterns), &error)) << error;
  std::vector<std::string> texts = kTexts;
  std::vector<std::string> random = RandomTexts(4000);
  texts.insert(texts.end(), random.begin(), random.end());
  size_t screened = 0;
  for (size_t r = 0; r < rules.rules().size(); ++r) screened += rules.screen().Screens(r) ? 1 : 0;
  EXPECT_GE(screened, kPatterns.size() - 3) << "most patterns are read";
  size_t matches = 0, heldBack = 0;
  for (const std::string& text : texts) {
    std::vector<uint32_t> found(rules.rules().size(), 0);
    rules.screen().Mark(korvi::RuleTarget::kBody, {text}, &found);
    for (size_t r = 0; r < rules.rules().size(); ++r) {
      const bool matched = rules.rules()[r].pattern->Matches(text.data(), text.size());
      const bool passed = rules.screen().MayMatch(r, found);
      matches += matched ? 1 : 0;
      heldBack += passed ? 0 : 1;
      EXPECT_TRUE(passed || !matched) << kPatterns[r] << " matches \"" << text << "\" but was held back";
    }
  }
  EXPECT_GE(matches, 100u) << "the texts match the patterns often enough to show a fault";
  EXPECT_GE(heldBack, texts.size()) << "the screen holds back most rules on most texts";
}

// Patterns PCRE reads otherwise than they look: classes with a "[:" that
// opens no POSIX name, a "\c" that takes a "]", a "\Q" that quotes one; an
// expression with a NUL byte, which PCRE reads up to it. The screen must
// pass each rule on a text it matches.
TEST(LiteralScreen, PatternsAreReadAsPcreReadsThem) {
  const struct {
    std::string pattern;
    std::string text;
  } cases[] = {
      {"/[[:-]/", "["},          {"/[[:t]/", "t"},           {"/[[:0]/", ":"},
      {"/[[:-]abc/", "-abc"},    {"/[[=a]bcd/", "=bcd"},     {"/[[.a]bcd/", ".bcd"},
      {"/[[:]]abc/", ":]abc"},   {"/[[:a]b:]yz/", "ab:]yz"}, {"/[[:a\\\\]b:]xy/", "\\b:]xy"},
      {"/x[[:alpha:]]yzw/", "xqyzw"}, {"/[\\c]abc]def/", "adef"}, {"/[\\Q]abc[\\E]def/", "]def"},
      {std::string("/abcd\0efgh/", 11), "xx abcd yy"},
      {std::string("/\0abcdef/", 9), "any text"},
      {std::string("/confirm\0 your account/i", 24), "CONFIRM it"},
  };
  std::vector<std::string> patterns;
  for (const auto& c : cases) patterns.push_back(c.pattern);
  korvi::RuleSet rules;
  std::string error;
  ASSERT_EQ(KV_AS_OK, rules.Parse(RuleFile(patterns), &error)) << error;
  ASSERT_EQ(patterns.size(), rules.rules().size());
  for (size_t r = 0; r < patterns.size(); ++r) {
    const std::string text = cases[r].text;
    ASSERT_TRUE(rules.rules()[r].pattern->Matches(text.data(), text.size())) << patterns[r] << " on " << text;
    std::vector<uint32_t> found(rules.rules().size(), 0);
    rules.screen().Mark(korvi::RuleTarget::kBody, {text}, &found);
    EXPECT_TRUE(rules.screen().MayMatch(r, found)) << patterns[r] << " matches \"" << text << "\" but was held back";
  }
}

// Several texts of one target: a rule passes when any text holds its
// literals; a clause in one text and the other in another also passes (the
// screen only lets more through).
TEST(LiteralScreen, LiteralsAreLookedForInEveryTextOfTheTarget) {
  korvi::RuleSet rules;
  std::string error;
  ASSERT_EQ(KV_AS_OK, rules.Parse(RuleFile({"/foo(bar|baz)qux/", "/plain words/"}), &error)) << error;
  struct Case {
    std::vector<std::string> texts;
    bool first, second;
  } cases[] = {
      {{"nothing", "FOOBAZQUX"}, true, false},
      {{"foo", "barqux"}, true, false},
      {{"foo bar", "no"}, false, false},
      {{"", "Plain Words", ""}, false, true},
      {{}, false, false},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> found(2, 0);
    rules.screen().Mark(korvi::RuleTarget::kBody, c.texts, &found);
    EXPECT_EQ(c.first, rules.screen().MayMatch(0, found)) << c.texts.size();
    EXPECT_EQ(c.second, rules.screen().MayMatch(1, found)) << c.texts.size();
  }
}

}  // namespace
}  // namespace korvi_test

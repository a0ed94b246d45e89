// Differential test of the regular-expression compiler against RE2: for
// thousands of random patterns over a small alphabet, the longest accepting
// length at every start position must equal RE2's anchored longest match.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstring>
#include <memory>
#include <vector>
#include <random>
#include <string>

#include "kvaslex/dfa_machine.h"
#include "kvaslex/nfa_machine.h"
#include "kvaslex/start_finder.h"

namespace {

class PatternGen {
 public:
  explicit PatternGen(unsigned seed) : rng_(seed) {}
  std::string pattern(int depth = 0) {
    std::string s;
    int parts = 1 + pick(3);
    for (int i = 0; i < parts; ++i) s += piece(depth);
    if (depth < 2 && pick(4) == 0) s += "|" + pattern(depth + 1);
    return s;
  }
  std::string text(int most = 14) {
    std::string t;
    int n = pick(most);
    for (int i = 0; i < n; ++i) t.push_back("abc"[pick(3)]);
    return t;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string atom(int depth) {
    switch (pick(depth < 2 ? 7 : 5)) {
      case 0:
        return ".";
      case 1:
        return pick(2) ? "[ab]" : "[^a]";
      case 2:
        return pick(2) ? "[b-c]" : "[^bc]";
      case 5:
      case 6:
        return "(" + pattern(depth + 1) + ")";
      default:
        return std::string(1, "abc"[pick(3)]);
    }
  }
  std::string piece(int depth) {
    std::string a = atom(depth);
    switch (pick(9)) {
      case 0:
        return a + "*";
      case 1:
        return a + "+";
      case 2:
        return a + "?";
      case 3: {
        int lo = pick(3), hi = lo + pick(3);
        if (lo == 0 && hi == 0) hi = 1;
        return a + "{" + std::to_string(lo) + "," + std::to_string(hi) + "}";
      }
      default:
        return a;
    }
  }
  std::mt19937 rng_;
};

// One pattern (rule 4) compiled to token-loop tables.
struct Compiled {
  explicit Compiled(const std::string& pattern) : nfa(0, 0) {
    if (nfa.addPattern(pattern.c_str(), 0) != 4 || nfa.finishPattern() != 1) return;
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    made = dfa.build() == 1 && dfa.makeDFATables(&tables) == 1;
  }
  ~Compiled() {
    if (made) lb_freeLexerTables(&tables);
  }
  bool ok() const { return made; }
  // The start finder over the pattern (rule 4), or nullptr.
  std::unique_ptr<StartFinder> finder() {
    return std::unique_ptr<StartFinder>(StartFinder::build(nfa, tables.ec_table, 4, nfa.ruleCount() - 2));
  }
  NFA_Machine nfa;
  _lb_lexer tables{};
  bool made = false;
};

struct Longest {
  unsigned offset;
  long length = -1;
};

int collect(int, int rule, unsigned offset, unsigned length, void* ctx, int) {
  auto* l = static_cast<Longest*>(ctx);
  if (rule == 4 && offset == l->offset && (long)length > l->length) l->length = length;
  return 0;
}

// RE2 reporting the longest match, as the token loop does.
RE2::Options longestMatch(RE2::Options::Encoding encoding = RE2::Options::EncodingUTF8) {
  RE2::Options options;
  options.set_longest_match(true);
  options.set_log_errors(false);
  options.set_encoding(encoding);
  return options;
}

TEST(Re2Differential, LongestAnchoredMatchAtEveryStart) {
  PatternGen gen(20240601);
  const RE2::Options options = longestMatch();
  int compared = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string pattern = gen.pattern();
    RE2 re(pattern, options);
    ASSERT_TRUE(re.ok()) << pattern;
    Compiled c(pattern);
    ASSERT_TRUE(c.ok()) << pattern << ": " << c.nfa.lastError();
    const _lb_lexer& tables = c.tables;
    for (int t = 0; t < 3; ++t) {
      std::string text = gen.text();
      for (size_t i = 0; i <= text.size(); ++i) {
        Longest ours;
        ours.offset = (unsigned)i;
        lb_runLexerTables(0, 0, &tables, text.c_str(), i, text.size(), collect, &ours, 0);
        re2::StringPiece match;
        long theirs = -1;
        if (re.Match(text, i, text.size(), RE2::ANCHOR_START, &match, 1)) theirs = (long)match.size();
        // At the very end our run has no token to start; RE2 may still
        // match the empty string there.
        if (i == text.size()) continue;
        ASSERT_EQ(ours.length, theirs) << "pattern " << pattern << " text '" << text << "' at " << i;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 10000);
}

// Longest report of rule 4 at every offset of a scan.
int collectAll(int, int rule, unsigned offset, unsigned length, void* ctx, int) {
  auto* longest = static_cast<std::vector<long>*>(ctx);
  if (rule == 4 && offset < longest->size() && (long)length > (*longest)[offset]) (*longest)[offset] = length;
  return 0;
}

// The finder's scan of text with these limits against RE2's anchored
// longest match at every position: the positions compared, or -1 after
// the first that differs (a failure that names it).
int compareWithRe2(const RE2& re, const std::string& pattern, StartFinder* finder, const _lb_lexer& tables,
                   const StartFinder::Limits& limits, const std::string& text, const std::string& how) {
  finder->setLimits(limits);
  std::vector<long> ours(text.size(), -1);
  finder->scan(&tables, text.data(), (uint32_t)text.size(), collectAll, &ours, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    re2::StringPiece match;
    long theirs = -1;
    if (re.Match(text, i, text.size(), RE2::ANCHOR_START, &match, 1)) theirs = (long)match.size();
    if (ours[i] != theirs) {
      ADD_FAILURE() << "pattern " << pattern << " text '" << text << "' at " << i << how << ": ours " << ours[i]
                    << ", RE2 " << theirs;
      return -1;
    }
  }
  return (int)text.size();
}

// The same with the starts from the prefix window (however dense its
// candidates) and from the backward pass: the positions compared, or -1.
int compareBothWays(const RE2& re, const std::string& pattern, StartFinder* finder, const _lb_lexer& tables,
                    const std::string& text) {
  int compared = 0;
  for (bool window : {true, false}) {
    StartFinder::Limits limits;
    limits.forwardWindow = window;
    limits.bytesPerCandidate = 0;
    const int n =
        compareWithRe2(re, pattern, finder, tables, limits, text, window ? " (prefix window)" : " (backward pass)");
    if (n < 0) return -1;
    compared += n;
  }
  return compared;
}

// Finite patterns (no repetition without bound) are keyword lists to the
// start finder: its scan looks the reports up, at the starts of the
// forward window or of the backward pass. Both give, at every start, RE2's
// anchored longest match.
TEST(Re2Differential, KeywordListScanFindsTheLongestAnchoredMatchAtEveryStart) {
  PatternGen gen(20251218);
  const RE2::Options options = longestMatch();
  int compared = 0, windows = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string pattern = gen.pattern();
    if (pattern.find_first_of("*+") != std::string::npos) continue;
    RE2 re(pattern, options);
    ASSERT_TRUE(re.ok()) << pattern;
    Compiled c(pattern);
    ASSERT_TRUE(c.ok()) << pattern << ": " << c.nfa.lastError();
    const _lb_lexer& tables = c.tables;
    std::unique_ptr<StartFinder> finder = c.finder();
    if (!finder || !finder->useLiteralReports(&tables)) continue;  // matches the empty string: not a keyword list
    windows += finder->hasForwardWindow() ? 1 : 0;
    for (int t = 0; t < 3; ++t) {
      // Long enough, now and then, for the window's blocks of 64.
      const std::string text = gen.text(t == 2 ? 200 : 14);
      for (int way = 0; way < 4; ++way) {
        // Starts from the window or the backward pass; filter read start
        // by start or in batches.
        const bool forward = way < 2;
        StartFinder::Limits limits;
        limits.forwardWindow = forward;
        limits.lookup = way % 2 ? LiteralReports::Lookup::kBatched : LiteralReports::Lookup::kPerStart;
        const int n = compareWithRe2(re, pattern, finder.get(), tables, limits, text,
                                     std::string(forward ? " (forward window" : " (backward pass") +
                                         (way % 2 ? ", batched)" : ", per start)"));
        ASSERT_GE(n, 0);
        compared += n;
      }
    }
  }
  EXPECT_GT(windows, 500);
  EXPECT_GT(compared, 100000);
}

// Keyword lists of multi-byte words (Cyrillic letters in both case forms,
// whose upper and lower forms of "r" have different lead bytes, and kana,
// all of one lead and one second byte): the forward window keys on the
// first letters after the shared lead byte and leaves dense text to the
// backward pass. Texts mix the letters with stray lead and continuation
// bytes, end mid-letter, and run long enough for the window's blocks and
// for its candidates to grow dense. Every way gives RE2's anchored longest
// match (bytes read as Latin-1: one byte a letter). A NUL ends the token
// loop's text, unlike RE2's: texts with one are compared start by start
// in all_starts_test.
TEST(Re2Differential, MultiByteKeywordListsFindTheLongestAnchoredMatchAtEveryStart) {
  std::mt19937 rng(20261218);
  struct Script {
    std::vector<std::string> letters;  // a letter's forms, "|"-separated where it has two
    std::vector<std::string> stray;    // text bytes that are no letter of the words
  } scripts[] = {
      {{"\xd0\xb0|\xd0\x90", "\xd0\xb4|\xd0\x94", "\xd0\xbe|\xd0\x9e", "\xd1\x80|\xd0\xa0", "\xd0\xbc"},
       {"\xd0", "\xd1", "\xbe", "\x90", " ", "\xd1\x8f"}},
      {{"\xe3\x81\x82", "\xe3\x81\x84", "\xe3\x81\x95", "\xe3\x81\x8f", "\xe3\x82\x89"},
       {"\xe3", "\xe3\x81", "\x81", "\xe3\x82\xa2", " "}},
  };
  const RE2::Options options = longestMatch(RE2::Options::EncodingLatin1);
  int compared = 0, windows = 0;
  for (int n = 0; n < 300; ++n) {
    const Script& script = scripts[n % 2];
    const size_t alphabet = script.letters.size();
    std::vector<std::vector<size_t>> words;
    std::string pattern;
    for (int w = 1 + (int)(rng() % 8); w > 0; --w) {
      std::vector<size_t> word;
      for (int k = 1 + (int)(rng() % 5); k > 0; --k) word.push_back(rng() % alphabet);
      if (!pattern.empty()) pattern += "|";
      for (size_t letter : word) pattern += "(" + script.letters[letter] + ")";
      words.push_back(word);
    }
    RE2 re(pattern, options);
    Compiled c(pattern);
    ASSERT_TRUE(re.ok() && c.ok()) << pattern << ": " << c.nfa.lastError();
    const _lb_lexer& tables = c.tables;
    std::unique_ptr<StartFinder> finder = c.finder();
    ASSERT_TRUE(finder && finder->useLiteralReports(&tables)) << pattern;
    windows += finder->hasForwardWindow() ? 1 : 0;
    // A letter in one of its forms.
    auto form = [&](size_t letter) {
      const std::string& f = script.letters[letter];
      const size_t bar = f.find('|');
      return bar == std::string::npos || rng() % 2 ? f.substr(0, bar) : f.substr(bar + 1);
    };
    for (size_t most : {12u, 200u, 3000u}) {
      std::string text;
      while (text.size() < most) {
        const unsigned what = (unsigned)(rng() % 8);
        if (what < 3) {
          for (size_t letter : words[rng() % words.size()]) text += form(letter);
        } else if (what < 6 || most == 3000) {
          text += form(rng() % alphabet);
        } else {
          text += script.stray[rng() % script.stray.size()];
        }
      }
      if (rng() % 2) text.resize(text.size() - 1);  // now and then mid-letter
      for (int way = 0; way < 3; ++way) {
        StartFinder::Limits limits;
        limits.forwardWindow = way < 2;
        limits.lookup = way == 1 ? LiteralReports::Lookup::kBatched : LiteralReports::Lookup::kPerStart;
        const int got = compareWithRe2(re, pattern, finder.get(), tables, limits, text,
                                       way == 2 ? " (backward pass)" : way ? " (window, batched)" : " (window)");
        ASSERT_GE(got, 0);
        compared += got;
      }
    }
  }
  EXPECT_EQ(windows, 300);
  EXPECT_GT(compared, 1000000);
}

// Patterns with repetition are no keyword lists: the scan runs the token
// loop from the candidates of the prefix window (however dense) or from the
// starts of the backward pass. Both give, at every start, RE2's anchored
// longest match.
TEST(Re2Differential, PrefixWindowScanFindsTheLongestAnchoredMatchAtEveryStart) {
  PatternGen gen(20261218);
  const RE2::Options options = longestMatch();
  int compared = 0, windows = 0;
  for (int n = 0; n < 2000; ++n) {
    std::string pattern = gen.pattern();
    if (pattern.find_first_of("*+") == std::string::npos) continue;
    RE2 re(pattern, options);
    ASSERT_TRUE(re.ok()) << pattern;
    Compiled c(pattern);
    ASSERT_TRUE(c.ok()) << pattern << ": " << c.nfa.lastError();
    const _lb_lexer& tables = c.tables;
    std::unique_ptr<StartFinder> finder = c.finder();
    if (!finder || finder->useLiteralReports(&tables) || !finder->hasPrefixWindow()) continue;
    ++windows;
    for (int t = 0; t < 3; ++t) {
      const std::string text = gen.text(t == 2 ? 200 : 14);
      const int n = compareBothWays(re, pattern, finder.get(), tables, text);
      ASSERT_GE(n, 0);
      compared += n;
    }
  }
  EXPECT_GT(windows, 300);
  EXPECT_GT(compared, 50000);
}

// Patterns with a ".*"-like gap: a run standing in the gap moves at once to
// the next byte that can leave it (a line end, the letter that follows the
// gap, a byte of a multi-byte letter). Long stretches of filler between
// those bytes, with the gap left at the text's end or not at all, give at
// every start RE2's anchored longest match (bytes read as Latin-1 on both
// sides).
TEST(Re2Differential, GapsCrossedAtOnceFindTheLongestAnchoredMatchAtEveryStart) {
  const char* const patterns[] = {"ab.*c",         "a.*bc",         "a[^c]*c",  "a.*\xC3\xA9",
                                  "a.*b.*c",       "(ab|ba).*(c|\n)", "a.*(bc|cb)", "b[^\n]*c"};
  const char* const pieces[] = {"x", "xxxxxxxxxxxxxxxx", "x x", "\xC3\xA9", "\xC3", "\n", "a", "b", "c", "ab"};
  std::mt19937 rng(20261218);
  const RE2::Options options = longestMatch(RE2::Options::EncodingLatin1);
  int compared = 0, skipping = 0;
  for (const char* pattern : patterns) {
    RE2 re(pattern, options);
    ASSERT_TRUE(re.ok()) << pattern;
    Compiled c(pattern);
    ASSERT_TRUE(c.ok()) << pattern << ": " << c.nfa.lastError();
    const _lb_lexer& tables = c.tables;
    skipping += tables.pLoopSkips ? 1 : 0;
    std::unique_ptr<StartFinder> finder(StartFinder::build(c.nfa, tables.ec_table, 4, c.nfa.ruleCount() - 2));
    ASSERT_TRUE(finder) << pattern;
    for (int round = 0; round < 40; ++round) {
      std::string text;
      const size_t length = 1 + rng() % 400;
      // Mostly filler: a piece other than "x" one time in eight.
      while (text.size() < length) text += pieces[rng() % 8 ? rng() % 3 : rng() % 10];
      const int n = compareBothWays(re, pattern, finder.get(), tables, text);
      ASSERT_GE(n, 0);
      compared += n;
    }
  }
  EXPECT_EQ(skipping, 8);
  EXPECT_GT(compared, 10000);
}

}  // namespace

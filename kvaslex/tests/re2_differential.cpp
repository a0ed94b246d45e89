// Differential test of the regular-expression compiler against RE2: for
// thousands of random patterns over a small alphabet, the longest accepting
// length at every start position must equal RE2's anchored longest match.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstring>
#include <random>
#include <string>

#include "kvaslex/dfa_machine.h"
#include "kvaslex/nfa_machine.h"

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
  std::string text() {
    std::string t;
    int n = pick(14);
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

struct Longest {
  unsigned offset;
  long length = -1;
};

int collect(int, int rule, unsigned offset, unsigned length, void* ctx, int) {
  auto* l = static_cast<Longest*>(ctx);
  if (rule == 4 && offset == l->offset && (long)length > l->length) l->length = length;
  return 0;
}

TEST(Re2Differential, LongestAnchoredMatchAtEveryStart) {
  PatternGen gen(20240601);
  RE2::Options options;
  options.set_longest_match(true);
  options.set_log_errors(false);
  int compared = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string pattern = gen.pattern();
    RE2 re(pattern, options);
    ASSERT_TRUE(re.ok()) << pattern;
    NFA_Machine nfa(0, 0);
    ASSERT_EQ(nfa.addPattern(pattern.c_str(), 0), 4) << pattern << ": " << nfa.lastError();
    ASSERT_EQ(nfa.finishPattern(), 1) << pattern;
    DFA_Machine dfa(&nfa, nullptr, nullptr);
    ASSERT_EQ(dfa.build(), 1) << pattern;
    _lb_lexer tables;
    ASSERT_EQ(dfa.makeDFATables(&tables), 1) << pattern;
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
    lb_freeLexerTables(&tables);
  }
  EXPECT_GT(compared, 10000);
}

}  // namespace

// Tests of the regular-expression compiler: scanner tokens, pattern rules,
// equivalence classes, automaton tables and the lexer run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kvaslex/dfa_machine.h"
#include "kvaslex/nfa_machine.h"
#include "kvaslex/regex_tokens.h"

namespace {

// Tokens of one pattern (as addPattern would feed it: with the final line feed).
std::vector<std::pair<int, int>> tokensOf(const std::string& pattern) {
  SymTable symbols;
  symbols.installNameDef("D", "[0-9]");
  CCLTable ccls;
  ReLex lex;
  lex.assignSymbolTable(&symbols);
  lex.assignCCLTable(&ccls);
  std::string text = pattern + "\n";
  lex.setInputString(text.c_str(), 1);
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < 64; ++i) {
    int value = 0;
    int t = lex.KV_AS_yylex(&value);
    if (t == 0) break;
    out.emplace_back(t, t == RT_CHAR || t == RT_NUM ? value : 0);
  }
  return out;
}

TEST(ReLexTokens, TokenSequences) {
  using V = std::vector<std::pair<int, int>>;
  struct Case {
    const char* pattern;
    V tokens;
  } cases[] = {
      {"[^]x]", {{'[', 0}, {'^', 0}, {RT_CHAR, ']'}, {RT_CHAR, 'x'}, {']', 0}}},
      {"[a-]", {{'[', 0}, {RT_CHAR, 'a'}, {RT_CHAR, '-'}, {']', 0}}},
      {"\\d", {{RT_CHAR, 'd'}}},
      {"[\\d]", {{'[', 0}, {RT_CCE_DIGIT, 0}, {']', 0}}},
      {"\\x41", {{RT_CHAR, 65}}},
      {"\\101", {{RT_CHAR, 65}}},
      {"^abc", {{'^', 0}, {RT_CHAR, 'a'}, {RT_CHAR, 'b'}, {RT_CHAR, 'c'}}},
      {"a^b", {{RT_CHAR, 'a'}, {RT_CHAR, '^'}, {RT_CHAR, 'b'}}},
      {"a$b", {{RT_CHAR, 'a'}, {RT_CHAR, '$'}, {RT_CHAR, 'b'}}},
      {"abc$", {{RT_CHAR, 'a'}, {RT_CHAR, 'b'}, {RT_CHAR, 'c'}, {'$', 0}}},
      {"  ab", {{RT_CHAR, 'a'}, {RT_CHAR, 'b'}}},
      {"a{2,3}", {{RT_CHAR, 'a'}, {RT_BEGIN_REPEAT, 0}, {RT_NUM, 2}, {',', 0}, {RT_NUM, 3}, {RT_END_REPEAT, 0}}},
      {"{D} x", {{'(', 0}, {'[', 0}, {RT_CHAR, '0'}, {'-', 0}, {RT_CHAR, '9'}, {']', 0}, {')', 0}, {RT_CHAR, 'x'}}},
      {"\"a\\\"\"", {{'"', 0}, {RT_CHAR, 'a'}, {RT_CHAR, '"'}, {'"', 0}}},
      {"[[:alpha:]]", {{'[', 0}, {RT_CCE_ALPHA, 0}, {']', 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokensOf(c.pattern), c.tokens) << c.pattern;
}

// Input buffers keep their own streams and positions across switches, as
// flex's do; a deleted current buffer leaves its input to the scanner.
TEST(ReLexTokens, BuffersKeepTheirPlaceAcrossSwitches) {
  std::istringstream first("ab\n"), second("xyz\n"), third("q\n");
  KV_AS_yyFlexLexer lex(&first);
  auto next = [&lex] {
    int value = 0;
    int token = lex.KV_AS_yylex(&value);
    return token == RT_CHAR ? value : -token;
  };
  EXPECT_EQ('a', next());
  void* other = lex.yy_create_buffer(&second, 16384);
  void* again = lex.yy_create_buffer(&first, 16384);
  lex.yy_switch_to_buffer(other);
  EXPECT_EQ('x', next());
  lex.yy_switch_to_buffer(again);  // a fresh buffer on the first stream: read out already
  EXPECT_EQ(0, next());
  lex.yy_switch_to_buffer(other);
  EXPECT_EQ('y', next());
  lex.yy_delete_buffer(other);  // current: its input stays
  EXPECT_EQ('z', next());
  lex.yy_delete_buffer(again);
  lex.yyrestart(&third);
  EXPECT_EQ('q', next());
}

TEST(ReLexTokens, SecondSightOfAClassIsPrevCCL) {
  NFA_Machine nfa(0, 0);
  ASSERT_EQ(nfa.addPattern("[a-z]x", 0), 4);
  int classesBefore = nfa.ccls().count();
  ASSERT_EQ(nfa.addPattern("y[a-z]", 0), 5);
  EXPECT_EQ(nfa.ccls().count(), classesBefore);  // taken by number, not built again
}

struct Outcome {
  const char* pattern;
  bool ok;
  const char* firstError;
};

TEST(NfaMachine, PatternsAndTheirErrors) {
  const Outcome cases[] = {
      {"abc", true, ""},
      {" abc", true, ""},
      {"a{2,3}", true, ""},
      {"a{0,2}", true, ""},
      {"a{0,}", true, ""},
      {"a{3,1}", false, "bad iteration values"},
      {"a{0}", false, "iteration value must be positive"},
      {"a{,3}", false, "syntax error"},
      {"[z-a]", false, "negative range in character class"},
      {"{NOPE}", false, "undefined definition {NOPE}"},
      {"   ", false, "syntax error"},
      {"(ab", false, "syntax error"},
      {"\"abc", false, "missing quote"},
      {"a/b/c", false, "syntax error"},
      {"a/b$", false, "trailing context used twice"},
      {"[[:nope:]]", false, "bad character class expression: [:nope:]"},
      {"x{D}+", true, ""},
      {"(a|b)*c/d", true, ""},
  };
  for (const auto& c : cases) {
    NFA_Machine nfa(1, 0);
    int rule = nfa.addPattern(c.pattern, 1);
    EXPECT_EQ(rule != 0, c.ok) << c.pattern;
    EXPECT_EQ(nfa.lastError(), c.firstError) << c.pattern;
  }
}

TEST(NfaMachine, RuleNumbering) {
  NFA_Machine nfa(1, 0);
  EXPECT_EQ(nfa.addPattern("a{3,1}", 1), 0);  // fails but uses rule 4
  EXPECT_EQ(nfa.addPattern("abc", 1), 5);
  EXPECT_EQ(nfa.addPattern("", 1), 0);  // empty: not counted as failed
  EXPECT_EQ(nfa.failedCount(), 1);
  EXPECT_EQ(nfa.finishPattern(), 0);
  EXPECT_EQ(nfa.ruleCount(), 2 + 5);

  NFA_Machine clean(1, 0);
  EXPECT_EQ(clean.addPattern("", 1), 0);
  EXPECT_EQ(clean.finishPattern(), 1);
}

TEST(NfaMachine, DeepNestingOverflowsInsteadOfCrashing) {
  NFA_Machine nfa(1, 0);
  std::string deep(100, '(');
  deep += "a" + std::string(100, ')');
  EXPECT_EQ(nfa.addPattern(deep.c_str(), 1), 0);
  EXPECT_EQ(nfa.lastError(), "parser stack overflow");
  std::string shallow(20, '(');
  shallow += "a" + std::string(20, ')');
  EXPECT_GT(nfa.addPattern(shallow.c_str(), 1), 0);
}

TEST(EquivClasses, ClassSplitsAlongItsBytes) {
  NFA_Machine nfa(0, 0);
  nfa.addPattern("[ab]", 0);
  nfa.addPattern("a", 0);
  ASSERT_EQ(nfa.finishPattern(), 1);
  const EquivClass& ec = nfa.ecs();
  EXPECT_NE(ec.classOf('a'), ec.classOf('b'));
  EXPECT_NE(ec.classOf('b'), ec.classOf('c'));
  EXPECT_EQ(ec.classOf('c'), ec.classOf('z'));
}

// Compiles patterns into tables; reports (rule, offset, length) of one run.
class Compiled {
 public:
  Compiled(std::vector<const char*> patterns, int folding = 1) : nfa_(folding, 0) {
    for (const char* p : patterns) rules.push_back(nfa_.addPattern(p, 1));
    finished = nfa_.finishPattern();
    DFA_Machine dfa(&nfa_, &Compiled::onFinal, this);
    built = dfa.build();
    tablesOk = built ? dfa.makeDFATables(&tables_) : -1;
  }
  ~Compiled() { lb_freeLexerTables(&tables_); }
  struct Report {
    int rule;
    unsigned offset, length;
    bool operator==(const Report& o) const { return rule == o.rule && offset == o.offset && length == o.length; }
  };
  long run(const char* text, unsigned long start, std::vector<Report>* out, int allTokens = 0) {
    reports_.clear();
    long r = lb_runLexerTables(0, allTokens, &tables_, text, start, strlen(text), &Compiled::onReport, this, 0);
    *out = reports_;
    return r;
  }
  const _lb_lexer& tables() const { return tables_; }
  std::vector<int> rules;
  int finished = 0, built = 0, tablesOk = 0;
  std::vector<std::vector<int>> finals;

 private:
  static int onReport(int, int rule, unsigned offset, unsigned length, void* self, int) {
    static_cast<Compiled*>(self)->reports_.push_back({rule, offset, length});
    return 0;
  }
  static int onFinal(int, int* rules, int count, void* self) {
    static_cast<Compiled*>(self)->finals.emplace_back(rules + 1, rules + 1 + count);
    return 0;
  }
  NFA_Machine nfa_;
  _lb_lexer tables_{};
  std::vector<Report> reports_;
};

TEST(LexerRun, LongestMatchReportedWhilePassingAndAsToken) {
  Compiled c({"\"ab\"", "\"abc\""});
  ASSERT_EQ(c.tablesOk, 1);
  std::vector<Compiled::Report> r;
  EXPECT_EQ(c.run("abc", 0, &r), 0);
  std::vector<Compiled::Report> want{{4, 0, 2}, {5, 0, 3}};
  EXPECT_EQ(r, want);

  Compiled d({"\"ab\"", "\"abc\"", "\"abcd\""});
  d.run("abc", 0, &r);
  want = {{4, 0, 2}, {5, 0, 3}, {5, 0, 3}};
  EXPECT_EQ(r, want);
}

TEST(LexerRun, NoMatchEndAndNul) {
  Compiled c({"\"xyz\""});
  std::vector<Compiled::Report> r;
  EXPECT_EQ(c.run("abcabc", 0, &r), -1);
  EXPECT_EQ(c.run("abc", 3, &r), -1);
  const char withNul[] = {'\0', 'x', 'y', 'z', '\0'};
  EXPECT_EQ(lb_runLexerTables(0, 0, &c.tables(), withNul, 0, 4, nullptr, nullptr, 0), -1);
  // A text ending inside a longer match reports what ends before the end.
  Compiled e({"\"ab\"", "\"abcd\""});
  EXPECT_EQ(e.run("xabc", 0, &r), 1);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().rule, 4);
  EXPECT_EQ(r.back().length, 2u);
}

TEST(LexerRun, TrailingContextAndEndAnchor) {
  Compiled c({"ab/cd", "xy$"});
  std::vector<Compiled::Report> r;
  EXPECT_EQ(c.run("abcd", 0, &r), 0);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().length, 2u);     // only the head
  EXPECT_EQ(c.run("xyz", 0, &r), 0);  // '$' is checked by the caller, not here
}

TEST(LexerRun, FoldingMapsUpperToLower) {
  Compiled c({"\"quick\"", "[A-C]+"});
  EXPECT_EQ(c.tables().ec_table[(unsigned char)'Q'], c.tables().ec_table[(unsigned char)'q']);
  std::vector<Compiled::Report> r;
  EXPECT_EQ(c.run("the QUICK", 0, &r), 4);
  EXPECT_EQ(r.back().rule, 4);
  EXPECT_EQ(c.run("bAc", 0, &r), 0);
  EXPECT_EQ(r.back().length, 3u);
}

TEST(DfaMachine, BuiltinOnlyAndSharedAcceptingStates) {
  Compiled empty({});
  ASSERT_EQ(empty.tablesOk, 1);
  EXPECT_GE(empty.tables().totalStates, 4);
  std::vector<Compiled::Report> r;
  EXPECT_EQ(empty.run("abc", 0, &r), -1);

  Compiled same({"abc", "a(b)c"});
  bool both = false;
  for (const auto& f : same.finals)
    if (f.size() >= 2 && f[0] == 4 && f[1] == 5) both = true;
  EXPECT_TRUE(both);
}

// An automaton of one pattern, to be built under the given limits.
struct LimitedBuild {
  LimitedBuild(const char* pattern, const DFALimits& limits) : dfa(&nfa, nullptr, nullptr) {
    added = nfa.addPattern(pattern, 0) > 0 && nfa.finishPattern() == 1;
    dfa.setLimits(limits);
  }
  NFA_Machine nfa{0, 0};
  DFA_Machine dfa;
  bool added = false;
};

// A state bound fails the build, a table bound the tables; either way
// no table array is left behind.
TEST(DfaMachine, BoundsFailTheBuildOrTheTables) {
  DFALimits states, tables;
  states.maxStates = 500;
  tables.maxTableEntries = 100;
  struct Case {
    const char* pattern;
    DFALimits limits;
    int build;
    DFA_Machine::Status status;
  } cases[] = {
      {"(a|b)*a(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)", states, 0, DFA_Machine::kTooManyStates},
      {"(a|b)*a(a|b)(a|b)(a|b)(a|b)(a|b)", tables, 1, DFA_Machine::kTableTooLarge},
  };
  for (const Case& c : cases) {
    LimitedBuild b(c.pattern, c.limits);
    ASSERT_TRUE(b.added) << c.pattern;
    EXPECT_EQ(b.dfa.build(), c.build) << c.pattern;
    _lb_lexer t;
    EXPECT_EQ(b.dfa.makeDFATables(&t), -1) << c.pattern;
    EXPECT_EQ(b.dfa.status(), c.status) << c.pattern;
    EXPECT_EQ(t.pBaseTable, nullptr);
    EXPECT_EQ(t.pNxtTable, nullptr);
    EXPECT_EQ(t.pAcceptTable, nullptr);
  }
}

// Thousands of words: the automaton has far more states than the set index
// starts with. States are numbered in the order they are found, each
// accepting state is announced once, and every word is found as its rule.
TEST(DfaMachine, LargeWordSetKeepsNumberingAndFindsEveryWord) {
  std::vector<std::string> words;
  uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string w;
    for (int n = 5 + (int)((seed >> 16) % 5); n > 0; --n) {
      seed = seed * 1103515245u + 12345u;
      w += (char)('a' + (seed >> 16) % 16);
    }
    words.push_back(w);
  }
  NFA_Machine nfa(1, 0);
  std::vector<int> rules;
  for (const auto& w : words) rules.push_back(nfa.addPattern(("\"" + w + "\"").c_str(), 1));
  ASSERT_EQ(nfa.finishPattern(), 1);
  std::vector<int> announced;
  auto onFinal = [](int state, int*, int, void* seen) {
    static_cast<std::vector<int>*>(seen)->push_back(state);
    return 0;
  };
  DFA_Machine dfa(&nfa, onFinal, &announced);
  ASSERT_EQ(dfa.build(), 1);
  EXPECT_GT(dfa.stateCount(), 5000);
  ASSERT_FALSE(announced.empty());
  for (size_t i = 1; i < announced.size(); ++i) EXPECT_LT(announced[i - 1], announced[i]);
  _lb_lexer t{};
  ASSERT_EQ(dfa.makeDFATables(&t), 1);
  for (size_t i = 0; i < words.size(); i += 7) {
    std::string text = "  " + words[i] + "  ";
    std::vector<std::pair<int, unsigned>> seen;
    auto onReport = [](int, int rule, unsigned offset, unsigned length, void* out, int) {
      if (offset == 2) static_cast<std::vector<std::pair<int, unsigned>>*>(out)->emplace_back(rule, length);
      return 0;
    };
    for (unsigned long p = 0; p < text.size();) {
      long f = lb_runLexerTables(0, 0, &t, text.c_str(), p, text.size(), onReport, &seen, 0);
      if (f < 0) break;
      p = (unsigned long)f + 1;
    }
    bool found = false;
    for (const auto& r : seen)
      if (r.second == words[i].size() && (r.first == rules[i] || words[std::max(0, r.first - 4)] == words[i]))
        found = true;
    EXPECT_TRUE(found) << words[i];
  }
  lb_freeLexerTables(&t);
  // The rows were handed over: a second call has nothing to write.
  EXPECT_EQ(dfa.makeDFATables(&t), -1);
  EXPECT_EQ(t.pNxtTable, nullptr);
}


// A counted repetition past 1000 fails the pattern with its reason (each
// count is a copy; optional copies make the compile work grow with the
// square of the count); up to 1000 it compiles.
TEST(NfaMachine, ACountedRepetitionPastTheBoundFailsWithItsReason) {
  const struct {
    const char* pattern;
    bool compiles;
  } cases[] = {
      {"a.c33?{2,3333}", false}, {"a{1001}", false}, {"a{1001,}", false}, {"(ab){2,1001}", false},
      {"a{1000}", true},         {"a{2,1000}", true}, {"a{1000,}", true}, {"x{0,1000}y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    NFA_Machine nfa(0, 0);
    EXPECT_EQ(nfa.addPattern(c.pattern, 0) > 0, c.compiles);
    EXPECT_EQ(nfa.finishPattern() == 1, c.compiles);
    if (!c.compiles) {
      EXPECT_EQ("iteration value too large (at most 1000)", nfa.firstError());
    }
  }
}

// Nested counted repetitions within the count bound still make a quadratic
// subset construction: the build stops once its work passes the bound,
// within one state's share of it, and says why.
TEST(DfaMachine, TheWorkBoundStopsAQuadraticBuild) {
  DFALimits limits;
  limits.maxWork = 2000000;
  LimitedBuild nested("a.c3(3?){2,60}{1,60}", limits);
  ASSERT_TRUE(nested.added);
  EXPECT_EQ(nested.dfa.build(), 0);
  EXPECT_EQ(nested.dfa.status(), DFA_Machine::kTooMuchWork);
  EXPECT_GT(nested.dfa.workDone(), limits.maxWork);
  EXPECT_LE(nested.dfa.workDone(), limits.maxWork + 256LL * nested.nfa.stateCount());
  _lb_lexer t;
  EXPECT_EQ(nested.dfa.makeDFATables(&t), -1);

  // An ordinary pattern stays far below the bound.
  LimitedBuild plain("(a|b)*abb[0-9]{4}", limits);
  ASSERT_TRUE(plain.added);
  EXPECT_EQ(plain.dfa.build(), 1);
  EXPECT_LT(plain.dfa.workDone(), 10000);
}

TEST(NfaMachine, StateCapFailsThePattern) {
  NFA_Machine nfa(0, 0);
  nfa.setStateLimit(200);
  EXPECT_EQ(nfa.addPattern("a{1000}", 0), 0);
  EXPECT_EQ(nfa.addPattern("a{100000,200000}", 0), 0);
}

}  // namespace

// Tests of the one-pass run over every start position against the plain run
// start by start: the same reports (of consecutive reports of one start with
// the same rule, the last), the same first offset, and in a scan section the
// same recorded matches, on random pattern sets and texts and on long lines
// with ".*" and ".WILD." patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kvaslex/byte_skip.h"
#include "kvaslex/dfa_machine.h"
#include "kvaslex/literal_reports.h"
#include "kvaslex/nfa_machine.h"
#include "kvaslex/prefix_window.h"
#include "kvaslex/start_finder.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/exp_eval.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/regexpr_mgr.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"
#include "content_filter_engine.h"
#include "../../lb_helpr/expr/scan_section_reference.h"
#include "../src/loop_skips.h"

namespace {

struct Report {
  int state, rule;
  unsigned offset, length;
  bool operator==(const Report& o) const {
    return std::tie(state, rule, offset, length) == std::tie(o.state, o.rule, o.offset, o.length);
  }
};

std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{state " << r.state << " rule " << r.rule << " at " << r.offset << " len " << r.length << "}";
}

// Keyword patterns of the strings, the first atLineStarts of them only at
// line starts.
std::vector<std::string> QuotedPatterns(const std::vector<std::string>& words, size_t atLineStarts) {
  std::vector<std::string> patterns;
  for (size_t i = 0; i < words.size(); ++i) patterns.push_back((i < atLineStarts ? "^\"" : "\"") + words[i] + "\"");
  return patterns;
}

int collect(int state, int rule, unsigned offset, unsigned length, void* out, int) {
  static_cast<std::vector<Report>*>(out)->push_back({state, rule, offset, length});
  return 0;
}

// What a recorder that keeps the last of consecutive same-rule reports of
// one start sees.
std::vector<Report> folded(const std::vector<Report>& in) {
  std::vector<Report> out;
  for (const Report& r : in) {
    if (!out.empty() && out.back().rule == r.rule && out.back().offset == r.offset)
      out.back() = r;
    else
      out.push_back(r);
  }
  return out;
}

class Tables {
 public:
  explicit Tables(const std::vector<std::string>& patterns, int folding = 1) : nfa_(folding, 0) {
    for (const std::string& p : patterns)
      if (nfa_.addPattern(p.c_str(), 1) < 1) return;
    if (nfa_.finishPattern() != 1) return;
    DFA_Machine dfa(&nfa_, &Tables::onFinal, this);
    ok_ = dfa.build() == 1 && dfa.makeDFATables(&tables_) == 1;
    if (ok_) finder_.reset(StartFinder::build(nfa_, tables_.ec_table, 4, nfa_.ruleCount() - 2));
    if (finder_) literal_ = finder_->useLiteralReports(&tables_);
    if (ok_) window_.reset(PrefixWindow::build(&tables_, 4, nfa_.ruleCount() - 2, finder_.get()));
  }
  ~Tables() { lb_freeLexerTables(&tables_); }
  // The window the finder's scan takes its candidates from, made alike
  // (for sets that are no keyword list).
  const PrefixWindow* window() const { return finder_ && finder_->hasPrefixWindow() ? window_.get() : nullptr; }
  bool ok() const { return ok_; }

  long startByStart(const std::string& text, std::vector<Report>* out) const {
    out->clear();
    long first = -1;
    unsigned long p = 0, n = text.size();
    while (p < n) {
      long f = lb_runLexerTables(0, 0, &tables_, text.data(), p, n, collect, out, 0);
      if (f < 0) break;
      if (first < 0) first = f;
      p = (unsigned long)f + 1;
    }
    return first;
  }
  long onePass(const std::string& text, std::vector<Report>* out, unsigned budget = kLbDirectRunBudget) const {
    out->clear();
    return lb_runLexerAllStartsEx(&tables_, text.data(), 0, text.size(), collect, out, 0, budget);
  }

  // The run over the starts the finder gives, with the finder's limits.
  long someStarts(const std::string& text, std::vector<Report>* out,
                  const StartFinder::Limits& limits = StartFinder::Limits(),
                  size_t laneRowBytes = kLbLaneRowBytes) const {
    out->clear();
    if (!finder_) return -2;
    finder_->setLimits(limits);
    std::vector<uint32_t> starts;
    uint32_t allBelow = 0;
    finder_->find(reinterpret_cast<const unsigned char*>(text.data()), (uint32_t)text.size(), true, &starts, &allBelow);
    // Each start once, ascending (a start twice would be reported twice).
    for (size_t i = 1; i < starts.size(); ++i)
      if (starts[i - 1] >= starts[i]) {
        ADD_FAILURE() << "starts not ascending at " << starts[i];
        break;
      }
    return lb_runLexerSomeStarts(&tables_, text.data(), 0, text.size(), starts.data(), starts.size(), allBelow, collect,
                                 out, 0, kLbDirectRunBudget, laneRowBytes);
  }
  const StartFinder* finder() const { return finder_.get(); }
  // The automaton accepts a finite set of strings: the finder's scan looks
  // the reports up by class string.
  bool literal() const { return literal_; }

  // The finder's own scan (reports looked up, or a run per start found),
  // with the finder's limits.
  long scan(const std::string& text, std::vector<Report>* out,
            const StartFinder::Limits& limits = StartFinder::Limits()) const {
    out->clear();
    if (!finder_) return -2;
    finder_->setLimits(limits);
    return finder_->scan(&tables_, text.data(), (uint32_t)text.size(), collect, out, 0);
  }
  const _lb_lexer& tables() const { return tables_; }

  // The rows the runs read: flat rows of entryBytes (2 or 4; 0 none) beside
  // the chains, and the chains dropped after. False when that cannot be
  // made (the chains are gone, or the rows do not fit the width).
  bool setRows(int entryBytes, bool dropChains) {
    if (!tables_.pBaseTable) return false;
    lb_freeFlatRows(&tables_);
    if (entryBytes) {
      lb_computeFlatRows(&tables_, entryBytes);
      if (lb_flatRowBytes(&tables_) == 0) return false;
    }
    if (dropChains && lb_dropChainTables(&tables_) != 1) return false;
    // The keyword-list table made again from these tables.
    if (finder_) literal_ = finder_->useLiteralReports(&tables_);
    return true;
  }
  // The chains in 16 bits instead of the int ones (no flat rows beside).
  bool narrowChains() {
    lb_freeFlatRows(&tables_);
    if (lb_narrowChainTables(&tables_) != 1) return false;
    if (finder_) literal_ = finder_->useLiteralReports(&tables_);
    return true;
  }

  // The reports a recorder keeps: those of a state that accepts a pattern.
  std::vector<Report> kept(const std::vector<Report>& in) const {
    std::vector<Report> out;
    for (const Report& r : in)
      if (patternStates_.count(r.state)) out.push_back(r);
    return out;
  }

 private:
  static int onFinal(int state, int* rules, int count, void* self) {
    Tables* t = static_cast<Tables*>(self);
    for (int i = 1; i <= count; ++i)
      if (rules[i] >= 4 && rules[i] <= t->nfa_.ruleCount() - 2) t->patternStates_.insert(state);
    return 0;
  }

  NFA_Machine nfa_;
  _lb_lexer tables_{};
  bool ok_ = false;
  std::unique_ptr<StartFinder> finder_;
  std::unique_ptr<PrefixWindow> window_;
  bool literal_ = false;
  std::set<int> patternStates_;
};

// Budgets: all starts together from the first byte, switching between the
// two ways every few bytes, and the default.
void expectSameRun(const Tables& t, const std::string& text, const std::string& what) {
  std::vector<Report> plain, pass;
  long a = t.startByStart(text, &plain);
  for (unsigned budget : {0u, 3u, kLbDirectRunBudget}) {
    long b = t.onePass(text, &pass, budget);
    EXPECT_EQ(a, b) << what << " budget " << budget;
    EXPECT_EQ(folded(plain), folded(pass)) << what << " budget " << budget;
  }
  // The prefix window's candidates hold every start the backward pass
  // finds (a text with a NUL byte is the token loop's; a long one that
  // keeps the window looking at most bytes goes to the backward pass).
  if (t.window()) {
    std::vector<uint32_t> candidates, starts;
    uint32_t allBelow = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (t.window()->candidates(bytes, (uint32_t)text.size(), &candidates)) {
      t.finder()->find(bytes, (uint32_t)text.size(), true, &starts, &allBelow);
      EXPECT_EQ(0u, allBelow) << what;
      EXPECT_TRUE(std::includes(candidates.begin(), candidates.end(), starts.begin(), starts.end())) << what;
    } else {
      EXPECT_TRUE(text.find('\0') != std::string::npos || text.size() > PrefixWindow::kFreeLooks) << what;
    }
  }
  // Only the starts the finder gives: the same reports a recorder keeps,
  // with the cache roomy and with one so small that it restarts all the
  // time and gives up.
  StartFinder::Limits roomy, tiny, chains, farApart;
  tiny.cacheBytes = 1;
  tiny.maxRestarts = 2;
  for (const StartFinder::Limits& limits : {roomy, tiny}) {
    // The runs of the starts side by side whatever the rows' size, and one
    // after another: the same reports.
    for (size_t laneRowBytes : {(size_t)0, SIZE_MAX}) {
      t.someStarts(text, &pass, limits, laneRowBytes);
      EXPECT_EQ(t.kept(folded(plain)), t.kept(folded(pass)))
          << what << " cache " << limits.cacheBytes << " lanes from " << laneRowBytes;
    }
    t.someStarts(text, &pass, limits);
    EXPECT_EQ(t.kept(folded(plain)), t.kept(folded(pass))) << what << " cache " << limits.cacheBytes;
    // The same through the finder's scan (reports looked up when the
    // set is finite and the pass found every start), with a keyword
    // list's starts from the forward window and from the backward pass,
    // the lookup reading its filter start by start and in batches; other
    // sets take the prefix window's candidates however dense they are.
    for (bool forward : {true, false})
      for (LiteralReports::Lookup lookup : {LiteralReports::Lookup::kPerStart, LiteralReports::Lookup::kBatched}) {
        StartFinder::Limits scanLimits = limits;
        scanLimits.forwardWindow = forward;
        scanLimits.bytesPerCandidate = 0;
        scanLimits.lookup = lookup;
        const long first = t.scan(text, &pass, scanLimits);
        const std::string how = std::string(forward ? ", forward window" : ", backward pass") +
                                (lookup == LiteralReports::Lookup::kBatched ? ", batched" : ", per start");
        EXPECT_EQ(t.kept(folded(plain)), t.kept(folded(pass))) << what << " scan, cache " << limits.cacheBytes << how;
        if (t.literal() && t.kept(plain) == plain) {
          EXPECT_EQ(a, first) << what << how;
        }
      }
  }
  // Chains on every stretch, mended within a few bytes or not at all; the
  // second pass of each finds every row made (the chains run only on rows
  // already made).
  // Without the stretches run four at a time, which would otherwise take
  // most texts before the chains see them.
  chains.chainMin = 2;
  chains.convergeBytes = 3;
  chains.segments = false;
  farApart.chainMin = 2;
  farApart.convergeBytes = 0;
  farApart.segments = false;
  for (const StartFinder::Limits& limits : {chains, farApart})
    for (int pass2 = 0; pass2 < 2; ++pass2) {
      t.someStarts(text, &pass, limits);
      EXPECT_EQ(t.kept(folded(plain)), t.kept(folded(pass)))
          << what << " chains, mended within " << limits.convergeBytes;
    }
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string randomPattern(std::mt19937& rng, int depth = 0) {
  static const char* const atoms[] = {"a", "b", "c", "[ab]", "[^a]", ".", "\" \"", "\\n"};
  std::uniform_int_distribution<int> pick(0, 9);
  std::string out;
  int parts = 1 + (int)(rng() % 3);
  for (int i = 0; i < parts; ++i) {
    int k = pick(rng);
    std::string atom = (k == 9 && depth < 2)
                           ? "(" + randomPattern(rng, depth + 1) + "|" + randomPattern(rng, depth + 1) + ")"
                           : atoms[rng() % 8];
    switch (rng() % 6) {
      case 0:
        atom += "*";
        break;
      case 1:
        atom += "+";
        break;
      case 2:
        atom += "?";
        break;
      default:
        break;
    }
    out += atom;
  }
  return out;
}

std::string randomText(std::mt19937& rng, size_t length) {
  static const char alphabet[] = {'a', 'b', 'c', 'a', 'b', ' ', '\n', 'A', 'x'};
  std::string text;
  for (size_t i = 0; i < length; ++i) text += alphabet[rng() % sizeof alphabet];
  if (rng() % 8 == 0) text[rng() % length] = '\0';
  return text;
}

TEST(AllStartsRun, RandomPatternSetsMatchTheRunStartByStart) {
  std::mt19937 rng(4242);
  int compiled = 0, windows = 0;
  for (int round = 0; round < 600; ++round) {
    std::vector<std::string> patterns;
    int count = 1 + (int)(rng() % 4);
    for (int i = 0; i < count; ++i) {
      std::string p = randomPattern(rng);
      switch (rng() % 10) {
        case 0:
          p = "^" + p;
          break;
        case 1:
          p += "$";
          break;
        case 2:
          p += "/" + randomPattern(rng);
          break;
        case 3:
          p += ".*" + randomPattern(rng);
          break;
        default:
          break;
      }
      patterns.push_back(p);
    }
    Tables t(patterns, (int)(rng() % 2));
    if (!t.ok()) continue;
    ++compiled;
    windows += t.window() ? 1 : 0;
    std::string what;
    for (const auto& p : patterns) what += p + "  ";
    for (int k = 0; k < 4; ++k) expectSameRun(t, randomText(rng, 1 + rng() % 60), what);
    if (HasFailure()) return;
  }
  EXPECT_GT(compiled, 400);
  EXPECT_GT(windows, compiled / 4);
}

// Pattern sets at the edges of the prefix window (sets that are no keyword
// list): heads shorter and longer than the window, line starts, a head
// that begins with a line feed (the token loop steps over the '\n' of a
// "\r\n"), trailing context, matches at the text's ends, a NUL byte, and a
// set that matches the empty string (no window); phrases and ".*" gaps
// whose later bytes the window tests in blocks (heads of three and four
// letters, a later byte that begins no pattern), and more starts in a row
// than the runs made ahead of their starts. Each text alone, twice with
// blocks of spaces between, so that the window's 64-byte search runs, and
// after spaces that put its start on each place around a block's end.
TEST(PrefixWindow, CandidatesAtTheEdgesRunAsStartByStart) {
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> texts;
    bool window;
  } cases[] = {
      {{"a+", "bc+", "cab*"}, {"a", "bc", "xcab", "cabbbb", "b", "ca"}, true},
      {{"\"abcde\".*\"x\"", "abcdf+"}, {"abcdex", "abcd", "abcdf", "zabcdeyyx\nx", "abcdeabcdex"}, true},
      {{"^ab+", "b+$"}, {"ab", "xab\nabb", "\nab", "bb\nb", "abab"}, true},
      {{"\\nab+"}, {"x\r\nab", "\r\nabb", "\nab", "\r\r\nab", "\n\nab\r", repeated("\r\nab\r\r\nabb", 24)}, true},
      {{"\"abab\"\" \"+\"ba\"", "\"baab\"\" \"+\"ab\"", "\"bbba\"\" \"+\"aa\"\" \"+\"b\""},
       {"abab  ba", "baab ab", "ababab ba", "aba ba", "bbba aa  b", "bbba aa", repeated("abab ba ", 40)},
       true},
      {{"\"aba\".*\"b\"", "\"bab\".*\"a\""},
       {"abaxxb", "babxa", "aba", "ababab", "xab\nb", repeated("abxba ", 40)},
       true},
      {{"ab1c+", "b2+", "1b+", "2a+"}, {"ab1c", "ab1", "xab1cb2", "b2", "1bb", repeated("ab1c b2 ", 30)}, true},
      {{"a*", "bc+"}, {"a", "bc", "xbcc"}, false},
  };
  for (const Case& c : cases) {
    Tables t(c.patterns);
    ASSERT_TRUE(t.ok()) << c.patterns[0];
    EXPECT_EQ(c.window, t.window() != nullptr) << c.patterns[0];
    for (const std::string& alone : c.texts) {
      for (int form = 0; form < 3; ++form) {
        std::string text = alone;
        if (form > 0) text += std::string(1, form == 1 ? '\n' : '\0') + std::string(100, ' ') + alone;
        expectSameRun(t, text, c.patterns[0] + " / " + text);
      }
      for (size_t spaces = 58; spaces <= 66; ++spaces)
        expectSameRun(t, std::string(spaces, ' ') + alone + std::string(70, ' ') + alone,
                      c.patterns[0] + " / " + std::to_string(spaces) + " spaces, " + alone);
    }
  }
}

// Texts long enough for the start finder's own switch to chains (after a
// run of bytes with nothing to skip) and for several chains per stretch
// with the default limits; letters only, or letters with a byte that
// starts nothing, so that skips and chains take turns.
TEST(AllStartsRun, LongRandomTextsWithTheFinderDefaults) {
  {
    // A keyword far longer than a byte or two, in every stretch and
    // across every boundary between chains.
    std::string keyword, text;
    for (int i = 0; i < 10; ++i) keyword += "abc";
    Tables t({"\"" + keyword + "\""});
    ASSERT_TRUE(t.ok());
    for (int i = 0; i < 1400; ++i) text += "abc";
    std::vector<Report> plain, pass;
    t.startByStart(text, &plain);
    for (int warm = 0; warm < 2; ++warm) t.someStarts(text, &pass);
    EXPECT_EQ(t.kept(folded(plain)), t.kept(folded(pass)));
  }
  std::mt19937 rng(9191);
  for (int round = 0; round < 24; ++round) {
    std::vector<std::string> patterns;
    for (int i = 1 + (int)(rng() % 3); i > 0; --i) patterns.push_back(randomPattern(rng));
    Tables t(patterns, (int)(rng() % 2));
    if (!t.ok()) continue;
    std::string what;
    for (const auto& p : patterns) what += p + "  ";
    static const char letters[] = "abcabcx";
    std::string text;
    const bool withSpaces = rng() % 2 != 0;
    while (text.size() < 3000) {
      text += letters[rng() % 7];
      if (rng() % 200 == 0) text += '\n';  // keeps the start-by-start reference short
      if (withSpaces && rng() % 300 == 0) text += std::string(40, ' ');
    }
    expectSameRun(t, text, what);
    // Once more with every row made: the chains run on rows made already.
    std::vector<Report> plain, pass;
    t.startByStart(text, &plain);
    for (int warm = 0; warm < 2; ++warm) t.someStarts(text, &pass);
    EXPECT_EQ(t.kept(folded(plain)), t.kept(folded(pass))) << what << " warm";
    if (HasFailure()) return;
  }
}

// Keyword lists (finite sets: the reports are looked up by class string):
// keywords that are prefixes, suffixes or overlaps of each other, multi-byte
// letters, case folding on and off, line starts and ends, and a few sets
// mixed with a pattern that is not a keyword (no lookup table then, or a
// finite one).
std::string randomKeyword(std::mt19937& rng, const std::vector<std::string>& before) {
  static const char* const letters[] = {"a", "b", "c", "A", "\xc3\xa9", "\xd0\xb4", "\xd0\x94", " "};
  if (!before.empty() && rng() % 3 == 0) {
    // A prefix, a suffix or an extension of an earlier keyword.
    const std::string& w = before[rng() % before.size()];
    switch (rng() % 3) {
      case 0:
        return w.substr(0, 1 + rng() % w.size());
      case 1:
        return w.substr(rng() % w.size());
      default:
        return w + letters[rng() % 4];
    }
  }
  std::string w;
  for (int i = 1 + (int)(rng() % 5); i > 0; --i) w += letters[rng() % 8];
  return w;
}

TEST(LiteralReports, RandomKeywordListsReportAsStartByStart) {
  std::mt19937 rng(1717);
  static const char* const others[] = {"(ab|b)c", "a[bc]", "ab*", "b$", "^ca", "c/a"};
  static const char* const textLetters[] = {"a", "b", "c", "A", "\xc3\xa9", "\xd0\xb4", "\xd0\x94", " ", "\n", "x"};
  int literal = 0, windows = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> words, patterns;
    for (int i = 1 + (int)(rng() % 6); i > 0; --i) words.push_back(randomKeyword(rng, words));
    for (const std::string& w : words) patterns.push_back("\"" + w + "\"");
    const bool mixed = rng() % 5 == 0;
    if (mixed) patterns.push_back(others[rng() % 6]);
    Tables t(patterns, (int)(rng() % 2));
    if (!t.ok()) continue;
    if (!mixed) {
      EXPECT_TRUE(t.literal()) << patterns[0];
    }
    literal += t.literal() ? 1 : 0;
    windows += t.finder() && t.finder()->hasForwardWindow() ? 1 : 0;
    std::string what;
    for (const auto& p : patterns) what += p + "  ";
    for (int k = 0; k < 4; ++k) {
      std::string text;
      for (int i = (int)(rng() % 40); i > 0; --i) {
        text += textLetters[rng() % 10];
        if (rng() % 4 == 0) text += words[rng() % words.size()];
      }
      if (text.empty()) text = words[0];
      expectSameRun(t, text, what);
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(literal, 200);
  EXPECT_GT(windows, literal / 4) << literal;
}

// Lists large enough that many strings share a filter line (a start's
// probes past its first few classes all go to the line picked there), with
// strings of one to nine letters over four, so that many strings go on from
// the same first classes and the shared length differs from list to list,
// and texts of a few hundred starts (more than one batch of fetched lines),
// every other list with a keyword only at line starts.
TEST(LiteralReports, CrowdedFilterLinesReportAsStartByStart) {
  std::mt19937 rng(4242);
  static const char letters[] = {'a', 'b', 'c', 'd'};
  for (int round = 0; round < 12; ++round) {
    const size_t minLength = 1 + round % 4;
    std::set<std::string> distinct;
    while (distinct.size() < 300) {
      std::string w;
      for (size_t i = minLength + rng() % (10 - minLength); i > 0; --i) w += letters[rng() % 4];
      distinct.insert(w);
    }
    std::vector<std::string> patterns;
    for (const std::string& w : distinct) patterns.push_back("\"" + w + "\"");
    if (round % 2) patterns.push_back("^\"" + *distinct.begin() + "\"");
    Tables t(patterns, round % 3 == 0 ? 1 : 0);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.literal()) << "round " << round;
    std::string text;
    while (text.size() < 600) {
      text += letters[rng() % 4];
      if (rng() % 9 == 0) text += rng() % 2 ? ' ' : '\n';
      if (rng() % 7 == 0) text += *std::next(distinct.begin(), (long)(rng() % distinct.size()));
    }
    expectSameRun(t, text, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// Every report of a keyword-list table run from every position of text:
// state, rule, start and length.
using SeenReports = std::vector<std::array<uint32_t, 4>>;
long runFromEveryPosition(const LiteralReports& table, const std::string& text, bool confirm,
                          LiteralReports::Lookup lookup, SeenReports* out) {
  std::vector<uint32_t> starts(text.size());
  for (uint32_t i = 0; i < starts.size(); ++i) starts[i] = i;
  auto collectAll = [](int state, int rule, uint32_t start, uint32_t length, void* context, int) {
    static_cast<SeenReports*>(context)->push_back({(uint32_t)state, (uint32_t)rule, start, length});
    return 0;
  };
  out->clear();
  return table.run(text.data(), (uint32_t)text.size(), starts.data(), starts.size(), collectAll, out, 0, confirm,
                   lookup);
}

// The table keeps each string's state and rule in 16 bits where every
// number of the automaton fits and in 32 bits otherwise: a table made wide
// on purpose reports what the narrow one does, from every position, start
// by start and in batches, handing out all or only what is confirmed, with
// line starts that differ and strings of one class to nine.
TEST(LiteralReports, WideAndNarrowNumbersReportAlike) {
  std::mt19937 rng(5151);
  static const char letters[] = {'a', 'b', 'c', 'd'};
  std::set<std::string> distinct;
  while (distinct.size() < 200) {
    std::string w;
    for (size_t i = 1 + rng() % 9; i > 0; --i) w += letters[rng() % 4];
    distinct.insert(w);
  }
  std::vector<std::string> patterns;
  for (const std::string& w : distinct) patterns.push_back("\"" + w + "\"");
  patterns.push_back("^\"" + *distinct.rbegin() + "\"");
  Tables t(patterns, 0);
  ASSERT_TRUE(t.ok());
  std::unique_ptr<LiteralReports> narrow(LiteralReports::build(&t.tables()));
  std::unique_ptr<LiteralReports> wide(LiteralReports::build(&t.tables(), 0));
  ASSERT_TRUE(narrow && wide);
  EXPECT_EQ(narrow->strings(), wide->strings());
  EXPECT_LT(narrow->memoryBytes(), wide->memoryBytes());
  std::string text;
  while (text.size() < 700) {
    text += letters[rng() % 4];
    if (rng() % 9 == 0) text += rng() % 2 ? ' ' : '\n';
    if (rng() % 5 == 0) text += *std::next(distinct.begin(), (long)(rng() % distinct.size()));
  }
  for (bool confirm : {false, true})
    for (LiteralReports::Lookup lookup : {LiteralReports::Lookup::kPerStart, LiteralReports::Lookup::kBatched}) {
      SeenReports fromNarrow, fromWide;
      const long a = runFromEveryPosition(*narrow, text, confirm, lookup, &fromNarrow);
      const long b = runFromEveryPosition(*wide, text, confirm, lookup, &fromWide);
      EXPECT_EQ(a, b) << confirm;
      EXPECT_GT(fromNarrow.size(), text.size() / 2);
      EXPECT_EQ(fromNarrow, fromWide) << (confirm ? "confirm" : "all")
                                      << (lookup == LiteralReports::Lookup::kBatched ? ", batched" : ", per start");
    }
}

// Keyword lists whose strings go into records keyed by their first classes
// (and two that they do not suit: strings that share too long a beginning,
// strings longer than a record holds): the records report what the filter
// walked class by class reports, from every position, start
// by start and in batches, handing out all or only what is confirmed, in 16
// and 32 bits, on texts of the keywords in either case, beside short
// keywords, line starts, "\r\n" and a text that ends inside a keyword.
TEST(LiteralReports, RecordsReportAsTheFilterWalk) {
  std::mt19937 rng(6161);
  using kwtest::utf8Letters;
  const std::vector<std::string> latin = utf8Letters('a', 16), kana = utf8Letters(0x3041, 32),
                                 cyrillic = utf8Letters(0x430, 16);
  auto words = [&](const std::vector<std::string>& alphabet, size_t count, unsigned minLetters, unsigned maxLetters,
                   const std::string& beginning = "") {
    std::set<std::string> out;
    while (out.size() < count) {
      std::string w = beginning;
      for (unsigned k = minLetters + (unsigned)(rng() % (maxLetters - minLetters + 1)); k > 0; --k)
        w += alphabet[rng() % alphabet.size()];
      out.insert(w);
    }
    return std::vector<std::string>(out.begin(), out.end());
  };
  struct Case {
    std::string what;
    const std::vector<std::string>* alphabet;  // of the words and the letters between them
    std::vector<std::string> words;
    size_t atLineStarts;  // of the words, the first that match at line starts only
    unsigned keyLength;
  };
  std::vector<Case> cases = {
      {"dictionary words", &latin, words(latin, 300, 5, 9), 0, 5},
      {"a few short words beside them", &latin, words(latin, 300, 5, 9), 0, 5},
      {"keywords at line starts", &latin, words(latin, 200, 5, 9), 50, 5},
      {"kana of three bytes", &kana, words(kana, 300, 2, 4), 0, 6},
      {"Cyrillic of two bytes", &cyrillic, words(cyrillic, 300, 4, 8), 0, 8},
      {"one long shared beginning", &latin, words(latin, 40, 1, 3, "abcdefgh"), 0, 0},
      {"keywords longer than a record", &latin, words(latin, 30, 50, 70), 0, 0},
  };
  for (const std::string& w : words(latin, 12, 2, 3)) cases[1].words.push_back(w);
  for (const Case& c : cases) {
    Tables t(QuotedPatterns(c.words, c.atLineStarts));
    ASSERT_TRUE(t.ok()) << c.what;
    ASSERT_TRUE(t.literal()) << c.what;
    std::unique_ptr<LiteralReports> keyed(LiteralReports::build(&t.tables()));
    std::unique_ptr<LiteralReports> wide(LiteralReports::build(&t.tables(), 0));
    std::unique_ptr<LiteralReports> walked(LiteralReports::build(&t.tables(), LiteralReports::kNarrowBelow, false));
    ASSERT_TRUE(keyed && wide && walked) << c.what;
    EXPECT_EQ(c.keyLength, keyed->keyLength()) << c.what;
    EXPECT_EQ(c.keyLength, wide->keyLength()) << c.what;
    EXPECT_EQ(0u, walked->keyLength()) << c.what;
    EXPECT_EQ(walked->strings(), keyed->strings()) << c.what;
    for (int round = 0; round < 3; ++round) {
      std::string text = c.words[0];  // at the text's start, which is a line start
      while (text.size() < 1500) {
        const unsigned r = rng() % 8;
        const std::string& w = c.words[rng() % c.words.size()];
        if (r < 3) {
          text += w;
        } else if (r == 3) {
          // Upper case: ASCII, and Cyrillic (its second byte 0x20 lower).
          for (size_t i = 0; i < w.size(); ++i) {
            const unsigned char ch = (unsigned char)w[i];
            const bool cyrillicLower = i > 0 && (unsigned char)w[i - 1] == 0xD0 && ch >= 0xB0 && ch <= 0xBF;
            text += (char)(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : cyrillicLower ? ch - 0x20 : ch);
          }
        } else if (r == 4) {
          text += rng() % 2 ? "\n" : "\r\n";
        } else {
          text += (*c.alphabet)[rng() % c.alphabet->size()];
        }
        if (rng() % 3 == 0) text += ' ';
      }
      // The last keyword cut short: the text ends before its key's strings do.
      const std::string& last = c.words[rng() % c.words.size()];
      text += last.substr(0, last.size() - 1 - rng() % 3);
      for (bool confirm : {false, true})
        for (LiteralReports::Lookup lookup : {LiteralReports::Lookup::kPerStart, LiteralReports::Lookup::kBatched}) {
          const std::string how = c.what + (confirm ? ", confirm" : ", all") +
                                  (lookup == LiteralReports::Lookup::kBatched ? ", batched" : ", per start");
          SeenReports fromWalk;
          const long a = runFromEveryPosition(*walked, text, confirm, lookup, &fromWalk);
          EXPECT_GT(fromWalk.size(), text.size() / 100) << how;
          for (const LiteralReports* table : {keyed.get(), wide.get()}) {
            SeenReports fromTable;
            const long b = runFromEveryPosition(*table, text, confirm, lookup, &fromTable);
            EXPECT_EQ(a, b) << how;
            EXPECT_EQ(fromWalk, fromTable) << how << (table == wide.get() ? ", 32 bits" : ", 16 bits");
          }
        }
      expectSameRun(t, text, c.what + " round " + std::to_string(round));
      if (HasFailure()) return;
    }
  }
}

// What a plain match finds from every position of text: for each
// position, every keyword (rule 4 on, in the order given) whose bytes
// follow there with ASCII letters in either case, the keywords of the
// first atLineStarts rules only at a line start; shorter first.
SeenReports plainMatches(const std::vector<std::string>& words, size_t atLineStarts, const std::string& text) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c; };
  SeenReports out;
  for (size_t p = 0; p < text.size(); ++p) {
    std::vector<std::pair<size_t, uint32_t>> found;  // length, rule
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w.size() > text.size() - p || (i < atLineStarts && p > 0 && text[p - 1] != '\n')) continue;
      size_t k = 0;
      while (k < w.size() && fold((unsigned char)text[p + k]) == fold((unsigned char)w[k])) ++k;
      if (k == w.size()) found.emplace_back(w.size(), (uint32_t)(4 + i));
    }
    std::sort(found.begin(), found.end());
    for (const auto& f : found) out.push_back({0, f.second, (uint32_t)p, (uint32_t)f.first});
  }
  return out;
}

// Keyword lists kept in records, among them ones whose records crowd the
// table (many strings under one key, long runs of taken records): run from
// every position, start by start and in batches, in 16 and 32 bits, the
// records report what a plain match finds, keyword hits at the text's first
// and last byte, overlapping ones, and none of a keyword longer than the
// text.
TEST(LiteralReports, CrowdedRecordsReportWhatAPlainMatchFinds) {
  std::mt19937 rng(7373);
  using kwtest::utf8Letters;
  const std::vector<std::string> latin = utf8Letters('a', 16), kana = utf8Letters(0x3041, 32);
  // count distinct words of minLetters to maxLetters letters, each after one
  // of the beginnings (none: the empty one).
  auto words = [&](const std::vector<std::string>& letters, size_t count, unsigned minLetters, unsigned maxLetters,
                   const std::vector<std::string>& beginnings = {""}) {
    std::set<std::string> out;
    while (out.size() < count) {
      std::string w = beginnings[rng() % beginnings.size()];
      for (unsigned k = minLetters + (unsigned)(rng() % (maxLetters - minLetters + 1)); k > 0; --k)
        w += letters[rng() % letters.size()];
      out.insert(w);
    }
    std::vector<std::string> list(out.begin(), out.end());
    std::shuffle(list.begin(), list.end(), rng);
    return list;
  };
  // Forty keys of five letters, each with up to sixteen strings after it
  // (as many as a key may have).
  std::vector<std::string> keys;
  for (const std::string& k : words(latin, 40, 5, 5)) keys.push_back(k);
  struct Case {
    std::string what;
    const std::vector<std::string>* letters;
    std::vector<std::string> words;
    size_t atLineStarts;
  };
  const std::vector<Case> cases = {
      {"sixteen strings under each key", &latin, words(latin, 600, 0, 3, keys), 0},
      {"three thousand dictionary words", &latin, words(latin, 3000, 5, 9), 0},
      {"keywords at line starts under shared keys", &latin, words(latin, 300, 0, 3, keys), 100},
      {"kana of three bytes", &kana, words(kana, 1000, 2, 4), 0},
  };
  for (const Case& c : cases) {
    Tables t(QuotedPatterns(c.words, c.atLineStarts));
    ASSERT_TRUE(t.ok()) << c.what;
    std::unique_ptr<LiteralReports> narrow(LiteralReports::build(&t.tables()));
    std::unique_ptr<LiteralReports> wide(LiteralReports::build(&t.tables(), 0));
    ASSERT_TRUE(narrow && wide) << c.what;
    ASSERT_NE(0u, narrow->keyLength()) << c.what;
    // The longest keyword alone, cut short: a text shorter than it.
    const std::string& longest =
        *std::max_element(c.words.begin(), c.words.end(), [](const std::string& a, const std::string& b) {
          return a.size() < b.size();
        });
    std::vector<std::string> texts = {longest.substr(0, longest.size() - 1)};
    for (int round = 0; round < 2; ++round) {
      std::string text = c.words[rng() % c.words.size()];  // a hit at the first byte
      while (text.size() < 3000) {
        const unsigned r = rng() % 8;
        const std::string& w = c.words[rng() % c.words.size()];
        if (r < 3) {
          text += w;
        } else if (r == 3) {
          for (char ch : w) text += ch >= 'a' && ch <= 'z' ? (char)(ch - 'a' + 'A') : ch;
        } else if (r == 4) {
          text += '\n';
        } else if (r == 5) {
          text += w.substr(0, w.size() / 2);  // a keyword's start, then more of another
        } else {
          text += (*c.letters)[rng() % c.letters->size()];
        }
        if (rng() % 3 == 0) text += ' ';
      }
      // A hit that ends at the last byte (of a keyword not kept to line starts).
      text += c.words[c.atLineStarts + rng() % (c.words.size() - c.atLineStarts)];
      texts.push_back(text);
    }
    for (size_t x = 0; x < texts.size(); ++x) {
      const SeenReports expected = plainMatches(c.words, c.atLineStarts, texts[x]);
      if (x > 0) {
        ASSERT_FALSE(expected.empty()) << c.what;
        EXPECT_EQ(0u, expected.front()[2]) << c.what;
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                                [&](const std::array<uint32_t, 4>& r) { return r[2] + r[3] == texts[x].size(); }))
            << c.what;
      }
      for (LiteralReports::Lookup lookup : {LiteralReports::Lookup::kPerStart, LiteralReports::Lookup::kBatched})
        for (const LiteralReports* table : {narrow.get(), wide.get()}) {
          SeenReports all, patterns;
          runFromEveryPosition(*table, texts[x], false, lookup, &all);
          for (const auto& r : all)
            if (r[1] >= 4 && r[1] < 4 + c.words.size()) patterns.push_back({0, r[1], r[2], r[3]});
          EXPECT_EQ(expected, patterns) << c.what << " text " << x
                                        << (lookup == LiteralReports::Lookup::kBatched ? ", batched" : ", per start")
                                        << (table == wide.get() ? ", 32 bits" : ", 16 bits");
        }
    }
    if (HasFailure()) return;
  }
}

// Sets the lookup must leave to the token run: a cycle, a trailing part
// (its last report is shortened), a string longer than the table keeps; a
// keyword list with an alternation per letter still gets its table.
TEST(LiteralReports, MadeOnlyForFiniteSetsWithinTheBudget) {
  struct Case {
    std::vector<std::string> patterns;
    bool literal;
  } cases[] = {
      {{"\"abc\"", "\"ab\""}, true}, {{"(a|A)(b|B)(c|C)", "\"b\""}, true},
      {{"\"abc\"", "ab+"}, false},   {{"\"abc\"", ".*x"}, false},
      {{"\"ab\"", "ab/c"}, false},   {{"\"ab\"", "\"" + std::string(300, 'c') + "\""}, false},
  };
  for (const Case& c : cases) {
    Tables t(c.patterns);
    ASSERT_TRUE(t.ok()) << c.patterns[0];
    EXPECT_EQ(c.literal, t.literal()) << c.patterns[0] << " " << c.patterns[1 % c.patterns.size()];
  }
}

// Long texts of keywords and phrases in filler the skip steps over, with the
// rows not yet made and made: phrases whose words the skip stops at one by
// one, keywords of their own inside them, a keyword only at line starts.
TEST(StartFinder, LongKeywordTextsBetweenSkipsFindWhatTheRunStartByStartFinds) {
  std::mt19937 rng(5150);
  std::vector<std::string> words, patterns;
  for (int i = 0; i < 300; ++i) {
    std::string w;
    for (int k = 3 + (int)(rng() % 6); k > 0; --k) w += (char)('a' + rng() % 16);
    words.push_back(w);
    patterns.push_back("\"" + w + "\"");
  }
  patterns.push_back("^\"" + words[0] + "\"");  // at a line start only
  patterns.push_back("\"ab cd\"");             // over a byte the skip steps over
  patterns.push_back("\"ef   gh   ij   kl\""); // through several runs the skip marks...
  patterns.push_back("\"gh\"");                // ...which start keywords of their own
  patterns.push_back("\"ij\"");
  Tables t(patterns);
  ASSERT_TRUE(t.ok());
  for (int round = 0; round < 8; ++round) {
    // Fillers long enough for the skip to stay on, and short.
    const size_t length = 60000 + rng() % 90000;
    std::string text;
    while (text.size() < length) {
      const unsigned r = rng() % 10;
      if (r < 4)
        text += words[rng() % words.size()];
      else if (r == 4)
        text += rng() % 3 == 0 ? "ab cd" : rng() % 2 ? "ef   gh   ij   kl" : "\n" + words[0];
      else
        for (int k = 6 + (int)(rng() % (round % 2 ? 20 : 60)); k > 0; --k) text += (char)('q' + rng() % 10);
      if (rng() % 4 == 0) text += ' ';
    }
    for (int pass = 0; pass < 2; ++pass) {
      expectSameRun(t, text, "round " + std::to_string(round) + " pass " + std::to_string(pass));
      if (HasFailure()) return;
    }
  }
}

// Case forms of letters outside ASCII are separate byte classes that lead
// everywhere to the same states: the table holds about one string per
// keyword (a string per report it passes), not one per mix of case forms
// (dozens for words of four to seven letters), and still reports as start
// by start.
TEST(LiteralReports, CaseFormsOfALetterCountOnce) {
  auto cyrillic = [](unsigned code) {
    std::string s;
    s += (char)(0xC0 | (code >> 6));
    s += (char)(0x80 | (code & 0x3F));
    return s;
  };
  std::mt19937 rng(2323);
  std::vector<std::vector<unsigned>> words;
  std::vector<std::string> patterns;
  for (int i = 0; i < 40; ++i) {
    std::vector<unsigned> w;
    std::string p;
    for (int k = 4 + (int)(rng() % 4); k > 0; --k) {
      const unsigned lower = 0x430 + (unsigned)(rng() % 16);
      w.push_back(lower);
      p += "(" + cyrillic(lower) + "|" + cyrillic(lower - 0x20) + ")";  // lower and upper case
    }
    words.push_back(w);
    patterns.push_back(p);
  }
  Tables t(patterns);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.literal());
  std::unique_ptr<LiteralReports> table(LiteralReports::build(&t.tables()));
  ASSERT_TRUE(table);
  EXPECT_LT(table->strings(), 2 * patterns.size());
  for (int round = 0; round < 20; ++round) {
    std::string text;
    for (int i = (int)(rng() % 30); i > 0; --i) {
      if (rng() % 3 == 0) {
        for (unsigned letter : words[rng() % words.size()]) text += cyrillic(rng() % 2 ? letter : letter - 0x20);
      } else {
        text += cyrillic(0x430 + (unsigned)(rng() % 32));
      }
      text += rng() % 5 ? " " : "\n";
    }
    expectSameRun(t, text, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// Keywords in one script, text mostly in another whose letters share the
// keywords' lead and middle bytes: the backward pass steps over a byte whose
// run dies at the byte before it. Keywords stand right beside such letters,
// across the 16-byte blocks of the vector skip and at the text's ends.
TEST(StartFinder, StepsOverLettersThatShareTheKeywordsMiddleBytes) {
  auto letter = [](unsigned code) { return kwtest::utf8Of(code); };
  std::mt19937 rng(808);
  std::vector<std::string> words, patterns;
  for (int i = 0; i < 12; ++i) {
    std::string w;
    for (int k = 1 + (int)(rng() % 3); k > 0; --k) w += letter(0x3041 + (unsigned)(rng() % 32));
    words.push_back(w);
    patterns.push_back("\"" + w + "\"");
  }
  Tables t(patterns);
  ASSERT_TRUE(t.ok());
  for (int round = 0; round < 40; ++round) {
    std::string text;
    if (round % 2) text += words[rng() % words.size()];
    for (int i = (int)(rng() % 200); i > 0; --i) {
      const unsigned r = rng() % 20;
      if (r == 0)
        text += words[rng() % words.size()];
      else if (r == 1)
        text += letter(0x3041 + (unsigned)(rng() % 32));  // a keyword letter, alone
      else if (r == 2)
        text += rng() % 2 ? " " : "\n";
      else
        text += letter(0x3081 + (unsigned)(rng() % 64));  // shares lead and middle bytes
    }
    if (round % 3 == 0) text += words[rng() % words.size()];
    expectSameRun(t, text, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// The vector skip against a byte-by-byte reading of its contract: it stops
// just past the last byte below p that is NUL, in the plain set, or (pair
// form) in a group's Y set with the byte before it in that group's X set,
// and claims no such byte between there and p; it leaves off, not found,
// only below 65.
TEST(ByteSkip, StopsWhereTheByteByByteReadingStops) {
  std::mt19937 rng(4242);
  auto randomSet = [&](uint64_t bits[4], unsigned oneIn) {
    for (int w = 0; w < 4; ++w) bits[w] = 0;
    for (int b = 1; b < 256; ++b)
      if (rng() % oneIn == 0) bits[b >> 6] |= 1ull << (b & 63);
  };
  auto in = [](const uint64_t bits[4], unsigned b) { return ((bits[b >> 6] >> (b & 63)) & 1u) != 0; };
  for (int round = 0; round < 400; ++round) {
    ByteSkip skip;
    uint64_t plain[4];
    randomSet(plain, 2 + rng() % 60);
    bool member[256];
    for (int b = 0; b < 256; ++b) member[b] = in(plain, (unsigned)b);
    skip.setPlain(member);
    const int groups = round % 2 ? 1 + (int)(rng() % ByteSkip::kMaxGroups) : 0;
    uint64_t ys[ByteSkip::kMaxGroups][4], xs[ByteSkip::kMaxGroups][4];
    for (int g = 0; g < groups; ++g) {
      randomSet(ys[g], 4);
      randomSet(xs[g], 2);
      for (int w = 0; w < 4; ++w) ys[g][w] &= plain[w];  // Y bytes are in the plain set
      ASSERT_TRUE(skip.addPair(ys[g], xs[g]));
    }
    auto stops = [&](const std::string& t, uint32_t q) {  // the byte before q
      const unsigned y = (unsigned char)t[q - 1];
      if (y == 0) return true;
      if (groups == 0) return member[y];
      for (int g = 0; g < groups; ++g)
        if (q >= 2 && in(ys[g], y) && in(xs[g], (unsigned char)t[q - 2])) return true;
      return false;
    };
    // Mostly bytes outside the plain set, so that blocks are skipped.
    std::vector<unsigned char> quiet, loud;
    for (int b = 1; b < 256; ++b) (member[b] ? loud : quiet).push_back((unsigned char)b);
    if (quiet.empty()) continue;
    std::string text(64 + rng() % 900, ' ');
    for (char& c : text) {
      const unsigned r = rng() % 200;
      c = (char)(r == 0 ? 0 : r < 3 && !loud.empty() ? loud[rng() % loud.size()] : quiet[rng() % quiet.size()]);
    }
    for (int probe = 0; probe < 8; ++probe) {
      const uint32_t p = (uint32_t)(rng() % (text.size() + 1));
      bool found = false;
      const uint32_t r = skip.back(reinterpret_cast<const unsigned char*>(text.data()), p, &found);
      ASSERT_LE(r, p);
      for (uint32_t q = r + 1; q <= p; ++q) ASSERT_FALSE(stops(text, q)) << "round " << round << " byte " << q - 1;
      if (found) {
        ASSERT_GT(r, 0u);
        EXPECT_TRUE(stops(text, r)) << "round " << round;
      } else {
        EXPECT_TRUE(r < 65 || r == p) << "round " << round;
        EXPECT_EQ((p - r) % 64, 0u) << "round " << round;
      }
    }
  }
}

// The forward search, with 32-byte vectors and (where the processor has
// them) 64-byte ones two blocks a step: the first block of 64 from p that
// lies below end and holds a byte of the set (or NUL), with the bit of
// every such byte in it, or the position where fewer than 64 are left.
TEST(ByteSkip, ForwardStopsAtTheFirstBlockWithAMemberOnEveryWidth) {
  std::mt19937 rng(5353);
  int stopped = 0, ranOut = 0, secondBlock = 0;
  for (int round = 0; round < 300; ++round) {
    bool member[256] = {};
    const unsigned oneIn = 2 + rng() % 80;
    for (int b = 1; b < 256; ++b) member[b] = rng() % oneIn == 0;
    ByteSkip skip;
    skip.setPlain(member);
    member[0] = true;  // NUL always stops it
    std::vector<unsigned char> quiet, loud;
    for (int b = 0; b < 256; ++b) (member[b] ? loud : quiet).push_back((unsigned char)b);
    if (quiet.empty()) continue;
    // Members from once in a block to once in several.
    const unsigned rare = 20 + rng() % 400;
    std::string text(rng() % 1200, ' ');
    for (char& c : text) c = (char)(rng() % rare == 0 ? loud[rng() % loud.size()] : quiet[rng() % quiet.size()]);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (int probe = 0; probe < 10; ++probe) {
      const uint32_t p = (uint32_t)(rng() % (text.size() + 1));
      const uint32_t end = p + (uint32_t)(rng() % (text.size() - p + 1));
      uint32_t want = p;
      uint64_t wantMembers = 0;
      for (; want + 64 <= end && !wantMembers; want += wantMembers ? 0 : 64)
        for (uint32_t i = 0; i < 64; ++i)
          if (member[bytes[want + i]]) wantMembers |= 1ull << i;
      if (!ByteSkip::available()) {
        want = p;
        wantMembers = 0;
      }
      for (bool narrow : {true, false}) {
        uint64_t members = ~0ull;
        const uint32_t at = skip.forward(bytes, p, end, &members, narrow);
        ASSERT_EQ(want, at) << "round " << round << " from " << p << " to " << end << (narrow ? " narrow" : " wide");
        ASSERT_EQ(wantMembers, members) << "round " << round << " block " << at << (narrow ? " narrow" : " wide");
      }
      if (wantMembers) {
        ++stopped;
        if (want - p >= 128 && (want - p) % 128 == 0) ++secondBlock;  // the block after the first goes alone
      } else {
        ++ranOut;
      }
    }
  }
  // Both ends met, and stops in the second block of a wide step.
  if (ByteSkip::available()) {
    EXPECT_GT(stopped, 300);
    EXPECT_GT(ranOut, 300);
    EXPECT_GT(secondBlock, 50);
  }
}

// A NUL far from either end of a long text the skip steps over sends the
// whole text to the token loop, which stops at the NUL: no keyword after it
// is reported, whichever way the skip meets the NUL.
TEST(StartFinder, ANulMetBySkippingEndsTheRunLikeStartByStart) {
  Tables t({"\"abc\"", "\"xbd\""});
  ASSERT_TRUE(t.ok());
  for (size_t nulAt : {1u, 63u, 64u, 65u, 200u, 4095u}) {
    std::string text(5000, 'q');
    text.replace(0, 3, "abc");
    text.replace(4990, 3, "abc");
    text[nulAt] = '\0';
    expectSameRun(t, text, "NUL at " + std::to_string(nulAt));
  }
}

// The search for the bytes that leave a loop state, against a plain reading:
// the first byte of the set at or after p and below end, or end; for every
// start and end around the 16- and 32-byte blocks, with the set's bytes
// (and NUL) at every distance.
TEST(LoopSkips, NextStopsAtTheFirstByteOfTheSet) {
  std::mt19937 rng(1717);
  const uint32_t sets[] = {0x00000000u, 0x0A0A0A00u, 0x62420A00u, 0xE6850A00u};
  for (uint32_t set : sets) {
    for (int round = 0; round < 60; ++round) {
      std::string text(140, 'x');
      for (char& c : text) c = "xyz \xC3\xA9Q"[rng() % 7];
      for (int k = (int)(rng() % 3); k > 0; --k) text[rng() % text.size()] = (char)(set >> (8 * (rng() % 4)));
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
      for (uint32_t p = 0; p <= 70; ++p)
        for (uint32_t end : {p, p + 1, p + 15, p + 16, p + 17, p + 31, p + 32, p + 33, p + 64, (uint32_t)text.size()}) {
          if (end > text.size() || end < p) continue;
          uint32_t want = p;
          while (want < end && bytes[want] != (set & 0xFF) && bytes[want] != ((set >> 8) & 0xFF) &&
                 bytes[want] != ((set >> 16) & 0xFF) && bytes[want] != (set >> 24))
            ++want;
          ASSERT_EQ(want, LbLoopSkips::next(bytes, p, end, set)) << "set " << std::hex << set << std::dec << " from "
                                                                   << p << " to " << end;
        }
    }
  }
}

// Runs that stand in a ".*" gap move to the next byte that leaves it: the
// same reports as the run start by start where that byte is a line end, a
// NUL, a letter of either case, part of a multi-byte letter, or missing up
// to the text's end, at distances around the search's blocks and the direct
// run's budget.
TEST(LoopSkips, GapsCrossedAtOnceReportAsStartByStart) {
  struct Case {
    std::vector<std::string> patterns;
    int folding;
    std::string gapEnd;  // what ends the gap after the filler
  } cases[] = {
      {{"ab.*yz"}, 1, "yz"},
      {{"ab.*yz"}, 1, "YZ"},
      {{"ab.*yz"}, 1, "\n yz"},
      {{"ab.*yz"}, 0, std::string("\0yz", 3)},
      {{"ab.*yz", "\"q\""}, 1, ""},
      {{"a.*\xC3\xA9z"}, 0, "\xC3\xA9z"},
      {{"ab.*yz", "c[^\n]*d"}, 1, "yzd\n"},
      {{"ab[^x]*yz"}, 0, "xyz"},
  };
  for (const Case& c : cases) {
    Tables t(c.patterns, c.folding);
    ASSERT_TRUE(t.ok()) << c.patterns[0];
    ASSERT_NE(t.tables().pLoopSkips, nullptr) << c.patterns[0];
    for (size_t gap : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 250u, 300u}) {
      std::string filler;
      for (size_t i = 0; i < gap; ++i) filler += i % 9 == 4 ? "\xC3\xA9" : i % 5 == 2 ? " " : "q";
      filler.resize(gap);
      const std::string line = "ab" + filler + c.gapEnd;
      const std::string what = c.patterns[0] + " gap " + std::to_string(gap);
      expectSameRun(t, line, what);
      expectSameRun(t, line + " " + line + "\n" + line, what + ", three times");
    }
  }
}

TEST(AllStartsRun, EdgesOfTheRange) {
  struct Case {
    std::vector<std::string> patterns;
    std::string text;
  } cases[] = {
      {{"\"ab\"", "\"abc\""}, "abc"},        {{"\"ab\"", "\"abcd\""}, "xabc"},    {{"ab/cd", "xy$"}, "abcd xy\nxyz xy"},
      {{"a.*b"}, std::string("a\0b ab", 6)}, {{"a.*b"}, std::string("aab\0", 4)}, {{"a*"}, "bab"},
      {{"^ab", "b"}, "ab\nab ab"},           {{"x"}, std::string("\0x", 2)},      {{"\"ab\"", "\"b\""}, "ab"},
  };
  for (const Case& c : cases) {
    Tables t(c.patterns);
    ASSERT_TRUE(t.ok());
    expectSameRun(t, c.text, c.patterns[0]);
  }
}

// One long line with ".*" patterns, several rules alive at once and hits
// that alternate between them.
TEST(AllStartsRun, LongLineWithWildcards) {
  Tables t({"abc.*xyz", "ab.*yz", "\"q\"", "c.*a"});
  ASSERT_TRUE(t.ok());
  std::string text;
  std::mt19937 rng(7);
  const char* pieces[] = {"abcq ", "xyz ", "ab", "yz", "c", " ", "qq", "abq"};
  while (text.size() < 6000) text += pieces[rng() % 8];
  expectSameRun(t, text, "long line");
  text[3000] = '\n';
  expectSameRun(t, text, "two lines");
}

// On a line where every start runs to the end, the reports handed out per
// start stay few: a start's repeated hits of one rule come as the last one.
TEST(AllStartsRun, ReportsPerStartStaySmallOnALongLine) {
  Tables t({"a.*b"});
  ASSERT_TRUE(t.ok());
  std::string text;
  while (text.size() < 300000) text += "abc";
  std::vector<Report> out;
  EXPECT_EQ(t.onePass(text, &out, 0), 0);
  // Each 'a' start: its last hit while passing, then the longest again.
  EXPECT_LE(out.size(), 2 * text.size() / 3 + 2);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].offset, 0u);
  EXPECT_EQ(out[0].length, text.size() - 1);
  EXPECT_EQ(out.back().length, 2u);
}

// A callback that answers kLbLexerStop after its first few reports: the run
// hands out nothing more, whichever way the starts go (alone, together,
// switching), and what it handed out is the start of the full run.
struct StopAfter {
  std::vector<Report> seen;
  size_t limit;
};

int collectThenStop(int state, int rule, unsigned offset, unsigned length, void* context, int) {
  StopAfter* s = static_cast<StopAfter*>(context);
  s->seen.push_back({state, rule, offset, length});
  return s->seen.size() >= s->limit ? kLbLexerStop : 0;
}

TEST(AllStartsRun, TheCallbackEndsTheRun) {
  Tables t({"\"ab\"", "a.*b", "\"b\""});
  ASSERT_TRUE(t.ok());
  const std::string text = "ab xab ab aab b ab";
  std::vector<Report> full;
  t.onePass(text, &full);
  ASSERT_GT(full.size(), 6u);
  for (size_t limit : {(size_t)1, (size_t)3, full.size() - 1})
    for (unsigned budget : {0u, 3u, kLbDirectRunBudget}) {
      StopAfter stop{{}, limit};
      lb_runLexerAllStartsEx(&t.tables(), text.data(), 0, text.size(), collectThenStop, &stop, 0, budget);
      std::vector<Report> expected(full.begin(), full.begin() + (long)limit);
      EXPECT_EQ(stop.seen, expected) << "limit " << limit << " budget " << budget;
    }
}

// Sets of the ".REG." kind (letters, digits, two letters) over one long
// line made of their starts, which either complete or stop short: many
// starts alive at once, runs of every length up to the budget and past it.
TEST(AllStartsRun, RegexSetsOverALineOfTheirOwnStarts) {
  std::mt19937 rng(5050);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::string> patterns, heads;
    for (int i = 0; i < 12; ++i) {
      std::string head;
      for (int k = 3 + (int)(rng() % 3); k > 0; --k) head += (char)('a' + rng() % 6);
      heads.push_back(head);
      patterns.push_back(head + (round % 2 ? "[0-9]+[a-p]{2}" : "[0-9]*[a-f]+x"));
    }
    Tables t(patterns);
    ASSERT_TRUE(t.ok());
    std::string text;
    while (text.size() < 6000) {
      text += heads[rng() % heads.size()];
      text += (char)('0' + rng() % 10);
      if (rng() % 3 == 0) text += std::string(1 + rng() % 40, '7');
      if (round >= 4 && rng() % 2) text += ' ';  // starts that never complete
    }
    expectSameRun(t, text, patterns[0] + " ...");
    if (HasFailure()) return;
  }
}

// A scan section over a ".WILD." expression: the recorded matches of the
// one-pass scan are those of the scan start by start.
class WildSection : public kwtest::ContentFilterEngine {
 public:
  explicit WildSection(const std::vector<const char*>& texts)
      : ContentFilterEngine(keywordsOf(texts), kwtest::EngineSettings()) {}

  static std::vector<kwtest::Keyword> keywordsOf(const std::vector<const char*>& texts) {
    std::vector<kwtest::Keyword> keywords;
    for (const char* t : texts) keywords.push_back({t, false});
    return keywords;
  }

  // Every recorded match as (pattern id, offset, length, word index, boundary).
  std::vector<std::vector<unsigned>> scan(const std::string& text, bool startByStart) {
    lb_core_ScanSection_reset(section);
    if (startByStart)
      lb_core_ScanSection_scanStartByStart(section, text.data(), (unsigned)text.size(), false, 0, false, -1);
    else
      lb_core_ScanSection_scan(section, text.data(), (unsigned)text.size(), false, 0, false, -1);
    std::vector<std::vector<unsigned>> out;
    for (uint32_t id = 0; id < section->listCount; ++id)
      for (const MatchInfo* m = lb_core_ScanSection_newestContentRecord(section, id); m; m = m->next)
        out.push_back({id, m->offset, m->length, m->wordIndex, m->boundary});
    return out;
  }
};

TEST(AllStartsRun, WildExpressionOnOneLongLineRecordsAsStartByStart) {
  WildSection s({".WILD. abc*xyz", ".WILD. ab*yz", "quote", ".WILD. *ter", "abcd .NEAR. xyz"});
  ASSERT_TRUE(s.ready());
  std::string text;
  std::mt19937 rng(99);
  const char* pieces[] = {"abcd ", "xyz ", "ab", "yz ", "quote ", "later ", "abc-xyz ", "q"};
  while (text.size() < 5000) text += pieces[rng() % 8];
  auto plain = s.scan(text, true);
  auto pass = s.scan(text, false);
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(plain, pass);
  text[2500] = '\n';
  text[4000] = '\0';
  EXPECT_EQ(s.scan(text, true), s.scan(text, false));
}

// A pattern whose reversed automaton needs a state per string of 14 bytes:
// the finder's cache stays within its budget (restarting, then giving the
// rest of the text to every start) and the reports stay those of the run
// start by start.
TEST(StartFinder, ABlowingUpPatternSetStaysWithinTheCacheBudget) {
  Tables t({"[ab]{14}a", "\"bab\""});
  ASSERT_TRUE(t.ok());
  ASSERT_NE(t.finder(), nullptr);
  const size_t before = t.finder()->memoryBytes();
  std::mt19937 rng(5);
  std::string text;
  for (int i = 0; i < 60000; ++i) text += "ab"[rng() % 2];
  StartFinder::Limits limits;
  limits.cacheBytes = 64 << 10;
  std::vector<Report> plain, pass;
  t.someStarts(text, &pass, limits);
  EXPECT_LT(t.finder()->memoryBytes(), before + 2 * limits.cacheBytes);
  t.startByStart(text, &plain);
  EXPECT_EQ(t.kept(folded(plain)), t.kept(folded(pass)));
}

// Random keyword expressions of every kind, some case-sensitive, over random
// texts: the scan through the start finder records, holds, and writes
// events and reasons exactly as the scan start by start.
class RandomFilter : public kwtest::ContentFilterEngine {
 public:
  explicit RandomFilter(const std::vector<kwtest::Keyword>& keywords)
      : ContentFilterEngine(keywords, kwtest::EngineSettings()) {
    info_.m_pScanSection = section;
    info_.m_strPartName = "body";
  }

  // Records, then per expression its value, events and reasons, as text.
  std::vector<std::string> run(const std::string& text, bool startByStart) {
    lb_core_ScanSection_reset(section);
    if (startByStart)
      lb_core_ScanSection_scanStartByStart(section, text.data(), (unsigned)text.size(), false, 0, false, -1);
    else
      lb_core_ScanSection_scan(section, text.data(), (unsigned)text.size(), false, 0, false, -1);
    std::vector<std::string> out;
    for (uint32_t id = 0; id < section->listCount; ++id)
      for (const MatchInfo* m = lb_core_ScanSection_newestContentRecord(section, id); m; m = m->next)
        out.push_back("record " + std::to_string(id) + " " + std::to_string(m->offset) + "+" +
                      std::to_string(m->length) + " w" + std::to_string(m->wordIndex) + " b" +
                      std::to_string(m->boundary));
    const LbExpTreeVec* trees = filter.pExpTrees->expressions;
    for (uint32_t k = 0; k < trees->count; ++k) {
      info_.m_events.clear();
      info_.m_reasonQueue.clear();
      if (!trees->trees[k]) continue;
      unsigned v = _evalExpTree(section, trees->trees[k], kLbEvalContent, info_, "", 0, 3, 2, nullptr, &option, 0, 0);
      out.push_back("expr " + std::to_string(k) + " = " + std::to_string(v));
      for (const auto& ev : info_.m_events)
        out.push_back("  event " + std::string(ev.name.c_str()) + " " + std::to_string(ev.offset) + "+" +
                      std::to_string(ev.length));
      out.push_back("  reasons " + std::to_string(info_.m_reasonQueue.size()));
    }
    return out;
  }

 private:
  CClassifyInfo info_;
};

// Sets the limits of the filter's start finders; returns the one of the
// case-insensitive automaton (nullptr: none).
StartFinder* setFinderLimits(RandomFilter* f, const StartFinder::Limits& limits) {
  if (!f->ready()) return nullptr;
  for (LbLexer* lexer : {f->compiled->caseInsensitive, f->compiled->caseSensitive})
    if (lexer && lexer->startFinder) lexer->startFinder->setLimits(limits);
  return f->compiled->caseInsensitive ? f->compiled->caseInsensitive->startFinder : nullptr;
}

std::string randomWord(std::mt19937& rng) {
  static const char letters[] = {'a', 'b', 'c', 'a', 'b', 'A', 'B'};
  std::string w;
  for (int i = 1 + (int)(rng() % 3); i > 0; --i) w += letters[rng() % sizeof letters];
  return w;
}

std::string randomExpression(std::mt19937& rng) {
  switch (rng() % 10) {
    case 0:
      return ".WILD. " + randomWord(rng) + "*" + randomWord(rng);
    case 1:
      return ".WILD. *" + randomWord(rng);
    case 2:
      return ".REG. " + randomWord(rng) + "[ab]+c?";
    case 3:
      return randomWord(rng) + " .NEAR. " + randomWord(rng);
    case 4:
      return randomWord(rng) + " .AND. " + randomWord(rng);
    case 5:
      return randomWord(rng) + " .OR. .NOT. " + randomWord(rng);
    case 6:
      return randomWord(rng) + " " + randomWord(rng);
    case 7:
      return ".OCCUR. " + randomWord(rng);
    default:
      return randomWord(rng);
  }
}

// With few records allowed per pattern the lists fill early, and the one-pass
// scan ends once no report can change them: the records, values, events and
// reasons stay those of the scan start by start, which always runs to the
// end.
TEST(StartFinderScan, ScansEndingOnFullListsRecordAndEvaluateAsStartByStart) {
  std::mt19937 rng(1618);
  static const char alphabet[] = {'a', 'b', 'c', 'a', 'b', 'A', 'B', ' ', ' ', '\n', ',', 'x', '1', '2'};
  int compiled = 0, endedEarly = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> texts;
    std::vector<kwtest::Keyword> keywords;
    const int count = 1 + (int)(rng() % 5);
    for (int i = 0; i < count; ++i) texts.push_back(rng() % 4 ? randomExpression(rng) : ".REG. [abc]+[12]+[ab]?");
    const bool anyExact = rng() % 5 == 0;
    for (int i = 0; i < count; ++i) keywords.push_back({texts[(size_t)i].c_str(), anyExact && i == 0});
    RandomFilter f(keywords);
    if (!f.ready()) continue;
    ++compiled;
    f.section->matchCap = 1 + (int)(rng() % 3);
    for (int k = 0; k < 4; ++k) {
      std::string text;
      const size_t length = 50 + rng() % 400;
      for (size_t i = 0; i < length; ++i) text += alphabet[rng() % sizeof alphabet];
      std::string what;
      for (const auto& t : texts) what += t + " | ";
      auto plain = f.run(text, true);
      auto pass = f.run(text, false);
      if (f.section->listsFull) ++endedEarly;
      EXPECT_EQ(plain, pass) << what << " cap " << f.section->matchCap << "\n" << text;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(compiled, 100);
  EXPECT_GT(endedEarly, 30);
}

// Which scans end early: lists whose newest record may still grow (a longer
// match at its start) end only past that start; a case-sensitive keyword
// keeps its records in the exact automaton's list, which must fill as well
// (it does not when the text holds the keyword in another case); a pattern
// seen only at the end of the text keeps the scan going to there.
TEST(StartFinderScan, ListsThatCanStillChangeKeepTheScanGoing) {
  struct Case {
    std::vector<kwtest::Keyword> keywords;
    std::string text;
    bool endsEarly;
  } cases[] = {
      {{{"ab", false}, {".WILD. ab*", false}}, "ab ab ab abab ab ab ab abx ab ab ab ab ab ab ab ab ab", true},
      {{{".REG. a[b]*", false}}, "a ab abbb abbbbbbbb ab a abbbbbbbbbbbbbb a ab a ab a abbb a ab a ab", true},
      {{{"ab", true}, {"cd", false}}, "ab cd ab cd AB CD ab cd ab cd ab cd ab cd", true},
      {{{"AB", true}, {"cd", false}}, "ab cd ab cd AB CD ab cd ab cd ab cd ab cd", false},
      {{{"ab", false}, {"cd", false}}, "ab ab ab ab ab ab ab ab ab ab cd", false},
  };
  for (const Case& c : cases) {
    RandomFilter f(c.keywords);
    ASSERT_TRUE(f.ready());
    f.section->matchCap = 2;
    auto plain = f.run(c.text, true);
    EXPECT_EQ(plain, f.run(c.text, false)) << c.keywords[0].text << " / " << c.text;
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(f.section->listsFull != 0, c.endsEarly) << c.keywords[0].text << " / " << c.text;
  }
}

// At each "abbc" the reports of one start name the first pattern, then the
// second, then the first again, longer: the last one still lengthens the
// record made at that start when the lists filled. Every cap puts the
// filling start at another report, so some of them meet the look at the
// lists right there.
TEST(StartFinderScan, TheLastReportsOfTheStartThatFillsTheListsStillCount) {
  RandomFilter f({{".REG. ab(bc)?", false}, {".REG. [ad]bb", false}});
  ASSERT_TRUE(f.ready());
  std::string text;
  for (int i = 0; i < 40; ++i) text += "dbb dbb abbc ";
  int endedEarly = 0;
  for (int cap = 1; cap <= 24; ++cap) {
    f.section->matchCap = cap;
    auto plain = f.run(text, true);
    EXPECT_EQ(plain, f.run(text, false)) << "cap " << cap;
    if (f.section->listsFull) ++endedEarly;
  }
  EXPECT_EQ(endedEarly, 24);
}

TEST(StartFinderScan, RandomFiltersRecordAndEvaluateAsStartByStart) {
  std::mt19937 rng(2718);
  static const char alphabet[] = {'a', 'b', 'c', 'a', 'b', 'A', 'B', ' ', ' ', '\n', ',', 'x', '\r'};
  int compiled = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> texts;
    std::vector<kwtest::Keyword> keywords;
    const int count = 1 + (int)(rng() % 6);
    for (int i = 0; i < count; ++i) texts.push_back(randomExpression(rng));
    for (int i = 0; i < count; ++i) keywords.push_back({texts[(size_t)i].c_str(), rng() % 4 == 0});
    RandomFilter f(keywords);
    if (!f.ready()) continue;
    ++compiled;
    for (int k = 0; k < 6; ++k) {
      std::string text;
      const size_t length = 1 + rng() % 300;
      for (size_t i = 0; i < length; ++i) text += alphabet[rng() % sizeof alphabet];
      if (rng() % 10 == 0) text[rng() % length] = '\0';
      std::string what;
      for (const auto& t : texts) what += t + " | ";
      // The prefix window's candidates however dense, and the backward
      // pass alone.
      const std::vector<std::string> want = f.run(text, true);
      for (bool window : {true, false}) {
        StartFinder::Limits limits;
        limits.bytesPerCandidate = 0;
        limits.forwardWindow = window;
        setFinderLimits(&f, limits);
        EXPECT_EQ(want, f.run(text, false)) << what << "\n" << text << (window ? "" : " (backward pass)");
      }
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(compiled, 100);
}

// Keyword expressions only (every pattern a keyword, so the scan looks its
// reports up), with Cyrillic letters of both cases beside ASCII ones.
TEST(StartFinderScan, RandomKeywordListsRecordAndEvaluateAsStartByStart) {
  std::mt19937 rng(3141);
  static const char* const letters[] = {"a", "b", "c", "A", "B", "\xd0\xb4", "\xd0\x94", "\xd0\xb0"};
  static const char* const textLetters[] = {"a",        "b", "c", "A",  "B", "\xd0\xb4", "\xd0\x94",
                                            "\xd0\xb0", " ", " ", "\n", ",", "x"};
  auto word = [&]() {
    std::string w;
    for (int i = 1 + (int)(rng() % 3); i > 0; --i) w += letters[rng() % 8];
    return w;
  };
  int compiled = 0, lookedUp = 0, gaveUp = 0, windows = 0;
  for (int round = 0; round < 120; ++round) {
    std::vector<std::string> texts;
    std::vector<kwtest::Keyword> keywords;
    const int count = 1 + (int)(rng() % 6);
    for (int i = 0; i < count; ++i) {
      switch (rng() % 6) {
        case 0:
          texts.push_back(word() + " .NEAR. " + word());
          break;
        case 1:
          texts.push_back(word() + " .AND. " + word());
          break;
        case 2:
          texts.push_back(word() + " " + word());
          break;
        case 3:
          texts.push_back(".OCCUR. " + word());
          break;
        default:
          texts.push_back(word());
          break;
      }
    }
    for (int i = 0; i < count; ++i) keywords.push_back({texts[(size_t)i].c_str(), rng() % 4 == 0});
    RandomFilter f(keywords);
    if (!f.ready()) continue;
    ++compiled;
    const StartFinder* finder = f.compiled->caseInsensitive->startFinder;
    const _lb_lexer& tables = f.compiled->caseInsensitive->tables;
    std::string what;
    for (const auto& t : texts) what += t + " | ";
    // A set whose reports are looked up keeps the chains for the token
    // loop, in 16 bits (these sets all fit), and no flat rows; any other
    // keeps the rows alone.
    const bool literal = finder && finder->hasLiteralReports();
    lookedUp += literal ? 1 : 0;
    EXPECT_EQ(literal, lb_flatRowBytes(&tables) == 0) << what;
    EXPECT_EQ(literal, tables.pChain16 != nullptr && tables.pBase16 != nullptr) << what;
    EXPECT_EQ(tables.pBaseTable, nullptr) << what;
    // The same filter with the backward pass instead of the forward
    // window (a filter with the window keeps no reversed graph: the token
    // loop runs instead), and with a finder cache so small that a pass
    // gives up at its first new state: the token loop then runs on
    // whatever the compiled tables hold (the cache starts empty on every
    // pass).
    windows += finder && finder->hasForwardWindow() ? 1 : 0;
    RandomFilter backward(keywords), small(keywords);
    StartFinder::Limits backwardPass;
    backwardPass.forwardWindow = false;
    StartFinder::Limits giveUp = backwardPass;
    giveUp.cacheBytes = 1;
    giveUp.maxRestarts = 0;
    setFinderLimits(&backward, backwardPass);
    StartFinder* smallFinder = setFinderLimits(&small, giveUp);
    for (int k = 0; k < 6; ++k) {
      std::string text;
      for (int i = 1 + (int)(rng() % 120); i > 0; --i) {
        text += textLetters[rng() % 13];
        if (rng() % 6 == 0) text += word();
      }
      const std::vector<std::string> want = f.run(text, true);
      EXPECT_EQ(want, f.run(text, false)) << what << "\n" << text;
      EXPECT_EQ(want, backward.run(text, false)) << what << " (backward pass)\n" << text;
      if (!smallFinder) continue;
      std::vector<uint32_t> starts;
      uint32_t allBelow = 0;
      if (smallFinder->find(reinterpret_cast<const unsigned char*>(text.data()), (uint32_t)text.size(), true, &starts,
                            &allBelow) == StartFinder::kGaveUp)
        ++gaveUp;
      EXPECT_EQ(want, small.run(text, false)) << what << " (finder gave up)\n" << text;
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(compiled, 80);
  EXPECT_GT(lookedUp, compiled / 2);
  EXPECT_GT(windows, lookedUp / 10) << lookedUp;  // most sets hold a Cyrillic first letter
  EXPECT_GT(gaveUp, compiled);
}

// Keyword lists at the edges of the forward window: keywords shorter than
// it, case-folded and multi-byte ones (Cyrillic, Japanese), phrases whose
// separators meet the text's ends, keywords at the very start and end of
// the text, keywords that overlap or hold each other, and line ends. The
// window's candidates, the backward pass's starts and the scan start by
// start record and evaluate alike.
TEST(StartFinderScan, ForwardWindowRecordsAndEvaluatesAsTheBackwardPass) {
  struct Case {
    std::vector<kwtest::Keyword> keywords;
    std::vector<std::string> texts;
    bool window;  // false: a phrase's separator runs make a cycle (no lookup)
    // Multi-byte first letters: the window keeps the backward pass for
    // dense text.
    bool keepsBackwardPass;
  } cases[] = {
      {{{"a", false}, {"ab", false}, {"abc", false}, {"abcd", false}},
       {"a", "ab", "abc", "abcd", "a ab abc abcd abcde", "xa", "xab", "xabc", "  a", "abcd\nab\na"},
       true,
       false},
      {{{"Straight", false}, {"HOUSE", false}, {"MiXeD", true}},
       {"straight house mixed MiXeD", "STRAIGHT", "HoUsE", "mixed", "MiXeD"},
       true,
       false},
      // Cyrillic "Dom", "d" and "ryba" (whose lower and upper case forms
      // have different lead bytes), and "Dom" case-sensitive: texts that
      // end mid-letter, hold stray lead or continuation bytes, mix the case
      // forms.
      {{{"\xd0\x94\xd0\xbe\xd0\xbc", false},
        {"\xd0\xb4", false},
        {"\xd1\x80\xd1\x8b\xd0\xb1\xd0\xb0", false},
        {"\xd0\x94\xd0\xbe\xd0\xbc\xd0\xb0", true}},
       {"\xd0\xb4\xd0\xbe\xd0\xbc", "\xd0\x94\xd0\x9e\xd0\x9c \xd0\x94", "\xd0\xb4",
        "x\xd0\x94\xd0\xbe\xd0\xbc\xd0\xb4", "\xd0\x94\xd0\xbe", "\xd0\x94\xd0\xbe\xd0", "\xd0\x94\xd0\xbe\xd0\xbc\xd0",
        "\xd0\xd0\x94\xd0\xbe\xd0\xbc", "\xbe\xd0\xbc\x94\xd0\xbe\xd0\xbc", "\xd1\x80\xd1\x8b\xd0\xb1\xd0\xb0",
        "\xd0\xa0\xd0\xab\xd0\x91\xd0\x90", "\xd0\xa0\xd1\x8b\xd0\x91\xd0\xb0",
        "\xd0\x94\xd0\xbe\xd0\xbc\xd0\xb0\xd0\x94\xd0\xbe\xd0\xbc\xd0\x90", "\xd1\x80\xd1\x8b\xd0\xb1\xd1"},
       true,
       true},
      // Kanji words, and kana ones that share their first two bytes with
      // every other kana: "sakura", "inu" (six bytes, the window's width)
      // and "a" (one letter); katakana beside them, texts cut mid-letter.
      {{{"\xe6\x9d\xb1\xe4\xba\xac", false},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", false},
        {"\xe3\x81\x95\xe3\x81\x8f\xe3\x82\x89", false},
        {"\xe3\x81\x84\xe3\x81\xac", false}},
       {"\xe6\x9d\xb1\xe4\xba\xac",
        "\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\xe3\x81\xa8\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x9d\xb1", "\xe6\x9d\xb1",
        "\xe3\x81\x95\xe3\x81\x8f\xe3\x82\x89\xe3\x81\x84\xe3\x81\xac", "\xe3\x82\xb5\xe3\x82\xaf\xe3\x83\xa9",
        "\xe3\x81\x95\xe3\x81\x8f\xe3\x82", "\xe3\x81\xe3\x81\x84\xe3\x81\xac", "\xe3\x81\x84\xe3\x81"},
       true,
       true},
      {{{"\xe3\x81\x82", false}, {"\xe3\x81\x95\xe3\x81\x8f\xe3\x82\x89", false}},
       {"\xe3\x81\x82", "\xe3\x81\x95\xe3\x81\x8f\xe3\x82\x89\xe3\x81\x82", "\xe3\x81\x82\xe3\x81", "\xe3\x82\xa2"},
       true,
       true},
      {{{"red fox", false}, {"fox", false}, {"big red fox", false}},
       {"red fox", " red fox", "red fox ", "\nbig red fox\n", "big red fo", "red  fox", "red\nfox"},
       false,
       true},
      {{{"abab", false}, {"bab", false}, {"aba", false}, {"ba", false}},
       {"ababab", "abababa", "bababab", "abab", "ba"},
       true,
       false},
      {{{"ab .NEAR. cd", false}, {".OCCUR. cd", false}}, {"ab cd cd", "cd ab", "cdab cd", "cd"}, true, false},
  };
  for (const Case& c : cases) {
    RandomFilter forward(c.keywords), backward(c.keywords);
    ASSERT_TRUE(forward.ready() && backward.ready()) << c.keywords[0].text;
    const StartFinder* finder = forward.compiled->caseInsensitive->startFinder;
    EXPECT_EQ(c.window, finder && finder->hasForwardWindow()) << c.keywords[0].text;
    // Where the window stands the compiled finder lets its reversed graph
    // go (the backward-pass runs below then fall to the token loop), unless
    // the window is a wide one, which hands dense text to that pass.
    EXPECT_EQ(c.keepsBackwardPass, finder && finder->hasBackwardPass()) << c.keywords[0].text;
    StartFinder::Limits backwardPass;
    backwardPass.forwardWindow = false;
    setFinderLimits(&backward, backwardPass);
    for (const std::string& alone : c.texts)
      // Alone, twice in a text long enough for the window's blocks of 64,
      // once with a NUL byte between (the token loop's to meet), over and
      // over (candidates too dense for a wide window), and after a NUL
      // first byte (below the byte a wide window's skip reads).
      for (int form = 0; form < 5; ++form) {
        std::string text = form == 4 ? std::string(1, '\0') + alone : alone;
        if (form == 1 || form == 2) text += std::string(1, form == 1 ? '\n' : '\0') + std::string(80, ' ') + alone;
        while (form == 3 && text.size() < 3000) text += (text.size() % 7 ? "" : " ") + alone;
        const std::vector<std::string> want = forward.run(text, true);
        EXPECT_EQ(want, forward.run(text, false)) << c.keywords[0].text << " / " << text;
        EXPECT_EQ(want, backward.run(text, false)) << c.keywords[0].text << " / " << text << " (backward pass)";
      }
  }
}

// Where every pattern needs a word boundary before it, the scan hands the
// start finder the pass's ASCII letters that are no boundary: the forward
// window leaves out the places after them (inside a word), and the records,
// values and events stay those of the scan start by start, for body and
// header passes with their own separators, single-byte text and letters
// outside ASCII before a keyword. A set with a leading wildcard (no boundary
// before it) keeps every place.
TEST(StartFinderScan, PlacesInsideWordsAreLeftOutWhereEveryPatternNeedsABoundaryBefore) {
  struct Case {
    std::vector<kwtest::Keyword> keywords;
  } cases[] = {
      {{{"abcd", false}, {"bcde", false}, {"cd", false}}},
      {{{"abcd", false}, {"bcdE", true}}},
      {{{"abcd", false}, {".WILD. *cde", false}}},
      {{{"\xd0\xb4\xd0\xbe\xd0\xbc", false}, {"bcd", false}}},
  };
  const std::string pieces[] = {"abcd ",          "xabcd ",       "abcde ",     "bcde-",        "(bcd) ",
                                "a;bcde ",        "\u0434\u043e\u043c ", "x\u0434\u043e\u043c ", "\u0430bcd ",
                                "\u6771abcd ", "zcd\n",        "ABCD "};
  std::mt19937 rng(4242);
  for (const Case& c : cases) {
    RandomFilter f(c.keywords), reference(c.keywords);
    kwtest::EngineSettings settings;
    settings.extraSeparators = "-(";  // pass 1's
    kwtest::ContentFilterEngine passes(c.keywords, settings), passesReference(c.keywords, settings);
    ASSERT_TRUE(f.ready() && reference.ready() && passes.ready() && passesReference.ready()) << c.keywords[0].text;
    const StartFinder* finder = f.compiled->caseInsensitive->startFinder;
    ASSERT_TRUE(finder && finder->hasForwardWindow()) << c.keywords[0].text;
    for (int k = 0; k < 8; ++k) {
      std::string text;
      while (text.size() < 40 + 60 * (size_t)k) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      // Records of every pass kind, the finder's own list against the
      // start by start scan's.
      for (int pass = 0; pass < 4; ++pass) {
        const bool header = pass == 2, singleByte = pass == 3;
        const unsigned separators = pass == 1 ? 1 : 0;
        auto records = [&](kwtest::ContentFilterEngine& g, bool startByStart) {
          lb_core_ScanSection_reset(g.section);
          auto scan = startByStart ? lb_core_ScanSection_scanStartByStart : lb_core_ScanSection_scan;
          scan(g.section, text.data(), (unsigned)text.size(), singleByte, separators, header, header ? 0 : -1);
          std::vector<std::string> out;
          for (uint32_t id = 0; id < g.section->listCount; ++id) {
            const MatchInfo* m =
                header ? g.section->headerLists[id].first : lb_core_ScanSection_newestContentRecord(g.section, id);
            for (; m; m = m->next)
              out.push_back(std::to_string(id) + " " + std::to_string(m->offset) + "+" + std::to_string(m->length) +
                            " b" + std::to_string(m->boundary));
          }
          return out;
        };
        EXPECT_EQ(records(passesReference, true), records(passes, false))
            << c.keywords[0].text << " pass " << pass << "\n"
            << text;
      }
      EXPECT_EQ(reference.run(text, true), f.run(text, false)) << c.keywords[0].text << "\n" << text;
      // The finder alone: a letter before a place rules it out.
      uint8_t noStartAfter[256] = {};
      for (int b = 'a'; b <= 'z'; ++b) noStartAfter[b] = noStartAfter[b - 'a' + 'A'] = 1;
      std::vector<uint32_t> every, kept;
      std::vector<Report> all, some;
      const _lb_lexer* tables = &f.compiled->caseInsensitive->tables;
      finder->scan(tables, text.data(), (uint32_t)text.size(), collect, &all, 0, &every);
      finder->scan(tables, text.data(), (uint32_t)text.size(), collect, &some, 0, &kept, noStartAfter);
      std::vector<Report> wanted;
      for (const Report& r : all)
        if (r.offset == 0 || (unsigned char)text[r.offset] >= 0x80 || !noStartAfter[(unsigned char)text[r.offset - 1]])
          wanted.push_back(r);
      // The places ruled out report nothing; the rest report as before
      // (a pass that falls back from the window keeps them all).
      auto within = [](const std::vector<Report>& part, const std::vector<Report>& whole) {
        return std::all_of(part.begin(), part.end(),
                           [&](const Report& r) { return std::find(whole.begin(), whole.end(), r) != whole.end(); });
      };
      EXPECT_TRUE(within(wanted, some) && within(some, all)) << text;
      EXPECT_LT(kept.size(), every.size()) << text;
    }
  }
}

// The places table a section's scan hands the finder, as a caller that
// runs the finder alone reads it back: the letters that rule a place out
// where every pattern needs a boundary before it, none otherwise, none
// before a scan and none for a header pass.
TEST(StartFinderScan, SectionGivesBackThePlacesTableItsScanHandsTheFinder) {
  struct Case {
    std::vector<kwtest::Keyword> keywords;
    bool table;
  } cases[] = {
      {{{"abcd", false}, {"bcde", false}}, true},
      {{{"abcd", false}, {"bcdE", true}}, true},
      {{{"abcd", false}, {".WILD. *cde", false}}, false},
  };
  const std::string text = "xabcd abcd bcde";
  for (const Case& c : cases) {
    kwtest::ContentFilterEngine g(c.keywords, kwtest::EngineSettings());
    ASSERT_TRUE(g.ready()) << c.keywords[1].text;
    EXPECT_EQ(nullptr, lb_core_ScanSection_startSift(g.section)) << "before a scan";
    lb_core_ScanSection_reset(g.section);
    lb_core_ScanSection_scan(g.section, text.data(), (unsigned)text.size(), false, 0, false, -1);
    const uint8_t* sift = lb_core_ScanSection_startSift(g.section);
    ASSERT_EQ(c.table, sift != nullptr) << c.keywords[1].text;
    if (sift) {
      EXPECT_TRUE(sift['a'] && sift['Z'] && sift['7']);
      EXPECT_FALSE(sift[' '] || sift['\n'] || sift[0] || sift[0xE3]);
    }
    lb_core_ScanSection_reset(g.section);
    lb_core_ScanSection_scan(g.section, text.data(), (unsigned)text.size(), false, 0, true, 0);
    EXPECT_EQ(nullptr, lb_core_ScanSection_startSift(g.section)) << "header pass";
  }
}

}  // namespace

namespace {

std::string dumpOf(const _lb_lexer* tables) {
  testing::internal::CaptureStdout();
  dump_lblexer(tables);
  return testing::internal::GetCapturedStdout();
}

// The next state by flex's chain of default states, from the compressed
// tables alone.
int chainWalk(const _lb_lexer& t, int state, int c) {
  while (t.pChkTable[t.pBaseTable[state] + c] != state) {
    state = t.pDefTable[state];
    if (state >= t.acceptEntries) c = t.pMetaTable[c];
  }
  return t.pNxtTable[t.pBaseTable[state] + c];
}

// Every flat entry against the chain walk, and the jam bit of every state.
void expectFlatRowsMatchTheChains(const _lb_lexer& t, const std::string& what) {
  ASSERT_TRUE(t.pBaseTable && (t.pFlatNext || t.pFlatNext16) && t.pJamBits) << what;
  const int stride = t.flatStride;
  ASSERT_EQ(stride, t.metaEntries) << what;
  auto jams = [&t](int s) { return t.pBaseTable[s] == t.jamBase; };
  int wrong = 0;
  for (int s = 0; s < t.baseEntries; ++s)
    if (((t.pJamBits[s >> 3] >> (s & 7)) & 1) != (jams(s) ? 1 : 0)) ++wrong;
  for (int s = 1; s < t.baseEntries && wrong < 5; ++s)
    for (int c = 0; c < stride; ++c) {
      const int e = lb_flatEntry(&t, s, c);
      const int next = chainWalk(t, s, c);
      const int accepts = next < t.acceptEntries && t.pAcceptTable[next] != 0;
      const int flags = (accepts ? kLbFlatAccepts : 0) | (jams(next) ? kLbFlatJams : 0);
      if (e >> kLbFlatShift != next || (e & 3) != flags) {
        ADD_FAILURE() << what << ": state " << s << " class " << c << " entry " << e << ", chain " << next;
        ++wrong;
      }
    }
  EXPECT_EQ(wrong, 0) << what;
}

// Every run form over one text, each one's reports followed by what it
// returned: the token loop start by start and as one call (each with
// every report and the final ones only), the one pass with its budgets,
// the finder's starts and the finder's scan.
std::vector<std::vector<Report>> everyRun(const Tables& t, const std::string& text) {
  std::vector<std::vector<Report>> runs;
  std::vector<Report> out;
  auto keep = [&runs, &out](long first) {
    out.push_back({-1, -1, (unsigned)first, 0});
    runs.push_back(out);
  };
  keep(t.startByStart(text, &out));
  for (int finalOnly : {0, 1})
    for (int allTokens : {0, 1}) {
      out.clear();
      keep(lb_runLexerTables(finalOnly, allTokens, &t.tables(), text.data(), 0, text.size(), collect, &out, 0));
    }
  for (unsigned budget : {0u, 3u, kLbDirectRunBudget}) keep(t.onePass(text, &out, budget));
  StartFinder::Limits chains;
  chains.chainMin = 2;
  chains.convergeBytes = 3;
  keep(t.someStarts(text, &out));
  keep(t.someStarts(text, &out, chains));
  StartFinder::Limits backward;
  backward.forwardWindow = false;
  keep(t.scan(text, &out));
  keep(t.scan(text, &out, backward));
  return runs;
}

// Flat rows of either width, with or without the chains beside them, and
// the chains alone: the same reports from every run form, and the flat
// entries those of the chain walk.
TEST(FlatRows, EveryWidthWithOrWithoutTheChainsReportsTheSame) {
  std::mt19937 rng(9090);
  static const char* const words[] = {"\"ab\"", "\"abc\"", "\"ca\"", "\"b a\""};
  const struct Form {
    int entryBytes;
    bool drop;
  } forms[] = {{4, false}, {0, false}, {4, true}};
  int compared = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> patterns;
    for (int i = 1 + (int)(rng() % 4); i > 0; --i)
      patterns.push_back(rng() % 3 == 0 ? words[rng() % 4] : randomPattern(rng) + (rng() % 6 == 0 ? "$" : ""));
    const int folding = (int)(rng() % 2);
    Tables t(patterns, folding), dropped(patterns, folding);
    if (!t.ok()) continue;
    std::string what;
    for (const auto& p : patterns) what += p + "  ";
    // Small sets get 16-bit rows.
    ASSERT_TRUE(t.tables().pFlatNext16 != nullptr && t.tables().pFlatNext == nullptr) << what;
    expectFlatRowsMatchTheChains(t.tables(), what + "(16 bits)");
    ASSERT_TRUE(dropped.setRows(2, true)) << what;
    std::vector<std::string> texts;
    for (int k = 0; k < 3; ++k) texts.push_back(randomText(rng, 1 + rng() % 80));
    std::vector<std::vector<std::vector<Report>>> want;
    for (const std::string& text : texts) want.push_back(everyRun(t, text));
    for (size_t k = 0; k < texts.size(); ++k)
      EXPECT_EQ(want[k], everyRun(dropped, texts[k])) << what << " 16 bits, chains dropped";
    for (const Form& f : forms) {
      ASSERT_TRUE(t.setRows(f.entryBytes, f.drop)) << what;
      if (f.entryBytes == 4 && !f.drop) expectFlatRowsMatchTheChains(t.tables(), what + "(32 bits)");
      for (size_t k = 0; k < texts.size(); ++k)
        EXPECT_EQ(want[k], everyRun(t, texts[k]))
            << what << " " << f.entryBytes * 8 << " bits" << (f.drop ? ", chains dropped" : "");
    }
    // Last, the chains alone in 16 bits (the int ones are gone then); the
    // dump prints them as the int chains.
    Tables narrow(patterns, folding), intChains(patterns, folding);
    ASSERT_TRUE(narrow.narrowChains()) << what;
    EXPECT_EQ(narrow.tables().pBaseTable, nullptr) << what;
    ASSERT_TRUE(intChains.setRows(0, false)) << what;
    EXPECT_EQ(dumpOf(&intChains.tables()), dumpOf(&narrow.tables())) << what;
    for (size_t k = 0; k < texts.size(); ++k)
      EXPECT_EQ(want[k], everyRun(narrow, texts[k])) << what << " chains in 16 bits";
    ++compared;
    if (HasFailure()) return;
  }
  EXPECT_GT(compared, 100);
}

// Dropping the chains frees what the flat rows made needless, and the
// table size counts only what is held; 16-bit rows are half the 32-bit
// ones.
TEST(FlatRows, DroppedChainsLeaveOnlyWhatTheRunsRead) {
  Tables t({"\"keyword\"", "\"key\"", "k[a-z]+d", "^word"});
  ASSERT_TRUE(t.ok());
  const _lb_lexer& l = t.tables();
  const size_t narrow = lb_flatRowBytes(&l);
  EXPECT_EQ(narrow, (size_t)l.baseEntries * (size_t)l.flatStride * 2);
  ASSERT_TRUE(t.setRows(4, false));
  EXPECT_EQ(lb_flatRowBytes(&l), 2 * narrow);
  ASSERT_TRUE(t.setRows(2, false));
  const size_t chains = (size_t)(l.metaEntries + l.baseEntries + l.defEntries + l.nxtEntries + l.chkEntries) * 4;
  const size_t before = lb_lexerTableBytes(&l);
  const int states = l.baseEntries, classes = l.metaEntries;
  ASSERT_TRUE(t.setRows(2, true));
  EXPECT_EQ(lb_lexerTableBytes(&l), before - chains);
  EXPECT_TRUE(!l.pBaseTable && !l.pDefTable && !l.pNxtTable && !l.pChkTable && !l.pMetaTable);
  EXPECT_EQ(l.baseEntries, states);
  EXPECT_EQ(l.metaEntries, classes);
  EXPECT_TRUE(lb_lexerTablesReady(&l));
  // Dropping again does no harm; no rows are made without the chains.
  EXPECT_EQ(lb_dropChainTables(const_cast<_lb_lexer*>(&l)), 1);
  EXPECT_FALSE(t.setRows(4, false));
  std::vector<Report> out;
  EXPECT_EQ(t.onePass("a keyword", &out), 2);
  // Without flat rows the chains stay.
  Tables chainsOnly({"\"keyword\""});
  ASSERT_TRUE(chainsOnly.setRows(0, false));
  EXPECT_EQ(lb_dropChainTables(const_cast<_lb_lexer*>(&chainsOnly.tables())), 0);
  EXPECT_TRUE(chainsOnly.tables().pBaseTable != nullptr);
  // They narrow to 16 bits only where no rows stand beside them, once: a
  // check and next state in four bytes an entry, a base in two, no
  // defaults or meta classes.
  _lb_lexer* narrowed = const_cast<_lb_lexer*>(&chainsOnly.tables());
  const size_t intChains = lb_lexerTableBytes(narrowed);
  Tables withRows({"\"keyword\""});
  EXPECT_EQ(lb_narrowChainTables(const_cast<_lb_lexer*>(&withRows.tables())), 0);
  ASSERT_TRUE(chainsOnly.narrowChains());
  EXPECT_EQ(lb_narrowChainTables(narrowed), 0);
  EXPECT_TRUE(!narrowed->pBaseTable && !narrowed->pDefTable && !narrowed->pNxtTable && !narrowed->pChkTable &&
              !narrowed->pMetaTable);
  // Gone: meta, def and one of next/check at four bytes, half of each base.
  const size_t gone = (size_t)(narrowed->metaEntries + narrowed->defEntries + narrowed->nxtEntries) * 4 +
                      (size_t)narrowed->baseEntries * 2;
  EXPECT_EQ(lb_lexerTableBytes(narrowed), intChains - gone);
  EXPECT_TRUE(lb_lexerTablesReady(narrowed));
  EXPECT_EQ(chainsOnly.onePass("a keyword", &out), 2);
}

// More states than a 16-bit entry can name: the rows are 32 bits wide
// and still the chain walk's; 16 bits are refused.
TEST(FlatRows, AutomatonTooLargeFor16BitsGets32BitRows) {
  std::mt19937 rng(5151);
  std::vector<std::string> patterns;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int k = 0; k < 8; ++k) w += (char)('a' + rng() % 26);
    patterns.push_back("\"" + w + "\"");
    if (i % 100 == 0) text += w + " x" + w.substr(0, 5) + " ";
  }
  Tables t(patterns);
  ASSERT_TRUE(t.ok());
  ASSERT_GT(t.tables().baseEntries, 16384);
  EXPECT_TRUE(t.tables().pFlatNext != nullptr && t.tables().pFlatNext16 == nullptr);
  expectFlatRowsMatchTheChains(t.tables(), "3000 keywords");
  const std::vector<std::vector<Report>> want = everyRun(t, text);
  EXPECT_GT(want[0].size(), 30u);  // every keyword put in the text
  ASSERT_TRUE(t.setRows(4, true));
  EXPECT_EQ(want, everyRun(t, text));
  Tables narrow(patterns);
  EXPECT_FALSE(narrow.setRows(2, false));
}

}  // namespace

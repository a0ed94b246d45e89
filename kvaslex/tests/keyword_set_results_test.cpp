// The engine's results on the keyword sets and texts its benchmark times,
// and on texts built around its edges (matches across the 4 and 64 KiB
// marks and at both ends of the text, keywords side by side and inside
// longer words, upper-case letters, multi-byte letters), held against
// digests of the results as the engine gave them when they were recorded:
// a change made for speed must leave every automaton report, record,
// event and held expression as it was, in the same order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kvaslex/start_finder.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/eval_plan.h"
#include "lumbrin/expr/exp_eval.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/regexpr_mgr.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"
#include "content_filter_engine.h"
#include "keyword_sets.h"

namespace {

// FNV-1a over the results, field by field.
class Digest {
 public:
  void add(uint64_t v) {
    for (int i = 0; i < 8; ++i) byte((uint8_t)(v >> (8 * i)));
  }
  void add(const char* s) {
    const size_t n = s ? strlen(s) : 0;
    add((uint64_t)n);
    for (size_t i = 0; i < n; ++i) byte((uint8_t)s[i]);
  }
  uint64_t value() const { return h_; }

 private:
  void byte(uint8_t b) { h_ = (h_ ^ b) * 0x100000001b3ull; }
  uint64_t h_ = 0xcbf29ce484222325ull;
};

struct Results {
  unsigned reports = 0, records = 0, events = 0, held = 0;
  uint64_t digest = 0;
};

// A report's rule and span (the automaton's state numbers are its own).
int digestReport(int, int rule, unsigned offset, unsigned length, void* context, int) {
  Digest* d = static_cast<Digest*>(context);
  d->add((uint64_t)(int64_t)rule);
  d->add(offset);
  d->add(length);
  return 0;
}

// One content filter over every expression of a set, scanned and evaluated
// as the content filter does it (the benchmark's record_eval).
class SetEngine : public kwtest::ContentFilterEngine {
 public:
  explicit SetEngine(const kwtest::KeywordSet& set) : ContentFilterEngine(keywordsOf(set), kwtest::EngineSettings()) {
    info_.m_pScanSection = section;
    info_.m_strPartName = "body";
    if (section) defaultCap_ = section->matchCap;
  }

  Results run(const std::string& text, bool fullLists) {
    Results r;
    Digest d;
    unsigned reports = 0;
    // The start finder's reports alone, as the scan takes them.
    const LbLexer* folded = compiled->caseInsensitive;
    if (folded && folded->startFinder) {
      Digest raw;
      struct Counted {
        Digest* digest;
        unsigned* count;
      } counted{&raw, &reports};
      auto onReport = [](int state, int rule, unsigned offset, unsigned length, void* context, int header) {
        Counted* c = static_cast<Counted*>(context);
        ++*c->count;
        return digestReport(state, rule, offset, length, c->digest, header);
      };
      folded->startFinder->scan(&folded->tables, text.c_str(), (uint32_t)text.size(), onReport, &counted, 0, &starts_);
      d.add(raw.value());
    }
    r.reports = reports;
    section->matchCap = fullLists ? (1 << 30) : defaultCap_;
    lb_core_ScanSection_reset(section);
    lb_core_ScanSection_scan(section, text.c_str(), (unsigned)text.size(), false, 0, false, -1);
    for (uint32_t id = 0; id < section->listCount; ++id)
      for (const MatchInfo* m = lb_core_ScanSection_newestContentRecord(section, id); m; m = m->next) {
        ++r.records;
        d.add(id);
        d.add(m->offset);
        d.add(m->length);
        d.add(m->boundary);
        d.add(m->wordIndex);
        d.add((uint64_t)(int64_t)m->headerIndex);
        d.add((uint64_t)(int64_t)m->bufferLength);
      }
    info_.m_events.clear();
    info_.m_reasonQueue.clear();
    const LbExpTreeVec* trees = filter.pExpTrees->expressions;
    LbTreeWalk walk(section, trees);
    LbWalkedTree w;
    while (walk.next(&w)) {
      if (!w.tree) continue;
      const unsigned value = _evalExpTree(section, w.tree, kLbEvalContent, info_, expressions[w.index].op_wtrExpression,
                                          0, 3, 3, nullptr, &option, 0, 0, w.nodeIds, w.leaf);
      d.add(w.index);
      d.add(value);
      if (value) ++r.held;
    }
    for (const CEventDetail& e : info_.m_events) {
      d.add((uint64_t)(int64_t)e.filterIndex);
      d.add((uint64_t)(int64_t)e.offset);
      d.add((uint64_t)(int64_t)e.length);
      d.add(e.name.c_str());
      d.add(e.text.c_str());
    }
    r.events = (unsigned)info_.m_events.size();
    r.digest = d.value();
    return r;
  }

 private:
  static std::vector<kwtest::Keyword> keywordsOf(const kwtest::KeywordSet& set) {
    std::vector<kwtest::Keyword> keywords;
    for (size_t i = 0; i < set.expressions.size(); ++i)
      keywords.push_back({set.expressions[i].c_str(), set.caseSensitive[i] != 0});
    return keywords;
  }
  CClassifyInfo info_;
  std::vector<uint32_t> starts_;
  int32_t defaultCap_ = 32;
};

// Upper case of the set's letters: ASCII, and Cyrillic а-п (U+0430-043F,
// second byte 0xB0-0xBF) to А-П (0x90-0x9F).
std::string upper(const std::string& s) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = (unsigned char)out[i];
    if (c >= 'a' && c <= 'z') {
      out[i] = (char)(c - 32);
    } else if (c == 0xD0 && i + 1 < out.size() && (unsigned char)out[i + 1] >= 0xB0 &&
               (unsigned char)out[i + 1] <= 0xBF) {
      out[i + 1] = (char)((unsigned char)out[i + 1] - 0x20);
      ++i;
    }
  }
  return out;
}

// 192 KiB of the set's filler with its samples placed across the 4 KiB,
// 64 KiB and 128 KiB marks, at the start and the end, two and three side
// by side with no space, inside a longer word, in upper case and in mixed
// case, one per 200 bytes in between.
std::string edgeText(const kwtest::KeywordSet& set) {
  std::string text = kwtest::makeText(set, 192 << 10, 0, false);
  auto put = [&](size_t at, const std::string& s) {
    if (at + s.size() <= text.size()) text.replace(at, s.size(), s);
  };
  const size_t n = set.samples.size();
  auto sample = [&](size_t i) { return set.samples[(i * 7919) % n]; };
  put(0, sample(1));
  size_t i = 2;
  for (size_t at = 512; at + 64 < text.size(); at += 200, ++i) {
    switch (i % 6) {
      case 0:
        put(at, " " + sample(i) + sample(i + 1) + " ");
        break;
      case 1:
        put(at, " " + sample(i) + sample(i + 1) + sample(i + 2) + " ");
        break;
      case 2:
        put(at, "x" + sample(i) + "y");
        break;
      case 3:
        put(at, " " + upper(sample(i)) + " ");
        break;
      case 4: {
        std::string mixed = sample(i);
        const std::string up = upper(mixed);
        if (up.size() == mixed.size()) mixed.replace(0, up.size() / 2, up.substr(0, up.size() / 2));
        put(at, " " + mixed + " ");
        break;
      }
      default:
        put(at, " " + sample(i) + " ");
    }
  }
  // Across the marks, cut after one letter, in the middle and before the
  // last, with a whole one just before and just after.
  const size_t marks[] = {(size_t)4 << 10, (size_t)64 << 10, (size_t)128 << 10};
  for (int m = 0; m < 3; ++m) {
    const std::string s = sample(marks[m]);
    const size_t cut = m == 0 ? 1 : m == 1 ? s.size() / 2 : s.size() - 1;
    put(marks[m] - cut - s.size() - 1, s);
    put(marks[m] - cut, s);
    put(marks[m] - cut + s.size() + 1, s);
  }
  const std::string& last = sample(3);
  put(text.size() - last.size(), last);
  return text;
}

struct Case {
  const char* set;
  const char* text;  // 64k: 64 KiB, a hit per 64 bytes; 4k: 4 KiB, a hit per KiB;
                     // alpha: 64 KiB of the keywords' letters, no hit; adv: 16 KiB
                     // of keyword starts; edges: edgeText
  bool fullLists;
  Results expected;
};

std::string textOf(const kwtest::KeywordSet& set, const std::string& kind) {
  if (kind == "64k") return kwtest::makeText(set, 64 << 10, 64, false);
  if (kind == "4k") return kwtest::makeText(set, 4 << 10, 1024, false);
  if (kind == "alpha") return kwtest::makeText(set, 64 << 10, 0, true);
  if (kind == "adv") return kwtest::makeAdversarial(set, 16 << 10);
  return edgeText(set);
}

// The figures as the engine gave them when recorded (the sets and texts
// are drawn through libstdc++'s distributions).
const Case kCases[] = {
#include "keyword_set_results.inc"
};

TEST(KeywordSetResults, EveryReportRecordAndEventAsRecorded) {
  std::string lastSet;
  std::unique_ptr<kwtest::KeywordSet> set;
  std::unique_ptr<SetEngine> engine;
  for (const Case& c : kCases) {
    if (c.set != lastSet) {
      lastSet = c.set;
      engine.reset();
      set.reset(new kwtest::KeywordSet(kwtest::makeSet(c.set)));
      engine.reset(new SetEngine(*set));
      ASSERT_TRUE(engine->ready()) << c.set;
    }
    const std::string text = textOf(*set, c.text);
    // Twice: the second scan runs on the caches and lists the first left.
    for (int round = 0; round < 2; ++round) {
      const Results r = engine->run(text, c.fullLists);
      const std::string where = std::string(c.set) + "/" + c.text + (c.fullLists ? "/full" : "/capped") +
                                " round " + std::to_string(round);
      EXPECT_EQ(r.reports, c.expected.reports) << where;
      EXPECT_EQ(r.records, c.expected.records) << where;
      EXPECT_EQ(r.events, c.expected.events) << where;
      EXPECT_EQ(r.held, c.expected.held) << where;
      EXPECT_EQ(r.digest, c.expected.digest) << where;
      if (round == 1 && ::testing::Test::HasFailure())  // the figures as found, to compare
        printf("  {\"%s\", \"%s\", %s, {%u, %u, %u, %u, 0x%016llxull}},\n", c.set, c.text,
               c.fullLists ? "true" : "false", r.reports, r.records, r.events, r.held, (unsigned long long)r.digest);
    }
  }
}

}  // namespace

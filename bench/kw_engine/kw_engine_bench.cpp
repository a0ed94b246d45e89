// Throughput and compile cost of the keyword engine beside RE2::Set and
// Hyperscan. Every engine gets the same regular expressions: the keyword
// expressions are turned into patterns by the engine's own keyword-to-pattern
// step and translated to the others' syntax (quoted parts escaped).
//
// Sets: 1k and 10k dictionary words, 1k phrases, 100 ".WILD." and 50 ".REG."
// patterns, 1k words of which 10% case-sensitive, 1k Cyrillic and 1k
// Japanese words. Texts: 4 KiB, 64 KiB, 1 MiB and 16 MiB with no hit, one hit per KiB and one
// per 64 bytes; filler drawn from the keywords' own alphabet (words too short
// to hold a keyword, so still no hit) at 1 and 16 MiB; and single-line
// adversarial text (prefixes of the keywords that never complete) at 1 and
// 16 MiB (and the plain start-by-start run at 16 and 64 KiB beside it).
// record_eval_full runs recording and evaluation with match lists that never
// fill, so the scan cannot end early, at 1 and 16 MiB and on the adversarial
// lines. finder runs the start finder's scan alone (the starts and their
// reports as a content scan gets them, no recording) at 64 KiB and 1 MiB,
// one hit per 64 bytes: the scan's own share of record_eval; its starts and
// reports counters say how many of the finder's starts report. record runs
// the scan with recording and no evaluation on the same texts: record less
// finder is the recording's share, record_eval less record the evaluation's.
// Compile runs report the median time of five builds, the tables' bytes,
// the heap bytes the compiled engine holds and the growth of the resident
// set; scan runs of the keyword engine report the bytes its tables and start
// finder hold after the scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lumbrin/config/filter_types.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/eval_plan.h"
#include "lumbrin/expr/exp_eval.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/regexpr_mgr.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"
#include "kvaslex/start_finder.h"
#include "content_filter_engine.h"
#include "keyword_sets.h"

#ifdef KW_BENCH_RE2
#include <re2/re2.h>
#include <re2/set.h>
#endif
#ifdef KW_BENCH_HS
#include <hs/hs.h>
#endif

namespace {

// ---------------------------------------------------------------- inputs

using kwtest::KeywordSet;
using kwtest::makeAdversarial;
using kwtest::makeSet;
using kwtest::makeText;

// Heap bytes in use (small blocks and mapped ones): what an engine holds is
// the difference while it lives, whatever pages the allocator reuses.
long heapInUseKiB() {
  const struct mallinfo2 m = mallinfo2();
  return (long)((m.uordblks + m.hblkhd) / 1024);
}

long rssKiB() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * 4;
}

// ---------------------------------------------------------------- engines

int countReport(int, int, unsigned, unsigned, void* context, int) {
  ++*static_cast<size_t*>(context);
  return 0;
}

// The keyword engine over one content filter holding every expression.
class KeywordEngine : public kwtest::ContentFilterEngine {
 public:
  explicit KeywordEngine(const KeywordSet& set) : ContentFilterEngine(keywordsOf(set), kwtest::EngineSettings()) {
    info_.m_pScanSection = section;
    if (section) defaultCap_ = section->matchCap;
  }
  static const int32_t kUnlimitedRecords = 1 << 30;

  static std::vector<kwtest::Keyword> keywordsOf(const KeywordSet& set) {
    std::vector<kwtest::Keyword> keywords;
    for (size_t i = 0; i < set.expressions.size(); ++i)
      keywords.push_back({set.expressions[i].c_str(), set.caseSensitive[i] != 0});
    return keywords;
  }
  bool ok() const { return section != nullptr; }

  // The parts of tableBytes(): the compressed tables, the flat rows beside
  // them, and the start finder with its caches and keyword-list table.
  struct TableParts {
    size_t compressed = 0, flat = 0, finder = 0;
  };
  TableParts tableParts() const {
    TableParts parts;
    for (const LbLexer* l : {compiled->caseInsensitive, compiled->caseSensitive}) {
      if (!l) continue;
      const size_t flat = lb_flatRowBytes(&l->tables);
      parts.flat += flat;
      parts.compressed += lb_lexerTableBytes(&l->tables) - flat;
      if (l->startFinder) parts.finder += l->startFinder->memoryBytes();
    }
    return parts;
  }

  // Bytes of both automata's tables and the start finder (with its caches).
  size_t tableBytes() const {
    size_t bytes = 0;
    for (const LbLexer* l : {compiled->caseInsensitive, compiled->caseSensitive}) {
      if (!l) continue;
      bytes += lb_lexerTableBytes(&l->tables);
      if (l->startFinder) bytes += l->startFinder->memoryBytes();
    }
    return bytes;
  }

  // The automaton alone, every start position tried as the scan does (in
  // one pass over the text).
  size_t runLexer(const std::string& text) const {
    size_t reports = 0;
    lb_runLexerAllStarts(&compiled->caseInsensitive->tables, text.c_str(), 0, text.size(), countReport, &reports, 0);
    return reports;
  }

  // The start finder's scan alone, as a content scan runs it (starts and
  // their reports, no recording): the scan's share of record_eval.
  // The places table comes from a scan of the section over the text, as
  // the scan hands it to the finder.
  size_t runFinder(const std::string& text) {
    size_t reports = 0;
    const LbLexer* l = compiled->caseInsensitive;
    if (!l->startFinder) return runLexer(text);
    if (!siftMade_) {
      scanAndRecord(text);
      sift_ = lb_core_ScanSection_startSift(section);
      siftMade_ = true;
    }
    l->startFinder->scan(&l->tables, text.c_str(), (uint32_t)text.size(), countReport, &reports, 0, &starts_, sift_);
    return reports;
  }

  // The same, one automaton run from every start: the plain form, for
  // comparison on short texts (quadratic on long lines with ".*").
  size_t runLexerStartByStart(const std::string& text) const {
    size_t reports = 0;
    unsigned long p = 0, n = text.size();
    while (p < n) {
      long first = lb_runLexerEx(0, 0, compiled->caseInsensitive, text.c_str(), p, n, countReport, &reports, 0);
      if (first < 0) break;
      p = (unsigned long)first + 1;
    }
    return reports;
  }

  // The scan and its recording, as scanAndEvaluate makes them, and no
  // evaluation; returns the lists that took a record.
  unsigned scanAndRecord(const std::string& text) {
    section->matchCap = defaultCap_;
    lb_core_ScanSection_reset(section);
    lb_core_ScanSection_scan(section, text.c_str(), (unsigned)text.size(), false, 0, false, -1);
    return section->touchedCount;
  }
  size_t finderStarts() const { return starts_.size(); }

  // Recording and the evaluation of every expression. fullLists: the
  // match lists take records without a limit, so that no list fills and
  // the scan never ends early (the product keeps matchCap per pattern).
  unsigned scanAndEvaluate(const std::string& text, bool fullLists = false) {
    section->matchCap = fullLists ? kUnlimitedRecords : defaultCap_;
    lb_core_ScanSection_reset(section);
    lb_core_ScanSection_scan(section, text.c_str(), (unsigned)text.size(), false, 0, false, -1);
    info_.m_events.clear();
    info_.m_reasonQueue.clear();
    unsigned held = 0;
    const LbExpTreeVec* trees = filter.pExpTrees->expressions;
    LbTreeWalk walk(section, trees);  // as the content filter walks them
    LbWalkedTree w;
    while (walk.next(&w))
      if (w.tree &&
          _evalExpTree(section, w.tree, kLbEvalContent, info_, "", 0, 3, 3, nullptr, &option, 0, 0, w.nodeIds, w.leaf))
        ++held;
    return held;
  }

  // The generated patterns (one per pattern-carrying node).
  std::vector<std::string> patterns() const {
    std::vector<std::string> out;
    const LbExpTreeVec* trees = filter.pExpTrees ? filter.pExpTrees->expressions : nullptr;
    for (uint32_t k = 0; trees && k < trees->count; ++k) {
      const LbExpTree* t = trees->trees[k];
      for (uint32_t n = 0; t && n < t->count; ++n)
        if (t->nodes[n].pattern) out.push_back(t->nodes[n].pattern);
    }
    return out;
  }

 private:
  CClassifyInfo info_;
  std::vector<uint32_t> starts_;  // kept from scan to scan, as a scan section keeps it
  const uint8_t* sift_ = nullptr;  // the places table the section scan hands the finder
  bool siftMade_ = false;
  int32_t defaultCap_ = 32;
};

// The engine's pattern syntax to PCRE/RE2 syntax: quoted parts escaped.
std::string translate(const std::string& pattern) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < pattern.size()) {
      out += c;
      out += pattern[++i];
    } else if (quoted && ((unsigned char)c < 0x80) && !isalnum((unsigned char)c) && c != ' ') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

#ifdef KW_BENCH_RE2
class Re2Engine {
 public:
  explicit Re2Engine(const std::vector<std::string>& patterns) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(false);
    options.set_max_mem(1LL << 31);
    options.set_log_errors(false);
    set_.reset(new RE2::Set(options, RE2::UNANCHORED));
    for (const std::string& p : patterns)
      if (set_->Add(translate(p), nullptr) < 0) ++rejected_;
    ok_ = set_->Compile();
  }
  bool ok() const { return ok_; }
  size_t run(const std::string& text) const {
    std::vector<int> hits;
    set_->Match(text, &hits);
    return hits.size();
  }

 private:
  std::unique_ptr<RE2::Set> set_;
  int rejected_ = 0;
  bool ok_ = false;
};
#endif

#ifdef KW_BENCH_HS
class HsEngine {
 public:
  explicit HsEngine(const std::vector<std::string>& patterns) {
    std::vector<std::string> translated;
    for (const std::string& p : patterns) translated.push_back(translate(p));
    std::vector<const char*> expressions;
    std::vector<unsigned> flags, ids;
    for (size_t i = 0; i < translated.size(); ++i) {
      expressions.push_back(translated[i].c_str());
      flags.push_back(HS_FLAG_CASELESS | HS_FLAG_ALLOWEMPTY);
      ids.push_back((unsigned)i);
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), (unsigned)expressions.size(), HS_MODE_BLOCK,
                         nullptr, &db_, &error) != HS_SUCCESS) {
      if (error) {
        fprintf(stderr, "hyperscan: %s (pattern %d)\n", error->message, error->expression);
        hs_free_compile_error(error);
      }
      db_ = nullptr;
      return;
    }
    if (hs_alloc_scratch(db_, &scratch_) != HS_SUCCESS) scratch_ = nullptr;
  }
  ~HsEngine() {
    if (scratch_) hs_free_scratch(scratch_);
    if (db_) hs_free_database(db_);
  }
  bool ok() const { return db_ && scratch_; }
  size_t tableBytes() const {
    size_t bytes = 0;
    if (db_) hs_database_size(db_, &bytes);
    return bytes;
  }
  size_t run(const std::string& text) const {
    size_t matches = 0;
    auto onMatch = [](unsigned, unsigned long long, unsigned long long, unsigned, void* context) {
      ++*static_cast<size_t*>(context);
      return 0;
    };
    hs_scan(db_, text.data(), (unsigned)text.size(), 0, scratch_, onMatch, &matches);
    return matches;
  }

 private:
  hs_database_t* db_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;
};
#endif

// ---------------------------------------------------------------- cache

struct Prepared {
  KeywordSet set;
  std::unique_ptr<KeywordEngine> engine;
#ifdef KW_BENCH_RE2
  std::unique_ptr<Re2Engine> re2;
#endif
#ifdef KW_BENCH_HS
  std::unique_ptr<HsEngine> hs;
#endif
};

Prepared& prepared(const std::string& name) {
  static std::map<std::string, std::unique_ptr<Prepared>> cache;
  auto& slot = cache[name];
  if (!slot) {
    slot.reset(new Prepared);
    slot->set = makeSet(name);
    slot->engine.reset(new KeywordEngine(slot->set));
    std::vector<std::string> patterns = slot->engine->patterns();
#ifdef KW_BENCH_RE2
    slot->re2.reset(new Re2Engine(patterns));
#endif
#ifdef KW_BENCH_HS
    slot->hs.reset(new HsEngine(patterns));
#endif
  }
  return *slot;
}

enum TextKind { kFiller, kKeywordAlphabet, kAdversarial };

const std::string& text(const std::string& setName, size_t size, size_t hitEvery, TextKind kind) {
  static std::map<std::string, std::string> cache;
  std::string key =
      setName + "/" + std::to_string(size) + "/" + std::to_string(hitEvery) + "/" + std::to_string((int)kind);
  auto it = cache.find(key);
  if (it == cache.end()) {
    const KeywordSet& set = prepared(setName).set;
    it = cache
             .emplace(key, kind == kAdversarial ? makeAdversarial(set, size)
                                                : makeText(set, size, hitEvery, kind == kKeywordAlphabet))
             .first;
  }
  return it->second;
}

enum Engine { kLexer, kRecordEval, kRe2Set, kHyperscan, kLexerStartByStart, kRecordEvalFull, kFinder, kRecord };

// Every engine scans the text once before the timed runs: the keyword
// engine's start finder and RE2's DFA both make their states lazily and keep
// them from scan to scan, so the timed runs show a server's steady state;
// the cost of making the states is in neither side's figures.
void scanBenchmark(benchmark::State& state, std::string setName, Engine engine, size_t size, size_t hitEvery,
                   TextKind kind) {
  Prepared& p = prepared(setName);
  const std::string& t = text(setName, size, hitEvery, kind);
  size_t sink = 0;
  switch (engine) {
    case kLexer:
      if (!p.engine->ok()) return state.SkipWithError("engine failed to compile");
      sink += p.engine->runLexer(t);
      for (auto _ : state) sink += p.engine->runLexer(t);
      break;
    case kLexerStartByStart:
      if (!p.engine->ok()) return state.SkipWithError("engine failed to compile");
      for (auto _ : state) sink += p.engine->runLexerStartByStart(t);
      break;
    case kRecordEval:
      if (!p.engine->ok()) return state.SkipWithError("engine failed to compile");
      sink += p.engine->scanAndEvaluate(t);
      for (auto _ : state) sink += p.engine->scanAndEvaluate(t);
      state.counters["held"] = (double)p.engine->scanAndEvaluate(t);
      state.counters["tables_KiB"] = (double)p.engine->tableBytes() / 1024.0;
      break;
    case kFinder:
      if (!p.engine->ok()) return state.SkipWithError("engine failed to compile");
      sink += p.engine->runFinder(t);
      for (auto _ : state) sink += p.engine->runFinder(t);
      state.counters["reports"] = (double)p.engine->runFinder(t);
      state.counters["starts"] = (double)p.engine->finderStarts();
      break;
    case kRecord:
      if (!p.engine->ok()) return state.SkipWithError("engine failed to compile");
      sink += p.engine->scanAndRecord(t);
      for (auto _ : state) sink += p.engine->scanAndRecord(t);
      state.counters["lists"] = (double)p.engine->scanAndRecord(t);
      break;
    case kRecordEvalFull:
      if (!p.engine->ok()) return state.SkipWithError("engine failed to compile");
      sink += p.engine->scanAndEvaluate(t, true);
      for (auto _ : state) sink += p.engine->scanAndEvaluate(t, true);
      state.counters["held"] = (double)p.engine->scanAndEvaluate(t, true);
      break;
    case kRe2Set:
#ifdef KW_BENCH_RE2
      if (!p.re2->ok()) return state.SkipWithError("RE2::Set failed to compile");
      sink += p.re2->run(t);
      for (auto _ : state) sink += p.re2->run(t);
      // The patterns RE2::Set finds, beside record_eval's held expressions
      // (one pattern each in every set). The keywords' word boundaries are
      // flags of the engine's patterns, not part of the translated ones: on
      // the dictionary sets RE2 also finds a keyword inside a longer hit (a
      // few more than held; with \b around each pattern the same count).
      state.counters["held"] = (double)p.re2->run(t);
#else
      return state.SkipWithError("RE2 not found");
#endif
      break;
    case kHyperscan:
#ifdef KW_BENCH_HS
      if (!p.hs->ok()) return state.SkipWithError("Hyperscan failed to compile");
      sink += p.hs->run(t);
      for (auto _ : state) sink += p.hs->run(t);
#else
      return state.SkipWithError("Hyperscan not found");
#endif
      break;
  }
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.size());
}

// The compile time is the median of a few builds (the first build of a
// process also pays for fresh heap pages); the memory figures are of the
// builds as they come.
void compileBenchmark(benchmark::State& state, std::string setName, Engine engine) {
  const int kBuilds = 5;
  KeywordSet set = makeSet(setName);
  std::vector<std::string> patterns;
  {
    KeywordEngine probe(set);
    patterns = probe.patterns();
  }
  long before = rssKiB(), peak = 0, held = 0;
  size_t tables = 0;
  for (auto _ : state) {
    std::vector<double> seconds;
    for (int build = 0; build < kBuilds; ++build) {
      const long heapBefore = heapInUseKiB();
      const auto started = std::chrono::steady_clock::now();
      // Time, resident-set growth and heap held, read while the engine lives.
      auto built = [&] {
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        peak = std::max(peak, rssKiB() - before);
        held = heapInUseKiB() - heapBefore;
      };
      if (engine == kLexer) {
        KeywordEngine e(set);
        built();
        tables = e.tableBytes();
        const KeywordEngine::TableParts parts = e.tableParts();
        state.counters["compressed_KiB"] = (double)parts.compressed / 1024.0;
        state.counters["flat_KiB"] = (double)parts.flat / 1024.0;
        state.counters["finder_KiB"] = (double)parts.finder / 1024.0;
        benchmark::DoNotOptimize(e.ok());
      }
#ifdef KW_BENCH_RE2
      if (engine == kRe2Set) {
        Re2Engine e(patterns);
        built();
        benchmark::DoNotOptimize(e.ok());
      }
#endif
#ifdef KW_BENCH_HS
      if (engine == kHyperscan) {
        HsEngine e(patterns);
        built();
        tables = e.tableBytes();
        benchmark::DoNotOptimize(e.ok());
      }
#endif
    }
    if (seconds.empty()) return state.SkipWithError("engine not built");
    std::sort(seconds.begin(), seconds.end());
    state.SetIterationTime(seconds[seconds.size() / 2]);
  }
  state.counters["rss_growth_KiB"] = (double)peak;
  state.counters["heap_held_KiB"] = (double)held;
  if (tables) state.counters["tables_KiB"] = (double)tables / 1024.0;
  // What the memory goal weighs: the heap the compiled keyword engine
  // holds against Hyperscan's database bytes.
  if (engine == kLexer) state.counters["compiled_KiB"] = (double)held;
  if (engine == kHyperscan) state.counters["compiled_KiB"] = (double)tables / 1024.0;
}

const char* engineName(Engine e) {
  switch (e) {
    case kLexer:
      return "lexer";
    case kRecordEval:
      return "record_eval";
    case kRe2Set:
      return "re2_set";
    case kLexerStartByStart:
      return "lexer_start_by_start";
    case kRecordEvalFull:
      return "record_eval_full";
    case kFinder:
      return "finder";
    case kRecord:
      return "record";
    default:
      return "hyperscan";
  }
}

void registerAll() {
  const size_t sizes[] = {4 << 10, 64 << 10, 1 << 20, 16 << 20};
  const size_t densities[] = {0, 1024, 64};
  const Engine engines[] = {kLexer, kRecordEval, kRe2Set, kHyperscan};
  for (const std::string& name : kwtest::keywordSetNames()) {
    const char* s = name.c_str();
    for (Engine e : {kLexer, kRe2Set, kHyperscan}) {
      std::string name = std::string("compile/") + s + "/" + engineName(e);
      benchmark::RegisterBenchmark(name.c_str(), compileBenchmark, std::string(s), e)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    for (size_t size : sizes)
      for (size_t density : densities)
        for (Engine e : engines) {
          std::string name = std::string("scan/") + s + "/" + std::to_string(size >> 10) + "KiB/hit" +
                             std::to_string(density) + "/" + engineName(e);
          benchmark::RegisterBenchmark(name.c_str(), scanBenchmark, std::string(s), e, size, density, kFiller)
              ->Unit(benchmark::kMillisecond);
        }
    // The same with lists that never fill (no early end of the scan).
    for (size_t size : {(size_t)1 << 20, (size_t)16 << 20})
      for (size_t density : densities) {
        std::string name = std::string("scan/") + s + "/" + std::to_string(size >> 10) + "KiB/hit" +
                           std::to_string(density) + "/" + engineName(kRecordEvalFull);
        benchmark::RegisterBenchmark(name.c_str(), scanBenchmark, std::string(s), kRecordEvalFull, size, density,
                                     kFiller)
            ->Unit(benchmark::kMillisecond);
      }
    // The scan's own share of record_eval on dense texts, and the scan with
    // its recording, no goal of their own.
    for (size_t size : {(size_t)64 << 10, (size_t)1 << 20})
      for (Engine e : {kFinder, kRecord}) {
        std::string name = std::string("scan/") + s + "/" + std::to_string(size >> 10) + "KiB/hit64/" + engineName(e);
        benchmark::RegisterBenchmark(name.c_str(), scanBenchmark, std::string(s), e, size, (size_t)64, kFiller)
            ->Unit(benchmark::kMillisecond);
      }
    // No hit, filler from the keywords' own letters: nothing to step over.
    for (size_t size : {(size_t)1 << 20, (size_t)16 << 20})
      for (Engine e : engines) {
        std::string name = std::string("kwalpha/") + s + "/" + std::to_string(size >> 10) + "KiB/hit0/" + engineName(e);
        benchmark::RegisterBenchmark(name.c_str(), scanBenchmark, std::string(s), e, size, (size_t)0, kKeywordAlphabet)
            ->Unit(benchmark::kMillisecond);
      }
    // Single-line adversarial text at 1 and 16 MiB: the per-byte cost
    // must not grow with the line (compare the two sizes' MB/s). The
    // plain start-by-start run is shown beside it on short lines only:
    // with ".WILD." patterns it is quadratic on one line.
    for (size_t size : {(size_t)1 << 20, (size_t)16 << 20})
      for (Engine e : {kLexer, kRecordEval, kRecordEvalFull, kRe2Set, kHyperscan}) {
        std::string name = std::string("adversarial/") + s + "/" + std::to_string(size >> 10) + "KiB/" + engineName(e);
        benchmark::RegisterBenchmark(name.c_str(), scanBenchmark, std::string(s), e, size, (size_t)0, kAdversarial)
            ->Unit(benchmark::kMillisecond);
      }
    for (size_t size : {(size_t)16 << 10, (size_t)64 << 10}) {
      std::string name =
          std::string("adversarial/") + s + "/" + std::to_string(size >> 10) + "KiB/" + engineName(kLexerStartByStart);
      benchmark::RegisterBenchmark(name.c_str(), scanBenchmark, std::string(s), kLexerStartByStart, size, (size_t)0,
                                   kAdversarial)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

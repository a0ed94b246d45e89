// Benchmarks of the DLP policy engine (one engine over a collection):
//   Infer/<bytes>           inferOnDataMotion MB/s with 20 entities and 50 keyword
//                           lists of 100 keywords (5,000 in all), 64 KiB, 1 MiB, 6 MiB
//   Pcre2JitLoop/<bytes>    the 20 entity patterns, each run once over the text with
//                           PCRE2 JIT (the per-pattern loop the engine is compared with)
//   InferThreads            the 64 KiB inference on 1 to 16 threads at once
//   Reload                  a policy update of 100 templates and 10,000 keywords
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "kvdlppe/KVDLPPEConstants.h"
#include "kvdlppe/KVDLPPolicyEngine.h"

#ifdef DLP_BENCH_PCRE2
// pcre2.h needs the code unit width before it is included; 8 makes the generic names mean the
// functions for byte strings.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

using namespace kvdlppe;
using namespace enginetest;

namespace {

// Each pattern has its own three-digit prefix, 100 to 119. Pattern 5 is \D(105-\d{2}-\d{4})\D, the
// one that finds the 105-22-3333 planted by textOf.
std::vector<std::string> entityPatterns() {
  std::vector<std::string> patterns;
  for (int i = 0; i < 20; ++i) patterns.push_back("\\D(" + std::to_string(100 + i) + "-\\d{2}-\\d{4})\\D");
  return patterns;
}

// Builds the same policy for the same arguments, since the generator's seed is fixed. The id
// ranges must stay apart: entities use 1000 to 1019, lists 2000 to 2049, and templates start at
// 10000 in steps of 10, which leaves room for the sub id top + 1.
PolicyBuilder benchPolicy(int templates, int keywordsPerList) {
  PolicyBuilder p;
  const auto patterns = entityPatterns();
  for (int i = 0; i < 20; ++i) p.entity(1000 + i, "entity" + std::to_string(i), patterns[i]);
  std::mt19937 rng(11);
  for (int l = 0; l < 50; ++l) {
    std::vector<std::string> words;
    // The x between list number and random number keeps lists from sharing a word: kw1x23 and
    // kw12x3 would otherwise both be kw123.
    for (int k = 0; k < keywordsPerList; ++k)
      words.push_back("kw" + std::to_string(l) + "x" + std::to_string(rng() % 1000000));
    p.keywordList(2000 + l, "list" + std::to_string(l), words);
  }
  std::vector<long long> tops;
  for (int t = 0; t < templates; ++t) {
    const long long top = 10000 + t * 10;
    std::vector<Block> blocks;
    // Template 25 refers to entity 1005 and list 2025. With 100 templates each entity is used five
    // times and each list twice; with 20, the lists from 2020 on are in the policy but in no
    // template.
    blocks.push_back({0, ENTITY, 1000 + t % 20, 1});
    blocks.push_back({2, KEYWORDS, 2000 + t % 50});
    p.templ(top, "template" + std::to_string(t), {{top + 1, "sub", 0, blocks}});
    tops.push_back(top);
  }
  p.rule(1, "Bench rule", 1, tops);
  return p;
}

// Builds one text per size and keeps it. The returned reference stays valid when other sizes are
// added, because std::map does not move its elements.
const std::string& textOf(size_t bytes) {
  static std::map<size_t, std::string> texts;
  std::string& text = texts[bytes];
  if (text.empty()) {
    std::mt19937 rng(5);
    const char* words[] = {"report ", "budget ", "client ", "delivery ", "note ", "total ", "2024 ", "quarterly "};
    while (text.size() < bytes) {
      text += words[rng() % 8];
      // The spaces around the value supply the \D the patterns want on both sides. Words average 7
      // bytes, so 64 KiB holds roughly 18 of these values.
      if (rng() % 500 == 0) text += " 105-22-3333 ";
      if (rng() % 700 == 0) text += " kw3x12 ";
    }
    text.resize(bytes);
  }
  return text;
}

struct Core {
  Core() {
    std::map<std::string, std::string> args;
    args[KVDLPPE_EV_AMERICA_NAME_FILEPATH_ARG_NAME] = QXE_DATA_DIR "/american-name.txt";
    args[KVDLPPE_EV_DEF_FILEPATH_ARG_NAME] = QXE_DATA_DIR "/etyv";
    args[KVDLPPE_SIG_SEARCHER_CFG_FILEPATH_ARG_NAME] = QXE_DATA_DIR "/qxe.conf";
    // The data file paths are handed over before the engine below is constructed.
    KVDLPPolicyEngine::init(args);
    PolicyBuilder p = benchPolicy(20, 100);
    engine.reset(
        new KVDLPPolicyEngine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, KVDLPPE_DFT_PLUGGER_ARGS, nullptr));
    // This must equal the rule name given in benchPolicy.
    env.ruleNames.insert("Bench rule");
  }
  std::unique_ptr<KVDLPPolicyEngine> engine;
  _KVDLPPEEnvironment env;
};
// The static is initialized once even if several benchmark threads arrive together. The object is
// not deleted, so no engine destructor runs at process exit.
Core& core() {
  static Core* c = new Core();
  return *c;
}

void infer(const std::string& text) {
  // A new result for each call keeps rules from one inference out of the next one's count.
  _KVDLPPEResult result;
  _KVDLPPEDocInfor doc;
  doc.text = text.data();
  doc.textLen = text.size();
  core().engine->inferOnDataMotion(result, core().env, doc, _KVDLPPEChannelInfor());
  benchmark::DoNotOptimize(result.rules.size());
}

void BM_Infer(benchmark::State& state) {
  const std::string& text = textOf(static_cast<size_t>(state.range(0)));
  // Builds the engine before the timed loop, so the first iteration does not pay for it.
  core();
  for (auto _ : state) infer(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Infer)->Arg(64 << 10)->Arg(1 << 20)->Arg(6 << 20)->Unit(benchmark::kMillisecond);

void BM_InferThreads(benchmark::State& state) {
  const std::string& text = textOf(64 << 10);
  core();
  for (auto _ : state) infer(text);
  // The library adds up the bytes of all threads, so each thread reports just its own.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// The range doubles: 1, 2, 4, 8 and 16 threads. Wall-clock time makes the rate show the throughput
// of all threads together.
BENCHMARK(BM_InferThreads)->ThreadRange(1, 16)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef DLP_BENCH_PCRE2
void BM_Pcre2JitLoop(benchmark::State& state) {
  const std::string& text = textOf(static_cast<size_t>(state.range(0)));
  std::vector<pcre2_code*> codes;
  for (const std::string& p : entityPatterns()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.c_str()), p.size(), 0, &error, &offset, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    codes.push_back(code);
  }
  pcre2_match_data* match = pcre2_match_data_create(4, nullptr);
  for (auto _ : state) {
    size_t hits = 0;
    for (pcre2_code* code : codes) {
      PCRE2_SIZE start = 0;
      while (pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, match, nullptr) >
             0) {
        ++hits;
        // Goes on after the whole match, the closing \D included. A match is at least 13 bytes
        // long, so start moves forward each time.
        start = pcre2_get_ovector_pointer(match)[1];
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  pcre2_match_data_free(match);
  for (pcre2_code* code : codes) pcre2_code_free(code);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Pcre2JitLoop)->Arg(64 << 10)->Arg(1 << 20)->Arg(6 << 20)->Unit(benchmark::kMillisecond);
#endif

void BM_Reload(benchmark::State& state) {
  core();
  // 50 lists of 200 words make the 10,000 keywords. The benchmark has its own engine, so the
  // shared one keeps its smaller policy.
  PolicyBuilder p = benchPolicy(100, 200);
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, KVDLPPE_DFT_PLUGGER_ARGS, nullptr);
  _KVDLPPEEnvironment env;
  env.ruleNames.insert("Bench rule");
  for (auto _ : state) {
    kvdlppd::KVDLPPDCollection copy = p.c;
    engine.updatePolicy(copy);
    _KVDLPPEResult result;
    _KVDLPPEDocInfor doc;
    // A one-byte text keeps scanning out of the figure as far as possible.
    doc.text = "x";
    doc.textLen = 1;
    engine.inferOnDataMotion(result, env, doc, _KVDLPPEChannelInfor());  // rebuilds the searchers
  }
}
BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

// The entity scan of the filtering library through its exported interface
// (open a section, hand over the body or the parts, read the outcomes and
// events, close) beside the keyword engine called directly on the same
// compiled scan option (reset, scan, evaluate per text) and a plain RE2::Set
// of the same keywords with word boundaries, case-insensitive.
//
// Keywords: 200 generated dictionary words in 10 content filters of 20.
// Texts: a 1 MiB body and 100 parts of 10 KiB, filler words that never hit
// and one keyword about every KiB. Each side counts what it found
// ("hits": filters triggered by the library and the engine, keywords found
// by RE2::Set), so the runs can be checked to do the same work. The
// interface and the engine run at 1, 4 and 8 threads, each thread with its
// own section on the shared scan option; the engine's scaling is the
// machine's, against which the interface's is read. The parts go through
// the interface as body parts of one section.
#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <re2/set.h>
#include <stdlib.h>
#include <unicode/uvernum.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lumbrin/api/kvlb.h"
#include "../../lb_helpr/tests/host_lock_pool.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/expr/filter_eval.h"
#include "lumbrin/expr/scan_section.h"

namespace {

#define LB_STR2(x) #x
#define LB_STR(x) LB_STR2(x)
const char kICUCommon[] = "/usr/lib/x86_64-linux-gnu/libicuuc.so." LB_STR(U_ICU_VERSION_MAJOR_NUM);
const char kICUI18n[] = "/usr/lib/x86_64-linux-gnu/libicui18n.so." LB_STR(U_ICU_VERSION_MAJOR_NUM);
const KvlbErrorCode kOk = 0x01D10000u;
const int kFilters = 10, kPerFilter = 20;

struct Corpus {
  std::vector<std::string> keywords;
  std::string body;                // 1 MiB
  std::vector<std::string> parts;  // 100 x 10 KiB
  tagLbData* option = nullptr;
};

std::string randomWord(std::mt19937& rng, const char* alphabet, int minLength, int maxLength) {
  std::uniform_int_distribution<int> length(minLength, maxLength);
  std::uniform_int_distribution<size_t> letter(0, strlen(alphabet) - 1);
  std::string w;
  for (int i = length(rng); i > 0; --i) w += alphabet[letter(rng)];
  return w;
}

// Filler words from letters no keyword uses, one keyword about every KiB.
std::string text(std::mt19937& rng, const std::vector<std::string>& keywords, size_t size) {
  std::string out;
  size_t nextHit = 512;
  std::uniform_int_distribution<size_t> pick(0, keywords.size() - 1);
  while (out.size() < size) {
    if (out.size() >= nextHit) {
      out += keywords[pick(rng)];
      nextHit += 1024;
    } else {
      out += randomWord(rng, "qxzjvw", 3, 9);
    }
    out += (out.size() % 80 < 8) ? '\n' : ' ';
  }
  out.resize(size);
  return out;
}

Corpus& corpus() {
  static Corpus* c = [] {
    auto* built = new Corpus;
    std::mt19937 rng(26);
    for (int i = 0; i < kFilters * kPerFilter; ++i) built->keywords.push_back(randomWord(rng, "abcdefghiklmnoprstuy", 6, 11));
    built->body = text(rng, built->keywords, 1 << 20);
    for (int i = 0; i < 100; ++i) built->parts.push_back(text(rng, built->keywords, 10 << 10));
    return built;
  }();
  return *c;
}


// Starts the library once and builds the shared scan option.
bool startLibrary() {
  static bool started = [] {
    char home[] = "/tmp/lbbenchXXXXXX";
    if (!mkdtemp(home)) return false;
    KvlbErrorCode err = kOk;
    kvlb_hf_loadICU_ex(&err, kICUCommon, kICUI18n);
    kvlb_hf_setOption(&err, nullptr, "TempPath", home, 0);
    static LbSGlobalSettingInfo settings = {};
    settings.DefaultCharset = "us-ascii";
    settings.MaxDeComposeDepth = 20;
    settings.MaxFrontScanSize = settings.MaxBackScanSize = settings.ExtractFileSizeLimit = 100;
    settings.HomePath = strdup(home);
    settings.NotifyCharset = "us-ascii";
    settings.NotifyContentFilter = "%filter_type% -- %detected%";
    settings.NotifyExpressionDetected = "%entity%";
    kvlb_hf_staticInit(&err, &settings, "", nullptr, hostLockPool, nullptr, LB_BENCH_NOKSI_PATH, nullptr);
    if (err != kOk) return false;
    Corpus& c = corpus();
    c.option = kvlb_hf_allocScanOption(&err, "us-ascii", "bench");
    for (int f = 0; f < kFilters; ++f) {
      std::vector<tagLbExpParm> parms;
      for (int k = 0; k < kPerFilter; ++k)
        parms.push_back(tagLbExpParm{0, 1, 0, 1, const_cast<char*>(c.keywords[f * kPerFilter + k].c_str())});
      tagLbExpVecParm vec = {kPerFilter, parms.data()};
      std::string name = "filter" + std::to_string(f);
      tagLbData* filter =
          kvlb_hf_composeContentFilter(&err, "us-ascii", name.c_str(), 0x1, "", 0, "", &vec, 3, 1, 1, 0);
      kvlb_hf_addFiltertoScanOption(&err, c.option, filter);
    }
    LbSGlobalMsgInfo msg = {0, 0};
    lb_handle_t warm = kvlb_hf_prepareScanSection(&err, c.option, &msg);  // prepares the option once
    kvlb_hf_closeScanSection(&err, warm, nullptr, 0, nullptr);
    return err == kOk;
  }();
  return started;
}

int triggered(const lb_outcome_t* outcomes) {
  int n = 0;
  for (int i = 0; i < kFilters; ++i) n += outcomes[i] != 0;
  return n;
}

// Through the interface: one section per message, every text a body part.
void scanThroughInterface(benchmark::State& state, bool parts) {
  if (!startLibrary()) {
    state.SkipWithError("library did not start");
    return;
  }
  Corpus& c = corpus();
  KvlbErrorCode err = kOk;
  LbSAttachExportField* fields = kvlb_hf_allocExportedField(&err);
  kvlb_hf_addHeaderField(&err, fields, "Content-Type\ttext/plain", "charset\tus-ascii");
  int64_t hits = 0, bytes = 0;
  for (auto _ : state) {
    LbSGlobalMsgInfo msg = {1 << 20, parts ? 100u : 0u};
    lb_handle_t handle = kvlb_hf_prepareScanSection(&err, c.option, &msg);
    if (parts) {
      for (const std::string& p : c.parts) kvlb_hf_scanContentM(&err, handle, 1, fields, p.data(), p.size(), nullptr);
    } else {
      kvlb_hf_scanContentM(&err, handle, 1, fields, c.body.data(), c.body.size(), nullptr);
    }
    const LbSActionInfo** events = nullptr;
    size_t count = 0;
    kvlb_hf_queryEvents(&err, handle, &events, &count, nullptr);
    lb_outcome_t outcomes[kFilters];
    kvlb_hf_closeScanSection(&err, handle, outcomes, kFilters, nullptr);
    hits += triggered(outcomes);
    bytes += 1 << 20;
  }
  if (err != kOk) state.SkipWithError(("a call failed: " + std::to_string(err)).c_str());
  err = kOk;
  kvlb_hf_freeExportedField(&err, fields);
  state.SetBytesProcessed(bytes);
  state.counters["hits"] = benchmark::Counter((double)hits / (double)state.iterations(), benchmark::Counter::kAvgThreads);
}

// The keyword engine on the same compiled option: reset, scan, evaluate.
void scanWithEngine(benchmark::State& state, bool parts) {
  if (!startLibrary()) {
    state.SkipWithError("library did not start");
    return;
  }
  Corpus& c = corpus();
  CLbSScanOption* option = static_cast<CLbSScanOption*>(c.option->pData);
  int64_t hits = 0, bytes = 0;
  LbHeaderFields none;
  for (auto _ : state) {
    CClassifyInfo info;
    info.m_pScanOption = option;
    info.m_pScanSection = lb_core_ScanSection_new(option->GetCompiledOption());
    info.m_strPartName = "MAILBODY";
    auto scanOne = [&](const std::string& t) {
      lb_core_ScanSection_reset(info.m_pScanSection);
      lb_core_ScanSection_scan(info.m_pScanSection, t.data(), (unsigned)t.size(), true, 0, false, -1);
      lb_core_ScanSection_eval(&info, true, &none, 0, 0);
    };
    if (parts) {
      for (const std::string& p : c.parts) scanOne(p);
    } else {
      scanOne(c.body);
    }
    lb_outcome_t outcomes[kFilters] = {};
    lb_core_ScanSection_getOutcome(info.m_pScanSection, outcomes, kFilters);
    hits += triggered(outcomes);
    lb_core_ScanSection_delete(info.m_pScanSection);
    info.m_pScanSection = nullptr;
    bytes += 1 << 20;
  }
  state.SetBytesProcessed(bytes);
  state.counters["hits"] = benchmark::Counter((double)hits / (double)state.iterations(), benchmark::Counter::kAvgThreads);
}

// RE2::Set of the keywords with word boundaries.
void scanWithRe2Set(benchmark::State& state, bool parts) {
  Corpus& c = corpus();
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_max_mem(256 << 20);
  RE2::Set set(options, RE2::UNANCHORED);
  for (const std::string& k : c.keywords) set.Add("\\b" + RE2::QuoteMeta(k) + "\\b", nullptr);
  if (!set.Compile()) {
    state.SkipWithError("RE2::Set did not compile");
    return;
  }
  int64_t hits = 0, bytes = 0;
  std::vector<int> found;
  for (auto _ : state) {
    std::vector<bool> any(c.keywords.size(), false);
    auto scanOne = [&](const std::string& t) {
      found.clear();
      set.Match(t, &found);
      for (int i : found) any[(size_t)i] = true;
    };
    if (parts) {
      for (const std::string& p : c.parts) scanOne(p);
    } else {
      scanOne(c.body);
    }
    // Filters with at least one keyword found, as the library counts.
    for (int f = 0; f < kFilters; ++f) {
      bool fired = false;
      for (int k = 0; k < kPerFilter; ++k) fired = fired || any[(size_t)(f * kPerFilter + k)];
      hits += fired;
    }
    bytes += 1 << 20;
  }
  state.SetBytesProcessed(bytes);
  state.counters["hits"] = benchmark::Counter((double)hits / (double)state.iterations(), benchmark::Counter::kAvgThreads);
}

void BM_InterfaceBody(benchmark::State& s) { scanThroughInterface(s, false); }
void BM_InterfaceParts(benchmark::State& s) { scanThroughInterface(s, true); }
void BM_EngineBody(benchmark::State& s) { scanWithEngine(s, false); }
void BM_EngineParts(benchmark::State& s) { scanWithEngine(s, true); }
void BM_Re2Body(benchmark::State& s) { scanWithRe2Set(s, false); }
void BM_Re2Parts(benchmark::State& s) { scanWithRe2Set(s, true); }

}  // namespace

BENCHMARK(BM_InterfaceBody)->Name("entity/1MiB/interface")->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_InterfaceParts)->Name("entity/100x10KiB/interface")->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_EngineBody)->Name("entity/1MiB/engine")->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_EngineParts)->Name("entity/100x10KiB/engine")->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_Re2Body)->Name("entity/1MiB/re2_set")->Threads(1)->UseRealTime();
BENCHMARK(BM_Re2Parts)->Name("entity/100x10KiB/re2_set")->Threads(1)->UseRealTime();

BENCHMARK_MAIN();

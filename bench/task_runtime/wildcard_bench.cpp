// The wildcard matchers (lmbcsMatch, wildcardComp) beside glibc fnmatch on
// the inputs that made the old recursive forms blow up, at growing text
// lengths (the time must grow no faster than text times pattern length),
// and on everyday names.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>

#include "KvLMBCS.h"
#include "KvString.h"

namespace {

struct Case {
  const char* name;
  const char* pattern;
  char fill;  // the text: `length` copies of fill, then tail
  const char* tail;
};
// Stars that each must try every position; the answer is "no match".
const Case kCases[] = {
    {"stars_a_b", "*a*a*a*a*a*a*b", 'a', ""},
    {"dir_wildcard", "*/*/*/Acme", '/', ""},
    {"address_at", "*@*.*", '@', ""},
    {"suffix_nsf", "*.nsf", 'm', ".nsf"},
};

std::string TextOf(const Case& c, int64_t length) { return std::string(static_cast<size_t>(length), c.fill) + c.tail; }

void BM_lmbcsMatch(benchmark::State& state, const Case& c) {
  std::string text = TextOf(c, state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(lmbcsMatch(text.c_str(), c.pattern));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_wildcardComp(benchmark::State& state, const Case& c) {
  std::string text = TextOf(c, state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(wildcardComp(c.pattern, text.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// fnmatch with the same rules as wildcardComp: no special '/', case folded.
void BM_fnmatch(benchmark::State& state, const Case& c) {
  std::string text = TextOf(c, state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(fnmatch(c.pattern, text.c_str(), FNM_CASEFOLD));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

int Register() {
  for (const Case& c : kCases) {
    for (auto* function : {&BM_lmbcsMatch, &BM_wildcardComp, &BM_fnmatch}) {
      const char* which = function == &BM_lmbcsMatch     ? "lmbcsMatch"
                          : function == &BM_wildcardComp ? "wildcardComp"
                                                         : "fnmatch";
      benchmark::RegisterBenchmark((std::string("Wildcard/") + c.name + "/" + which).c_str(), *function, c)
          ->Arg(64)
          ->Arg(1000)
          ->Arg(16000);
    }
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

// names_lookup_bench - NAMELookup2 look-ups per second of one person's name
// in ($Users) over a generated directory, with the view's key index and by
// reading the whole view as the stand-in did before it had the index.
// BM_LookupAfterEachChange is the index's worst case. Directory size from POLICY_BENCH_PEOPLE and POLICY_BENCH_GROUPS
// (default 100,000 and 5,000).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <string>

#include "bench_directory.h"
#include "names_internal.h"
#include "notes/names.h"
#include "notes/osmem.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value ? atoi(value) : fallback;
}

int People() {
  static int people = [] {
    int count = EnvInt("POLICY_BENCH_PEOPLE", 100000);
    bench::MakeDataDir("names-lookup-bench", count, EnvInt("POLICY_BENCH_GROUPS", 5000));
    DHANDLE buffer = NULLHANDLE;  // the first look-up reads the view and builds its index: not timed
    if (NAMELookup2(nullptr, 0, 1, "$Users", 1, "", 0, "", &buffer) == NOERROR) OSMemFree(buffer);
    return count;
  }();
  return people;
}

void LookupLoop(benchmark::State& state, bool indexed) {
  int people = People();
  notes_sa::SetNameLookupIndexed(indexed);
  std::mt19937 random(17);
  const std::string items("FullName\0ListName\0Members\0", 26);
  size_t matches = 0;
  for (auto _ : state) {
    std::string name = bench::PersonName(static_cast<int>(random() % static_cast<unsigned>(people)));
    DHANDLE buffer = NULLHANDLE;
    if (NAMELookup2(nullptr, 0, 1, "$Users", 1, name.c_str(), 3, items.c_str(), &buffer) != NOERROR) {
      state.SkipWithError("NAMELookup2 failed");
      break;
    }
    void* lookup = OSLockObject(buffer);
    WORD found = 0;
    NAMELocateNextName2(lookup, nullptr, &found);
    matches += found;
    OSUnlockObject(buffer);
    OSMemFree(buffer);
  }
  notes_sa::SetNameLookupIndexed(true);
  state.SetItemsProcessed(state.iterations());
  state.counters["matches_per_lookup"] = state.iterations() ? static_cast<double>(matches) / state.iterations() : 0;
}

void BM_LookupIndexed(benchmark::State& state) { LookupLoop(state, true); }

// The worst case of the index: every look-up follows a change to names.nsf,
// so each one reads the view and builds its index again.
void BM_LookupAfterEachChange(benchmark::State& state) {
  People();
  DBHANDLE db = NULLHANDLE;
  NSFDbOpen("names.nsf", &db);
  for (auto _ : state) {
    NOTEHANDLE note;
    NSFNoteCreate(db, &note);
    bench::SetText(note, "Type", "Memo");
    NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    DHANDLE buffer = NULLHANDLE;
    if (NAMELookup2(nullptr, 0, 1, "$Users", 1, "User1 Bench/Acme", 0, "", &buffer) != NOERROR) {
      state.SkipWithError("NAMELookup2 failed");
      break;
    }
    OSMemFree(buffer);
  }
  NSFDbClose(db);
  state.SetItemsProcessed(state.iterations());
}
void BM_LookupWholeView(benchmark::State& state) { LookupLoop(state, false); }

BENCHMARK(BM_LookupIndexed)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LookupAfterEachChange)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LookupWholeView)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

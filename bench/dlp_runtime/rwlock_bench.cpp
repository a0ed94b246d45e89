// QFRWLock read and write operations per second at 1, 2 and 8 threads,
// beside std::shared_mutex doing the same work.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>

#include "qfbasic/rwlock.h"

namespace {

qfbasic::QFRWLock g_qfLock;
std::shared_mutex g_stdLock;
long g_value = 0;

// Nine reads to one write, the mix of the policy engine's lock.
void BM_QFRWLock(benchmark::State& state) {
  long i = 0;
  for (auto _ : state) {
    if (++i % 10 == 0) {
      qfbasic::QFAutoRWLock guard(g_qfLock);
      guard.wrlock(0);
      ++g_value;
    } else {
      qfbasic::QFAutoRWLock guard(g_qfLock);
      guard.rdlock(0);
      benchmark::DoNotOptimize(g_value);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QFRWLock)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void BM_StdSharedMutex(benchmark::State& state) {
  long i = 0;
  for (auto _ : state) {
    if (++i % 10 == 0) {
      std::unique_lock<std::shared_mutex> guard(g_stdLock);
      ++g_value;
    } else {
      std::shared_lock<std::shared_mutex> guard(g_stdLock);
      benchmark::DoNotOptimize(g_value);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdSharedMutex)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

}  // namespace

// KvIdleMemoryTrim.cpp - the trim of freed memory once the scan threads idle.
#include "KvIdleMemoryTrim.h"

#include <malloc.h>

#include <chrono>

std::atomic<int> KvIdleMemoryTrim::s_working{0};
std::atomic<bool> KvIdleMemoryTrim::s_scannedSinceTrim{false};
std::atomic<int64_t> KvIdleMemoryTrim::s_lastTrimMs{0};

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void KvIdleMemoryTrim::MapLargeBlocks() { mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

void KvIdleMemoryTrim::Working() {
  s_working.fetch_add(1);
  s_scannedSinceTrim.store(true);
}

void KvIdleMemoryTrim::WentIdle() { s_working.fetch_sub(1); }

void KvIdleMemoryTrim::Freed() { s_scannedSinceTrim.store(true); }

bool KvIdleMemoryTrim::AtIdlePoint() {
  if (s_working.load() > 0 || !s_scannedSinceTrim.load()) return false;
  const int64_t now = NowMs();
  int64_t last = s_lastTrimMs.load();
  // A steady trickle of mail trims at most once a second; one thread wins.
  if (now - last < 1000 || !s_lastTrimMs.compare_exchange_strong(last, now)) return false;
  s_scannedSinceTrim.store(false);
  malloc_trim(0);
  return true;
}

// KvIdleMemoryTrim.h - gives the memory a burst of scans freed back to the
// system once every scan thread is idle.
//
// The allocator keeps what a scan freed in the arena of the thread that
// freed it; a mail of many parts or headers leaves tens of megabytes there
// that no other thread reuses. When the last working scan thread finds its
// queue empty, the next idle point of any scan thread (at most once a
// second) trims every arena, so that the task comes back near its base
// between bursts instead of keeping each burst's peak.
#ifndef ZRNREAL_KVIDLEMEMORYTRIM_H
#define ZRNREAL_KVIDLEMEMORYTRIM_H

#include <atomic>
#include <cstdint>

class KvIdleMemoryTrim {
 public:
  // Once at the task's start: blocks of 256 KB and more (a header section,
  // a decoded part, a note's packed items) are mapped on their own and go
  // back to the system when freed. The allocator's own threshold grows
  // with the largest block freed, and then such blocks stay in the arenas.
  static void MapLargeBlocks();
  // A scan thread took work after being idle.
  static void Working();
  // A scan thread that worked found its queue empty.
  static void WentIdle();
  // Something kept past the scans (a thread's part trees) was freed while
  // the threads idle: the next idle point trims again.
  static void Freed();
  // A scan thread is at an idle point: trims when every thread is idle,
  // something was scanned since the last trim and a second has passed.
  // True when it trimmed.
  static bool AtIdlePoint();

 private:
  static std::atomic<int> s_working;
  static std::atomic<bool> s_scannedSinceTrim;
  static std::atomic<int64_t> s_lastTrimMs;
};

#endif  // ZRNREAL_KVIDLEMEMORYTRIM_H

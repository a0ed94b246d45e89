// block_extents.h - where each memory block's bytes lie, so that a reader
// handed a bare pointer into a block (a formula inside an item value) knows
// where the block ends.
#ifndef NOTES_SRC_BLOCK_EXTENTS_H
#define NOTES_SRC_BLOCK_EXTENTS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace notes_sa {

// A block of at most a page (nearly all: item values) is filed under the
// page its bytes start in, so a block holding an address starts in that
// address's page or the one before; larger blocks are few and kept ordered.
//
// Every allocation and free of every thread files or unfiles its block, and
// the router holds the items of tens of thousands of stored copies until
// their mail files commit. So the pages are split in shards by page number,
// each with its own lock, and each shard is one flat array of slots (open
// addressing, linear probing, a power-of-two size): the blocks of one page
// have their homes in one stretch of kStretchSlots adjacent slots (the
// stretch placed by Fibonacci hashing of the page, the home inside it by
// where in the page the block starts). Filing and unfiling touch a slot or
// two, with no node to allocate; the rare look-up by address walks the
// stretches of two pages. Removal shifts the following slots of the run
// back, so no slot is ever marked deleted and a walk ends at an empty slot.
class BlockExtents {
 public:
  // Files the block whose usable bytes are [start, start + usable] (the
  // last one its spare byte); a start filed already takes the new size.
  // Throws std::bad_alloc (nothing changed).
  void Add(uintptr_t start, size_t usable);
  // Unfiles the block of that start and size; nothing when it is not filed.
  void Remove(uintptr_t start, size_t usable);
  // How many bytes of a filed block lie from at on (its spare byte counts
  // as inside and leaves 0); false when at is in no filed block.
  bool BytesFrom(uintptr_t at, size_t* bytes) const;
  // How many blocks are filed.
  size_t Size() const;

  static constexpr uintptr_t kPageBytes = 4096;

 private:
  static constexpr size_t kShards = 16;
  static constexpr size_t kStretchSlots = 64;  // a power of two
  static constexpr int kStretchShift = 6;      // log2(kStretchSlots)
  static constexpr size_t kFirstSlots = kStretchSlots;
  struct Extent {
    uintptr_t start = 0;  // 0: an empty slot
    size_t usable = 0;
  };
  struct alignas(64) PageShard {  // a cache line of its own
    mutable std::mutex mutex;     // guards everything below
    std::vector<Extent> slots;    // empty, or a power of two at least twice `used`
    size_t used = 0;
    int shift = 64;  // 64 - log2(slots.size() / kStretchSlots), when more than one stretch

    size_t Mask() const { return slots.size() - 1; }
    size_t Stretch(uintptr_t page) const;
    size_t Home(uintptr_t start) const;
    void Place(const Extent& extent);
    void Resize(size_t size);
  };
  // With its spare byte the block spans no more than a page.
  static bool IsSmall(size_t usable) { return usable < kPageBytes; }
  static bool Holds(uintptr_t start, size_t usable, uintptr_t at, size_t* bytes) {
    if (at < start || at - start > usable) return false;  // the spare byte still counts as inside
    *bytes = usable - (at - start);
    return true;
  }
  PageShard& ShardOf(uintptr_t page) { return shards_[page % kShards]; }
  const PageShard& ShardOf(uintptr_t page) const { return shards_[page % kShards]; }

  std::array<PageShard, kShards> shards_;
  mutable std::mutex largeMutex_;      // guards large_
  std::map<uintptr_t, size_t> large_;  // start address -> usable size
};

}  // namespace notes_sa

#endif  // NOTES_SRC_BLOCK_EXTENTS_H

// block_extents.cpp - the memory blocks' extents by page (see block_extents.h).
#include "block_extents.h"

#include <iterator>
#include <utility>

namespace notes_sa {

size_t BlockExtents::PageShard::Stretch(uintptr_t page) const {
  if (slots.size() <= kStretchSlots) return 0;
  const uint64_t key = static_cast<uint64_t>(page) / kShards;  // without the shard's low bits
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift) * kStretchSlots;
}

size_t BlockExtents::PageShard::Home(uintptr_t start) const {
  // Blocks of one page, a few dozen bytes and more apart, spread over their stretch.
  const size_t inPage = static_cast<size_t>(start % kPageBytes) / (kPageBytes / kStretchSlots);
  return (Stretch(start / kPageBytes) + inPage) & Mask();
}

void BlockExtents::PageShard::Place(const Extent& extent) {
  size_t at = Home(extent.start);
  while (slots[at].start != 0) at = (at + 1) & Mask();
  slots[at] = extent;
}

void BlockExtents::PageShard::Resize(size_t size) {
  std::vector<Extent> grown(size);  // may throw: the old slots stay as they were
  grown.swap(slots);
  shift = 64;
  for (size_t s = size / kStretchSlots; s > 1; s >>= 1) --shift;
  for (const Extent& extent : grown) {
    if (extent.start != 0) Place(extent);
  }
}

void BlockExtents::Add(uintptr_t start, size_t usable) {
  if (!IsSmall(usable)) {
    std::lock_guard<std::mutex> guard(largeMutex_);
    large_[start] = usable;
    return;
  }
  PageShard& shard = ShardOf(start / kPageBytes);
  std::lock_guard<std::mutex> guard(shard.mutex);
  if (!shard.slots.empty()) {
    for (size_t at = shard.Home(start); shard.slots[at].start != 0; at = (at + 1) & shard.Mask()) {
      if (shard.slots[at].start != start) continue;
      shard.slots[at].usable = usable;
      return;
    }
  }
  if ((shard.used + 1) * 2 > shard.slots.size()) {
    shard.Resize(shard.slots.empty() ? kFirstSlots : shard.slots.size() * 2);
  }
  shard.Place(Extent{start, usable});
  ++shard.used;
}

void BlockExtents::Remove(uintptr_t start, size_t usable) {
  if (!IsSmall(usable)) {
    std::lock_guard<std::mutex> guard(largeMutex_);
    large_.erase(start);
    return;
  }
  PageShard& shard = ShardOf(start / kPageBytes);
  std::lock_guard<std::mutex> guard(shard.mutex);
  if (shard.used == 0) return;
  size_t hole = shard.Home(start);
  while (shard.slots[hole].start != start) {
    if (shard.slots[hole].start == 0) return;
    hole = (hole + 1) & shard.Mask();
  }
  shard.slots[hole] = Extent{};
  --shard.used;
  // Backward shift: a later slot of the run moves into the hole unless its
  // home lies cyclically within (hole, slot], where it already is reachable.
  for (size_t at = (hole + 1) & shard.Mask(); shard.slots[at].start != 0; at = (at + 1) & shard.Mask()) {
    const size_t home = shard.Home(shard.slots[at].start);
    const bool reachable = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
    if (reachable) continue;
    shard.slots[hole] = shard.slots[at];
    shard.slots[at] = Extent{};
    hole = at;
  }
  // A shard the router filled with tens of thousands of blocks gives its
  // room back once they are freed.
  if (shard.slots.size() > kFirstSlots && shard.used * 8 < shard.slots.size()) {
    try {
      shard.Resize(shard.slots.size() / 2);
    } catch (const std::bad_alloc&) {
      // Kept at its size: still correct.
    }
  }
}

bool BlockExtents::BytesFrom(uintptr_t at, size_t* bytes) const {
  for (uintptr_t page : {at / kPageBytes, at / kPageBytes - 1}) {
    const PageShard& shard = ShardOf(page);
    std::lock_guard<std::mutex> guard(shard.mutex);
    if (shard.used == 0) continue;
    // Every block of the page has its home in the page's stretch and lies
    // there or further on in the run that goes on past the stretch's end.
    const size_t first = shard.Stretch(page);
    for (size_t i = 0;; ++i) {
      const Extent& extent = shard.slots[(first + i) & shard.Mask()];
      if (extent.start == 0) {
        if (i >= kStretchSlots) break;
        continue;
      }
      if (extent.start / kPageBytes == page && Holds(extent.start, extent.usable, at, bytes)) return true;
    }
  }
  std::lock_guard<std::mutex> guard(largeMutex_);
  auto after = large_.upper_bound(at);
  if (after == large_.begin()) return false;
  auto block = std::prev(after);
  return Holds(block->first, block->second, at, bytes);
}

size_t BlockExtents::Size() const {
  size_t size = 0;
  for (const PageShard& shard : shards_) {
    std::lock_guard<std::mutex> guard(shard.mutex);
    size += shard.used;
  }
  std::lock_guard<std::mutex> guard(largeMutex_);
  return size + large_.size();
}

}  // namespace notes_sa

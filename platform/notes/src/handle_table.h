// handle_table.h - process-wide 32-bit handles for the stand-in's objects.
//
// Every kind of object (memory, database, note, queue, ID table, ...) keeps its
// own HandleTable, but all tables draw their numbers from one counter, so a
// handle of one kind is never mistaken for a handle of another. Lookups hand
// out shared_ptrs: an object stays alive while a call works on it even if
// another thread closes its handle meanwhile.
#ifndef NOTES_SRC_HANDLE_TABLE_H
#define NOTES_SRC_HANDLE_TABLE_H

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "notes/global.h"

namespace notes_sa {

// Next free handle number, never 0, shared by every table of the process.
DHANDLE NextHandleNumber();

// The table is split in shards by handle number, each with its own lock:
// the scan threads of a task look up memory, note and item handles all
// the time, and one lock per table made every lookup of every thread meet
// at the same mutex.
//
// Each shard is one flat array of slots (open addressing, linear probing,
// a power-of-two size): a note of thirty items allocates and frees thirty
// memory handles at every open, copy and close, and a node per handle with
// a division per lookup made that bookkeeping a fifth of the router's CPU.
// Removal shifts the following slots of the run back, so no slot is ever
// marked deleted and a lookup ends at the first empty slot.
template <typename T>
class HandleTable {
 public:
  DHANDLE Add(std::shared_ptr<T> object) {
    DHANDLE handle = NextHandleNumber();
    Insert(handle, std::move(object));
    return handle;
  }

  // Stores the object under a number the caller drew (Add) or chose (tests
  // that place numbers in one probe run); the number must not be 0 nor held.
  void Insert(DHANDLE handle, std::shared_ptr<T> object) {
    Shard& shard = ShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.mutex);
    if ((shard.used + 1) * 2 > shard.slots.size()) shard.Grow();
    size_t at = shard.Home(handle);
    while (shard.slots[at].handle != 0 && shard.slots[at].handle != handle) at = shard.Next(at);
    if (shard.slots[at].handle == 0) ++shard.used;
    shard.slots[at].handle = handle;
    shard.slots[at].object = std::move(object);
  }

  // The object of a handle, or null when this table does not hold it.
  std::shared_ptr<T> Get(DHANDLE handle) const {
    const Shard& shard = ShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.mutex);
    long at = shard.Find(handle);
    return at < 0 ? nullptr : shard.slots[static_cast<size_t>(at)].object;
  }

  // Calls read(object) under the shard's lock and returns true, or false
  // when this table does not hold the handle. For the short reads made many
  // times per item (a block's size, its first bytes), which need no
  // reference of their own: no count of the shared_ptr goes up and down.
  // read must not call into this table.
  template <typename Read>
  bool Visit(DHANDLE handle, Read read) const {
    const Shard& shard = ShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.mutex);
    long at = shard.Find(handle);
    if (at < 0) return false;
    read(*shard.slots[static_cast<size_t>(at)].object);
    return true;
  }

  // Removes the handle; returns its object (null when unknown).
  std::shared_ptr<T> Remove(DHANDLE handle) {
    Shard& shard = ShardOf(handle);
    std::shared_ptr<T> object;
    std::lock_guard<std::mutex> guard(shard.mutex);
    long found = shard.Find(handle);
    if (found < 0) return nullptr;
    size_t hole = static_cast<size_t>(found);
    object = std::move(shard.slots[hole].object);
    shard.slots[hole].handle = 0;
    --shard.used;
    // Backward shift: a later slot of the run moves into the hole unless its
    // home lies cyclically within (hole, slot], where it already is reachable.
    for (size_t at = shard.Next(hole); shard.slots[at].handle != 0; at = shard.Next(at)) {
      size_t home = shard.Home(shard.slots[at].handle);
      bool reachable = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
      if (reachable) continue;
      shard.slots[hole].handle = shard.slots[at].handle;
      shard.slots[hole].object = std::move(shard.slots[at].object);
      shard.slots[at].handle = 0;
      hole = at;
    }
    return object;
  }

  size_t Size() const {
    size_t size = 0;
    for (const Shard& shard : shards_) {
      std::lock_guard<std::mutex> guard(shard.mutex);
      size += shard.used;
    }
    return size;
  }

 private:
  static constexpr size_t kShards = 16;
  static constexpr size_t kFirstSlots = 64;
  static constexpr size_t kRunSlots = 64;  // a power of two, at most kFirstSlots
  static constexpr int kRunShift = 6;      // log2(kRunSlots)
  struct Slot {
    DHANDLE handle = 0;  // 0: empty
    std::shared_ptr<T> object;
  };
  struct alignas(64) Shard {  // a cache line of its own
    mutable std::mutex mutex;  // guards everything below
    std::vector<Slot> slots;   // empty, or a power of two at least twice `used`
    size_t used = 0;
    int shift = 64;            // 64 - log2(slots.size())

    Shard() = default;
    Shard(const Shard&) = delete;
    Shard& operator=(const Shard&) = delete;
    // Torn down at exit, a shard still answers "not held" to a handle that
    // a later exit handler closes (as the node tables did after their clear).
    ~Shard() {
      for (Slot& slot : slots) slot.object.reset();
      used = 0;
    }

    // The number without the shard's low bits, in runs of kRunSlots: a run
    // of numbers lies in one stretch of adjacent slots, the stretches placed
    // by Fibonacci hashing. Numbers drawn one after the other (a note's item
    // values, allocated at its copy and freed together) then share cache
    // lines and pages of the array instead of each landing anywhere in it.
    size_t Home(DHANDLE handle) const {
      const uint64_t key = static_cast<uint64_t>(handle) / kShards;
      if (slots.size() <= kRunSlots) return static_cast<size_t>(key) & (slots.size() - 1);
      const uint64_t run = ((key / kRunSlots) * 0x9E3779B97F4A7C15ull) >> (shift + kRunShift);
      return static_cast<size_t>(run * kRunSlots + key % kRunSlots);
    }
    size_t Next(size_t at) const { return (at + 1) & (slots.size() - 1); }
    long Find(DHANDLE handle) const {
      if (used == 0 || handle == 0) return -1;  // no look at the array (see ~Shard)
      for (size_t at = Home(handle);; at = Next(at)) {
        if (slots[at].handle == handle) return static_cast<long>(at);
        if (slots[at].handle == 0) return -1;
      }
    }
    void Grow() {
      std::vector<Slot> old;
      old.swap(slots);
      size_t size = old.empty() ? kFirstSlots : old.size() * 2;
      slots.resize(size);
      shift = 64;
      for (size_t s = size; s > 1; s >>= 1) --shift;
      for (Slot& slot : old) {
        if (slot.handle == 0) continue;
        size_t at = Home(slot.handle);
        while (slots[at].handle != 0) at = Next(at);
        slots[at].handle = slot.handle;
        slots[at].object = std::move(slot.object);
      }
    }
  };
  Shard& ShardOf(DHANDLE handle) { return shards_[handle % kShards]; }
  const Shard& ShardOf(DHANDLE handle) const { return shards_[handle % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace notes_sa

#endif  // NOTES_SRC_HANDLE_TABLE_H

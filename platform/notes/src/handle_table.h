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
#include <memory>
#include <mutex>
#include <unordered_map>

#include "notes/global.h"

namespace notes_sa {

// Next free handle number, never 0, shared by every table of the process.
DHANDLE NextHandleNumber();

// The table is split in shards by handle number, each with its own lock:
// the scan threads of a task look up memory, note and item handles all
// the time, and one lock per table made every lookup of every thread meet
// at the same mutex.
template <typename T>
class HandleTable {
 public:
  DHANDLE Add(std::shared_ptr<T> object) {
    DHANDLE handle = NextHandleNumber();
    Shard& shard = ShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.mutex);
    shard.objects[handle] = std::move(object);
    return handle;
  }

  // The object of a handle, or null when this table does not hold it.
  std::shared_ptr<T> Get(DHANDLE handle) const {
    const Shard& shard = ShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.mutex);
    auto it = shard.objects.find(handle);
    return it == shard.objects.end() ? nullptr : it->second;
  }

  // Removes the handle; returns its object (null when unknown).
  std::shared_ptr<T> Remove(DHANDLE handle) {
    Shard& shard = ShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.mutex);
    auto it = shard.objects.find(handle);
    if (it == shard.objects.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    shard.objects.erase(it);
    return object;
  }

  size_t Size() const {
    size_t size = 0;
    for (const Shard& shard : shards_) {
      std::lock_guard<std::mutex> guard(shard.mutex);
      size += shard.objects.size();
    }
    return size;
  }

 private:
  static constexpr size_t kShards = 16;
  struct alignas(64) Shard {  // a cache line of its own
    mutable std::mutex mutex;  // guards objects
    std::unordered_map<DHANDLE, std::shared_ptr<T>> objects;
  };
  Shard& ShardOf(DHANDLE handle) { return shards_[handle % kShards]; }
  const Shard& ShardOf(DHANDLE handle) const { return shards_[handle % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace notes_sa

#endif  // NOTES_SRC_HANDLE_TABLE_H

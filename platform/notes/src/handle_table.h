// handle_table.h - process-wide 32-bit handles for the stand-in's objects.
//
// Every kind of object (memory, database, note, queue, ID table, ...) keeps its
// own HandleTable, but all tables draw their numbers from one counter, so a
// handle of one kind is never mistaken for a handle of another. Lookups hand
// out shared_ptrs: an object stays alive while a call works on it even if
// another thread closes its handle meanwhile.
#ifndef NOTES_SRC_HANDLE_TABLE_H
#define NOTES_SRC_HANDLE_TABLE_H

#include <memory>
#include <mutex>
#include <unordered_map>

#include "notes/global.h"

namespace notes_sa {

// Next free handle number, never 0, shared by every table of the process.
DHANDLE NextHandleNumber();

template <typename T>
class HandleTable {
 public:
  DHANDLE Add(std::shared_ptr<T> object) {
    DHANDLE handle = NextHandleNumber();
    std::lock_guard<std::mutex> guard(mutex_);
    objects_[handle] = std::move(object);
    return handle;
  }

  // The object of a handle, or null when this table does not hold it.
  std::shared_ptr<T> Get(DHANDLE handle) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

  // Removes the handle; returns its object (null when unknown).
  std::shared_ptr<T> Remove(DHANDLE handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

  size_t Size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return objects_.size();
  }

 private:
  mutable std::mutex mutex_;  // guards objects_
  std::unordered_map<DHANDLE, std::shared_ptr<T>> objects_;
};

}  // namespace notes_sa

#endif  // NOTES_SRC_HANDLE_TABLE_H

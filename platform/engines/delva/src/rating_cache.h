// rating_cache.h - the rating cache object: bounded, shared, saved to a file.
//
// Ratings from the rating server are kept by rating key within a byte
// bound and forgotten after a day. Containers on many threads share the
// cache, so it is cut into shards by key hash, each with its own lock, ring
// and share of the byte bound: threads rating different URLs rarely meet.
//
// Hits are the common case and take their shard's lock shared: a hit only
// sets its entry's "used" bit (an atomic, written only when not yet set),
// where moving the entry to the front of a list needed the lock exclusive
// on every hit. Eviction is CLOCK (second chance): the hand walks the
// shard's ring in insertion order; an entry whose bit is set loses the bit
// and is passed over, the first without it goes. A new entry takes the
// place just behind the hand, so it is looked at last. Entries hit since
// the hand last passed them stay; of the others the oldest goes first.
//
// Cache file (native byte order): "DLVC", u32 format 1, u32 count, then
// per entry u16 key length, the key, u8 score, 4 signed category bytes,
// u8 type, i64 time stored; last a u32 CRC-32 of every byte before it. A
// file that does not check out is refused whole and the cache left as it
// was. Saving writes a private temporary file and renames it over the old.
#ifndef DELVA_RATING_CACHE_H
#define DELVA_RATING_CACHE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "rating.h"

namespace delva {

class RatingCache {
 public:
  static constexpr int64_t kMaxAgeSeconds = 24 * 3600;
  static constexpr size_t kShards = 64;

  explicit RatingCache(size_t maxBytes);
  // The rating of key when cached and not too old.
  bool Find(const std::string& key, int64_t now, Rating* out);
  void Insert(const std::string& key, const Rating& rating);
  bool Remove(const std::string& key);
  void Purge();
  size_t count();
  // KV_UF_OK, KV_UF_E_IO or KV_UF_E_CORRUPT.
  int Save(const std::string& path);
  int Load(const std::string& path, int64_t now);

 private:
  struct Entry {
    std::string key;
    Rating rating;
  };
  // An entry in a shard's ring: the rating and its "used since the hand
  // passed" bit, set by hits under the shared lock.
  struct Slot {
    Slot(const std::string& k, const Rating& r) : key(k), rating(r) {}
    std::string key;
    Rating rating;
    mutable std::atomic<bool> used{false};
  };
  // One part of the cache: a CLOCK ring within its share of the bound; on
  // cache lines of its own, so that locking one does not slow a neighbour.
  class alignas(64) Shard {
   public:
    bool Find(const std::string& key, int64_t now, Rating* out);
    void Insert(const std::string& key, const Rating& rating);
    bool Remove(const std::string& key);
    void Purge();
    size_t count();
    // Appends the entries in the order the hand meets them (the order a
    // load rebuilds).
    void CopyOut(std::list<Entry>* out);
    void SetBound(size_t maxBytes) { maxBytes_ = maxBytes; }

   private:
    static size_t Cost(const std::string& key) { return key.size() + 96; }
    using Ring = std::list<Slot>;
    void InsertLocked(const std::string& key, const Rating& rating);
    void EraseLocked(Ring::iterator slot);
    void EvictOneLocked();

    std::shared_mutex lock_;  // guards everything below; hits take it shared
    size_t maxBytes_ = 0;
    size_t usedBytes_ = 0;
    Ring ring_;                    // insertion order, read circularly
    Ring::iterator hand_ = ring_.end();  // next entry to look at; end() means begin()
    std::unordered_map<std::string, Ring::iterator> index_;
  };
  Shard& ShardOf(const std::string& key) { return shards_[std::hash<std::string>()(key) % kShards]; }

  Shard shards_[kShards];
};

}  // namespace delva

#endif  // DELVA_RATING_CACHE_H

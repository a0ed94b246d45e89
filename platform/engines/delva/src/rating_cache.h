// rating_cache.h - the rating cache object: bounded, shared, saved to a file.
//
// Ratings from the rating server are kept by rating key, least recently
// used first out once the byte bound is reached, and forgotten after a day.
// Containers on many threads share the cache, so it is cut into shards by
// key hash, each with its own lock, list and share of the byte bound: a
// lookup locks one shard, and threads rating different URLs rarely meet.
// A hit moves its entry to the front of its shard's list, a write under the
// shard's lock: 64 shards keep four to eight scan threads mostly apart
// (with 16, four threads spent 1.6-2x the CPU time per rating of one).
//
// Cache file (native byte order): "DLVC", u32 format 1, u32 count, then
// per entry u16 key length, the key, u8 score, 4 signed category bytes,
// u8 type, i64 time stored; last a u32 CRC-32 of every byte before it. A
// file that does not check out is refused whole and the cache left as it
// was. Saving writes a private temporary file and renames it over the old.
#ifndef DELVA_RATING_CACHE_H
#define DELVA_RATING_CACHE_H

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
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
  // One part of the cache: an LRU list within its share of the bound; on
  // cache lines of its own, so that locking one does not slow a neighbour.
  class alignas(64) Shard {
   public:
    bool Find(const std::string& key, int64_t now, Rating* out);
    void Insert(const std::string& key, const Rating& rating);
    bool Remove(const std::string& key);
    void Purge();
    size_t count();
    // Appends the entries, oldest first (the order a load rebuilds).
    void CopyOut(std::list<Entry>* out);
    void SetBound(size_t maxBytes) { maxBytes_ = maxBytes; }

   private:
    static size_t Cost(const std::string& key) { return key.size() + 96; }
    void InsertLocked(const std::string& key, const Rating& rating);

    std::mutex lock_;  // guards everything below
    size_t maxBytes_ = 0;
    size_t usedBytes_ = 0;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  };
  Shard& ShardOf(const std::string& key) { return shards_[std::hash<std::string>()(key) % kShards]; }

  Shard shards_[kShards];
};

}  // namespace delva

#endif  // DELVA_RATING_CACHE_H

// rating_cache.cpp - the bounded rating cache and its file.
#include "rating_cache.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "delva/delva_api.h"

namespace delva {

namespace {

// Keeps server ratings in memory in 64 separately locked shards and moves them to and from a
// checksummed file. The key's hash picks a shard; there an index maps the key to its slot in a
// ring, and the hand picks what to evict when the shard's bytes run out. Index, ring, hand and
// byte count change together under the exclusive lock, which methods ending in Locked expect to be
// held. Save copies the shards out before it touches the disk, and Load parses the whole file
// before it inserts anything.
const char kMagic[4] = {'D', 'L', 'V', 'C'};
const uint32_t kFormat = 1;
const size_t kMaxFileBytes = 256u << 20;

template <typename T>
void Put(std::string* out, const T& value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

class Reader {
 public:
  Reader(const std::string& data, size_t end) : data_(data), end_(end) {}
  template <typename T>
  bool Get(T* value) {
    // Comparing with what is left, rather than adding to at_, cannot wrap, since at_ never passes
    // end_.
    if (end_ - at_ < sizeof(T)) return false;
    memcpy(value, data_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool GetText(size_t length, std::string* out) {
    if (end_ - at_ < length) return false;
    out->assign(data_, at_, length);
    at_ += length;
    return true;
  }
  bool AtEnd() const { return at_ == end_; }

 private:
  const std::string& data_;
  size_t end_;
  size_t at_ = 0;
};

// A rating stored at `storedAt` is still good at `now`: at most the maximum
// age old and not from the future. Times come from cache files, so any
// int64 value must compare without overflowing.
bool IsFresh(int64_t storedAt, int64_t now) {
  // With a maximum age of 86400 s, a rating stored at 1000 is good up to 87400 and too old at
  // 87401.
  if (storedAt > now) return false;
  int64_t age = 0;
  return !__builtin_sub_overflow(now, storedAt, &age) && age <= RatingCache::kMaxAgeSeconds;
}

}  // namespace

RatingCache::RatingCache(size_t maxBytes) {
  // Each shard gets an equal part: 1 MiB in all gives 16384 bytes, room for 141 keys of 20
  // characters at a cost of 116 each.
  for (Shard& shard : shards_) shard.SetBound(maxBytes / kShards);
}

bool RatingCache::Find(const std::string& key, int64_t now, Rating* out) { return ShardOf(key).Find(key, now, out); }

void RatingCache::Insert(const std::string& key, const Rating& rating) { ShardOf(key).Insert(key, rating); }

bool RatingCache::Remove(const std::string& key) { return ShardOf(key).Remove(key); }

void RatingCache::Purge() {
  for (Shard& shard : shards_) shard.Purge();
}

size_t RatingCache::count() {
  size_t total = 0;
  for (Shard& shard : shards_) total += shard.count();
  return total;
}

bool RatingCache::Shard::Find(const std::string& key, int64_t now, Rating* out) {
  {
    std::shared_lock<std::shared_mutex> guard(lock_);
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    const Slot& slot = *found->second;
    if (IsFresh(slot.rating.storedAt, now)) {
      // Written only when not set yet: hits on a hot entry stay reads.
      if (!slot.used.load(std::memory_order_relaxed)) slot.used.store(true, std::memory_order_relaxed);
      *out = slot.rating;
      return true;
    }
  }
  // Too old: dropped under the exclusive lock, if still there and still old
  // (another thread may have stored a fresh rating meanwhile).
  std::unique_lock<std::shared_mutex> guard(lock_);
  // The shared lock was released before the exclusive one was taken, so the first iterator may be
  // invalid by now and the key is looked up anew.
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  if (IsFresh(found->second->rating.storedAt, now)) {
    found->second->used.store(true, std::memory_order_relaxed);
    *out = found->second->rating;
    return true;
  }
  EraseLocked(found->second);
  return false;
}

void RatingCache::Shard::Insert(const std::string& key, const Rating& rating) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  InsertLocked(key, rating);
}

void RatingCache::Shard::InsertLocked(const std::string& key, const Rating& rating) {
  // A key that alone exceeds the bound is refused here, so evicting below is sure to make room, at
  // the latest when the ring is empty. The 0xFFFF limit fits the 16-bit key length that Save
  // writes.
  if (key.empty() || key.size() > 0xFFFF || Cost(key) > maxBytes_) return;
  auto found = index_.find(key);
  if (found != index_.end()) {
    found->second->rating = rating;
    found->second->used.store(true, std::memory_order_relaxed);
    return;
  }
  while (usedBytes_ + Cost(key) > maxBytes_ && !ring_.empty()) EvictOneLocked();
  // Just behind the hand: the last entry the hand comes to.
  Ring::iterator slot = ring_.emplace(hand_, key, rating);
  index_[key] = slot;
  usedBytes_ += Cost(key);
}

// With A used, B and C not, and the hand at A: A loses its bit, B is erased and the hand stops at
// C. The ring must not be empty. The exclusive lock keeps hits from setting bits meanwhile, so one
// round at most clears them all and the loop ends.
void RatingCache::Shard::EvictOneLocked() {
  for (;;) {
    if (hand_ == ring_.end()) hand_ = ring_.begin();
    if (!hand_->used.load(std::memory_order_relaxed)) break;
    hand_->used.store(false, std::memory_order_relaxed);  // its second chance
    ++hand_;
  }
  EraseLocked(hand_);
}

void RatingCache::Shard::EraseLocked(Ring::iterator slot) {
  usedBytes_ -= Cost(slot->key);
  // The hand must leave the slot before it is erased, and the index entry goes while slot->key
  // still exists.
  if (slot == hand_) ++hand_;
  index_.erase(slot->key);
  ring_.erase(slot);
}

bool RatingCache::Shard::Remove(const std::string& key) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  EraseLocked(found->second);
  return true;
}

void RatingCache::Shard::Purge() {
  std::unique_lock<std::shared_mutex> guard(lock_);
  index_.clear();
  ring_.clear();
  // The slot under the hand is gone after clear(), so the old iterator must not be kept.
  hand_ = ring_.end();
  usedBytes_ = 0;
}

size_t RatingCache::Shard::count() {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return index_.size();
}

void RatingCache::Shard::CopyOut(std::list<Entry>* out) {
  std::shared_lock<std::shared_mutex> guard(lock_);
  // From the hand round to just behind it: loading inserts them in this
  // order, each behind the next, which rebuilds the hand's order.
  Ring::iterator start = hand_ == ring_.end() ? ring_.begin() : hand_;
  for (Ring::iterator slot = start; slot != ring_.end(); ++slot) out->push_back({slot->key, slot->rating});
  for (Ring::iterator slot = ring_.begin(); slot != start; ++slot) out->push_back({slot->key, slot->rating});
}

int RatingCache::Save(const std::string& path) {
  std::list<Entry> entries;
  // Shards are locked one after another, so the copy is not a single moment of the whole cache,
  // but no lock is held during the disk writes.
  for (Shard& shard : shards_) shard.CopyOut(&entries);
  std::string data(kMagic, sizeof(kMagic));
  Put(&data, kFormat);
  Put(&data, static_cast<uint32_t>(entries.size()));
  // Each shard in its hand's order, so that loading rebuilds the same order.
  for (const Entry& entry : entries) {
    Put(&data, static_cast<uint16_t>(entry.key.size()));
    data += entry.key;
    Put(&data, entry.rating.score);
    data.append(reinterpret_cast<const char*>(entry.rating.categories), 4);
    Put(&data, static_cast<uint8_t>(entry.rating.type));
    Put(&data, entry.rating.storedAt);
  }
  Put(&data,
      static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  // The temporary file lies in the target's own directory, so that rename stays within one file
  // system and replaces the old file in one step.
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(&temporary[0]);  // 0600, a new name: no link followed
  if (fd < 0) return KV_UF_E_IO;
  // fsync comes before rename, so that the final name does not point to unflushed data; a short
  // write counts as a failure.
  bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
  // close stands first in the condition, so the descriptor is closed even after a failed write.
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return KV_UF_E_IO;
  }
  return KV_UF_OK;
}

int RatingCache::Load(const std::string& path, int64_t now) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return KV_UF_E_IO;
  std::string data;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0 && data.size() <= kMaxFileBytes) data.append(buffer, got);
  close(fd);
  if (got < 0) return KV_UF_E_IO;
  // 16 bytes is an empty cache: 12 of header and 4 of checksum.
  if (data.size() < 16 || data.size() > kMaxFileBytes || memcmp(data.data(), kMagic, 4) != 0) return KV_UF_E_CORRUPT;
  size_t body = data.size() - sizeof(uint32_t);
  uint32_t stored = 0;
  memcpy(&stored, data.data() + body, sizeof(stored));
  if (stored != crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(body))) {
    return KV_UF_E_CORRUPT;
  }
  Reader reader(data, body);
  char magic[4];
  uint32_t format = 0, count = 0;
  if (!reader.Get(&magic) || !reader.Get(&format) || !reader.Get(&count) || format != kFormat) return KV_UF_E_CORRUPT;
  // Entries are collected aside, so a bad one near the end still leaves the cache untouched.
  std::list<Entry> loaded;
  for (uint32_t i = 0; i < count; ++i) {
    Entry entry;
    uint16_t length = 0;
    uint8_t type = 0;
    if (!reader.Get(&length) || !reader.GetText(length, &entry.key) || !reader.Get(&entry.rating.score) ||
        !reader.Get(&entry.rating.categories) || !reader.Get(&type) || !reader.Get(&entry.rating.storedAt) ||
        entry.rating.score > 100 || type > KV_UF_TYPE_SAFE) {
      return KV_UF_E_CORRUPT;
    }
    entry.rating.rated = true;
    entry.rating.type = type;
    entry.rating.source = KV_UF_SOURCE_CACHE;
    loaded.push_back(std::move(entry));
  }
  if (!reader.AtEnd()) return KV_UF_E_CORRUPT;
  // Insert applies this cache's own bound, so a file saved by a larger cache is loaded only as far
  // as it fits.
  for (const Entry& entry : loaded) {
    if (IsFresh(entry.rating.storedAt, now)) Insert(entry.key, entry.rating);
  }
  return KV_UF_OK;
}

}  // namespace delva

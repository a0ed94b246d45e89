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
  if (storedAt > now) return false;
  int64_t age = 0;
  return !__builtin_sub_overflow(now, storedAt, &age) && age <= RatingCache::kMaxAgeSeconds;
}

}  // namespace

RatingCache::RatingCache(size_t maxBytes) {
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
  std::lock_guard<std::mutex> guard(lock_);
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  if (!IsFresh(found->second->rating.storedAt, now)) {
    usedBytes_ -= Cost(key);
    order_.erase(found->second);
    index_.erase(found);
    return false;
  }
  order_.splice(order_.begin(), order_, found->second);
  *out = found->second->rating;
  return true;
}

void RatingCache::Shard::Insert(const std::string& key, const Rating& rating) {
  std::lock_guard<std::mutex> guard(lock_);
  InsertLocked(key, rating);
}

void RatingCache::Shard::InsertLocked(const std::string& key, const Rating& rating) {
  if (key.empty() || key.size() > 0xFFFF || Cost(key) > maxBytes_) return;
  auto found = index_.find(key);
  if (found != index_.end()) {
    found->second->rating = rating;
    order_.splice(order_.begin(), order_, found->second);
    return;
  }
  while (usedBytes_ + Cost(key) > maxBytes_ && !order_.empty()) {
    usedBytes_ -= Cost(order_.back().key);
    index_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.push_front({key, rating});
  index_[key] = order_.begin();
  usedBytes_ += Cost(key);
}

bool RatingCache::Shard::Remove(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  usedBytes_ -= Cost(key);
  order_.erase(found->second);
  index_.erase(found);
  return true;
}

void RatingCache::Shard::Purge() {
  std::lock_guard<std::mutex> guard(lock_);
  order_.clear();
  index_.clear();
  usedBytes_ = 0;
}

size_t RatingCache::Shard::count() {
  std::lock_guard<std::mutex> guard(lock_);
  return index_.size();
}

void RatingCache::Shard::CopyOut(std::list<Entry>* out) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto entry = order_.rbegin(); entry != order_.rend(); ++entry) out->push_back(*entry);
}

int RatingCache::Save(const std::string& path) {
  std::list<Entry> entries;
  for (Shard& shard : shards_) shard.CopyOut(&entries);
  std::string data(kMagic, sizeof(kMagic));
  Put(&data, kFormat);
  Put(&data, static_cast<uint32_t>(entries.size()));
  // Each shard oldest first, so that loading rebuilds the same use order.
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
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(&temporary[0]);  // 0600, a new name: no link followed
  if (fd < 0) return KV_UF_E_IO;
  bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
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
  for (const Entry& entry : loaded) {
    if (IsFresh(entry.rating.storedAt, now)) Insert(entry.key, entry.rating);
  }
  return KV_UF_OK;
}

}  // namespace delva

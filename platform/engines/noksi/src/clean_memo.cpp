// clean_memo.cpp - clean answers of small contents, confirmed by their bytes.
#include "clean_memo.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "bit_mix.h"

namespace noksi {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;

uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  memcpy(&value, p, sizeof(value));
  return value;
}

uint64_t Rotate(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

uint64_t Round(uint64_t accumulator, uint64_t word) {
  accumulator += word * kPrime2;
  return Rotate(accumulator, 31) * kPrime1;
}


}  // namespace

CleanMemo::CleanMemo(size_t totalBytes, size_t maxEntries, HashFunction hash)
    : shardBytes_(totalBytes / kShards), shardEntries_(maxEntries / kShards), hash_(hash) {}

CleanMemo* CleanMemo::Shared() {
  static CleanMemo* memo = [] {
    const char* setting = getenv("NOKSI_CLEAN_MEMO");
    if (setting != nullptr && strcmp(setting, "off") == 0) return static_cast<CleanMemo*>(nullptr);
    return new CleanMemo;  // kept to the process's end: scans may run while it exits
  }();
  return memo;
}

// Four independent lanes of eight bytes each, so that the multiplications
// overlap; the bytes confirm every hit, the hash only spreads them.
uint64_t CleanMemo::Hash(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  uint64_t h;
  if (size >= 32) {
    uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    for (; end - p >= 32; p += 32) {
      for (int lane = 0; lane < 4; ++lane) lanes[lane] = Round(lanes[lane], Load64(p + 8 * lane));
    }
    h = Rotate(lanes[0], 1) + Rotate(lanes[1], 7) + Rotate(lanes[2], 12) + Rotate(lanes[3], 18);
    for (uint64_t lane : lanes) h = (h ^ Round(0, lane)) * kPrime1 + kPrime3;
  } else {
    h = kPrime3;
  }
  h += size;
  for (; end - p >= 8; p += 8) h = Rotate(h ^ Round(0, Load64(p)), 27) * kPrime1 + kPrime3;
  for (; p < end; ++p) h = Rotate(h ^ (*p * kPrime3), 11) * kPrime1;
  return MixBits(h);
}

uint64_t CleanMemo::KeyOf(uint64_t generation, unsigned options, const uint8_t* data, size_t size) const {
  return MixBits(hash_(data, size) ^ MixBits(generation * kPrime1 + options));
}

std::list<CleanMemo::Entry>::iterator CleanMemo::Match(Shard& shard, uint64_t key, uint64_t generation,
                                                       unsigned options, const uint8_t* data, size_t size) {
  auto range = shard.index.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    const Entry& entry = *it->second;
    if (entry.generation == generation && entry.options == options && entry.bytes.size() == size &&
        (size == 0 || memcmp(entry.bytes.data(), data, size) == 0)) {
      return it->second;
    }
  }
  return shard.entries.end();
}

bool CleanMemo::Find(uint64_t generation, unsigned options, const uint8_t* data, size_t size) {
  if (size > kMaxBytes) return false;
  return Find(KeyOf(generation, options, data, size), generation, options, data, size);
}

bool CleanMemo::Find(uint64_t key, uint64_t generation, unsigned options, const uint8_t* data, size_t size) {
  if (size > kMaxBytes) return false;
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto found = Match(shard, key, generation, options, data, size);
  if (found == shard.entries.end()) return false;
  shard.entries.splice(shard.entries.begin(), shard.entries, found);
  return true;
}

void CleanMemo::Keep(uint64_t generation, unsigned options, const uint8_t* data, size_t size) {
  if (size > kMaxBytes || size + kEntryOverhead > shardBytes_ || shardEntries_ == 0) return;
  Keep(KeyOf(generation, options, data, size), generation, options, data, size);
}

namespace {

// What a thread's last Keep dropped, lent to its next: the list node with
// its byte buffer and the index node. Every content of a store scan is new,
// so each Keep drops the oldest entry of its shard; making and freeing a
// buffer of a few KB per scan was malloc's slow path (chunks too large for
// its per-thread cache), twice. A thread holds at most one entry of at most
// kMaxBytes and one index node; both freed when the thread ends.
struct Spare {
  std::list<CleanMemo::EntryNode> entry;
  CleanMemo::IndexNode index;
};
thread_local Spare t_spare;

}  // namespace

void CleanMemo::Keep(uint64_t key, uint64_t generation, unsigned options, const uint8_t* data, size_t size) {
  if (size > kMaxBytes || size + kEntryOverhead > shardBytes_ || shardEntries_ == 0) return;
  // The copy is made before the lock is taken, into the room the thread's
  // last Keep dropped when there is one.
  Spare& spare = t_spare;
  std::list<Entry> fresh;
  if (!spare.entry.empty()) {
    fresh.splice(fresh.end(), spare.entry);
  } else {
    fresh.emplace_back();
  }
  Entry& entry = fresh.front();
  entry.key = key;
  entry.generation = generation;
  entry.options = options;
  // A lent buffer much larger than the bytes would hold memory for nothing.
  if (entry.bytes.capacity() > 2 * size) std::vector<uint8_t>().swap(entry.bytes);
  entry.bytes.assign(data, data + size);
  // The bounds count the buffer as it is, room beyond the bytes included.
  const size_t held = entry.bytes.capacity() + kEntryOverhead;
  std::list<Entry> dropped;
  {
    Shard& shard = ShardOf(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (Match(shard, key, generation, options, data, size) == shard.entries.end()) {  // else another thread's
      shard.entries.splice(shard.entries.begin(), fresh);
      if (!spare.index.empty()) {
        spare.index.key() = key;
        spare.index.mapped() = shard.entries.begin();
        shard.index.insert(std::move(spare.index));
        spare.index = IndexNode();
      } else {
        shard.index.emplace(key, shard.entries.begin());
      }
      shard.bytes += held;
      while (shard.bytes > shardBytes_ || shard.index.size() > shardEntries_) {
        auto oldest = std::prev(shard.entries.end());
        auto range = shard.index.equal_range(oldest->key);
        for (auto it = range.first; it != range.second; ++it) {
          if (it->second == oldest) {
            IndexNode node = shard.index.extract(it);
            if (spare.index.empty()) spare.index = std::move(node);
            break;
          }
        }
        shard.bytes -= oldest->bytes.capacity() + kEntryOverhead;
        // The dropped entry is freed (or lent) after the lock.
        dropped.splice(dropped.end(), shard.entries, oldest);
      }
    }
  }
  // An entry not kept, or the first dropped, is the thread's next room.
  std::list<Entry>& room = !fresh.empty() ? fresh : dropped;
  if (!room.empty()) spare.entry.splice(spare.entry.end(), room, room.begin());
}

size_t CleanMemo::Entries() {
  size_t entries = 0;
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    entries += shard.index.size();
  }
  return entries;
}

size_t CleanMemo::Bytes() {
  size_t bytes = 0;
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    bytes += shard.bytes;
  }
  return bytes;
}

}  // namespace noksi

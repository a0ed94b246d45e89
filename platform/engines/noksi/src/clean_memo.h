// clean_memo.h - the small contents libclamav found clean, kept per process.
//
// libclamav pays a set-up for every scan (a temporary folder of its own made
// and removed, its scan context) before it looks at a byte, and the road
// hands it the same bytes again and again: a part in mail.box, the same part
// for each scanner's handle, then every delivered copy of the mail. The memo
// answers those repeats without asking libclamav again.
//
// A content is known by the signature set's generation (never reused by a
// later set, so a new pattern starts with nothing known), the options that
// reach libclamav, and its bytes. A 64-bit hash finds the entry; the entry
// keeps the bytes, and a hit is confirmed byte for byte, so no collision can
// ever make other bytes clean. Only clean answers are kept (the caller's
// rule); contents above kMaxBytes are never kept. The memo is bounded in
// bytes and entries, split into shards of one short lock each, the least
// recently used entry of a shard dropped first.
//
// NOKSI_CLEAN_MEMO=off in the environment (read once) switches the shared
// memo off, for benchmarks that compare scanning with libclamav's own.
#ifndef NOKSI_CLEAN_MEMO_H
#define NOKSI_CLEAN_MEMO_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace noksi {

class CleanMemo {
 public:
  static constexpr size_t kMaxBytes = 64 * 1024;
  // Every content found clean is copied in: a memo much larger than the
  // processor's caches slowed a store scan, whose contents are all new, by
  // about a twelfth (8 MB), while 1 MB still holds the copies of a mail that
  // the delivery makes and the database rule scans again.
  static constexpr size_t kTotalBytes = 1024 * 1024;
  static constexpr size_t kMaxEntries = 2048;
  static constexpr size_t kShards = 16;
  // What an entry costs beside its bytes (list node, index node, vector).
  static constexpr size_t kEntryOverhead = 128;

  using HashFunction = uint64_t (*)(const uint8_t* data, size_t size);

  // Bounds over all shards (each shard holds its share).
  explicit CleanMemo(size_t totalBytes = kTotalBytes, size_t maxEntries = kMaxEntries, HashFunction hash = &Hash);
  CleanMemo(const CleanMemo&) = delete;
  CleanMemo& operator=(const CleanMemo&) = delete;

  // The process's memo; null when switched off.
  static CleanMemo* Shared();

  static uint64_t Hash(const uint8_t* data, size_t size);

  // True when exactly these bytes were kept clean for this generation and
  // these options.
  bool Find(uint64_t generation, unsigned options, const uint8_t* data, size_t size);
  // Keeps the bytes as clean (nothing when larger than kMaxBytes).
  void Keep(uint64_t generation, unsigned options, const uint8_t* data, size_t size);

  // A scan asks the memo and then keeps what libclamav found clean: the
  // bytes are hashed once for both. `key` is KeyOf of the same generation,
  // options and bytes; every hit is still confirmed by the bytes.
  uint64_t KeyOf(uint64_t generation, unsigned options, const uint8_t* data, size_t size) const;
  bool Find(uint64_t key, uint64_t generation, unsigned options, const uint8_t* data, size_t size);
  void Keep(uint64_t key, uint64_t generation, unsigned options, const uint8_t* data, size_t size);

  size_t Entries();
  size_t Bytes();  // kept bytes with each entry's overhead

  struct EntryNode {
    uint64_t key = 0;
    uint64_t generation = 0;
    unsigned options = 0;
    std::vector<uint8_t> bytes;
  };
  using Index = std::unordered_multimap<uint64_t, std::list<EntryNode>::iterator>;
  using IndexNode = Index::node_type;

 private:
  using Entry = EntryNode;
  struct Shard {
    std::mutex mutex;
    std::list<Entry> entries;  // most recently used first
    Index index;
    size_t bytes = 0;
  };

  Shard& ShardOf(uint64_t key) { return shards_[(key >> 59) % kShards]; }
  static std::list<Entry>::iterator Match(Shard& shard, uint64_t key, uint64_t generation, unsigned options,
                                          const uint8_t* data, size_t size);

  const size_t shardBytes_;
  const size_t shardEntries_;
  const HashFunction hash_;
  Shard shards_[kShards];
};

}  // namespace noksi

#endif  // NOKSI_CLEAN_MEMO_H

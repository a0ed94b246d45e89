// type_memo.h - the true types of recent small contents, kept per process.
//
// A type is a function of the bytes alone (libmagic's database is the one
// mapped for the whole process, the flags are fixed), yet the same part is
// typed many times: once in the virus scan's own walk, again by every
// scanner and by the content filter library asking through their own engine
// handles. The memo gives each content's verdict once to all of them.
//
// Contents are keyed by their length and SHA-256 digest, so a buffer reused
// for other bytes never hands on a stale type. Only contents of at most
// kMaxBytes are kept: larger ones cost more to digest than a memo saves, and
// the mails that hurt are those of many small parts. The memo holds at most
// kMaxEntries verdicts (about 150 bytes each), the oldest dropped first.
// They are found by hash: a search of an ordered tree of that many digests
// cost as much as the digest itself (a cache miss at every level). The
// buckets are picked by the digest mixed with a number drawn per process,
// so that no sender can make contents that pile into one bucket.
// Each scanner walks all parts of a mail before the next begins, so the
// bound must hold every part of a large mail at once: 10,000 parts typed
// both as they are and zero-padded by the attachment filter. It is shared
// by every engine handle and thread of the process behind one mutex.
#ifndef NOKSI_TYPE_MEMO_H
#define NOKSI_TYPE_MEMO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file_typer.h"

namespace noksi {

class TypeMemo {
 public:
  static constexpr size_t kMaxBytes = 64 * 1024;
  static constexpr size_t kMaxEntries = 32768;

  using Digest = std::array<unsigned char, 32>;
  using Key = std::pair<size_t, Digest>;

  static TypeMemo& Instance();

  // The key of the bytes; false when they are not kept (too large, or no
  // digest could be made).
  static bool KeyOf(const uint8_t* data, size_t size, Key* key);

  bool Find(const Key& key, TypeVerdict* out);
  void Keep(const Key& key, const TypeVerdict& verdict);

  // The same part is typed again on the same thread straight after (the
  // scanners' own handle, then the scan walk): the last kRecent contents a
  // thread typed are kept with their bytes, and bytes equal to one of them
  // (compared in full, far cheaper than a digest) take its verdict.
  static constexpr size_t kRecent = 2;
  static bool FindRecent(const uint8_t* data, size_t size, TypeVerdict* out);
  static void KeepRecent(const uint8_t* data, size_t size, const TypeVerdict& verdict);

  size_t Size();

 private:
  TypeMemo();

  struct KeyHash {
    uint64_t seed;
    size_t operator()(const Key& key) const;
  };

  std::mutex mutex_;
  std::unordered_map<Key, TypeVerdict, KeyHash> verdicts_;
  std::deque<Key> order_;  // oldest first
};

}  // namespace noksi

#endif  // NOKSI_TYPE_MEMO_H

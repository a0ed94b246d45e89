// KvPartTypeCache - the engine's true file type of each part of one mail,
// asked of the engine once however many scanners want it.
//
// The virus scanner, the attachment filter and the outbreak and sandbox type
// lists each ask their own engine instance for the type of the same decoded
// part; a type is a function of the bytes and the engine library alone, so
// one answer serves them all. The cache belongs to the scan of one mail (or
// one database document): the scan thread's flow makes one on its stack and
// installs it with a Scope for as long as the mail is scanned; the scanners
// reach it through Current(). Nothing outlives the mail, and each scan thread
// has its own (Current() is per thread), so no lock is needed. Without an
// installed cache (tools, a scanner used on its own) every call goes to the
// engine.
//
// Parts are keyed by their content: the engine's entry point, the length and
// the bytes, so two parts with the same bytes share a type and a buffer
// reused for another part never hands on a stale one. The last few small
// parts typed are kept with a copy of their bytes, compared in full; older
// ones, and large parts, by the SHA-256 digest of their bytes. A document of
// a store scan, whose one attachment is asked for once, makes no digest.
#ifndef SCANNERS_INCLUDE_KVPARTTYPECACHE_H
#define SCANNERS_INCLUDE_KVPARTTYPECACHE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "noksi/nkapi.h"

class KvPartTypeCache {
 public:
  // The engine's answer for the bytes (negative: error) and its type.
  using EngineCall = std::function<int(NKDTYPE* out)>;

  KvPartTypeCache() = default;
  KvPartTypeCache(const KvPartTypeCache&) = delete;
  KvPartTypeCache& operator=(const KvPartTypeCache&) = delete;

  // The type of `length` bytes of memory as the engine entry point `engine`
  // gives it: a kept answer, or the call's (an error is not kept, so a later
  // caller asks again and logs its own failure).
  int TypeMemory(const void* engine, const void* data, size_t length, const EngineCall& call, NKDTYPE* out);

  // Engine calls made and answers served from the cache.
  size_t EngineCalls() const { return engineCalls_; }
  size_t Hits() const { return hits_; }

  // The cache of the scan thread's current mail, or null.
  static KvPartTypeCache* Current();

  // Installs a cache as the thread's current one for the scope's life (the
  // one it replaces comes back at its end).
  class Scope {
   public:
    explicit Scope(KvPartTypeCache* cache);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    KvPartTypeCache* previous_;
  };

  // Types through the thread's current cache when there is one, else asks
  // the engine directly.
  static int Type(const void* engine, const void* data, size_t length, const EngineCall& call, NKDTYPE* out);

 private:
  using Digest = std::array<unsigned char, 32>;
  using Key = std::tuple<const void*, size_t, Digest>;
  static bool DigestOf(const void* data, size_t length, Digest* digest);

  struct Answer {
    int status;
    NKDTYPE type;
  };
  // A small part typed lately, its bytes kept; its digest made only when it
  // moves to types_ (or when it was made for the query that typed it).
  struct Recent {
    const void* engine;
    std::vector<unsigned char> bytes;
    Answer answer;
    bool digested;
    Digest digest;
  };
  static constexpr size_t kRecentParts = 4;
  static constexpr size_t kRecentMaxBytes = 64 * 1024;
  const Recent* FindRecent(const void* engine, const void* data, size_t length) const;
  void Keep(const void* engine, const void* data, size_t length, const Answer& answer, const Digest* digest);

  std::deque<Recent> recent_;  // oldest first
  std::map<Key, Answer> types_;
  size_t engineCalls_ = 0;
  size_t hits_ = 0;
};

#endif  // SCANNERS_INCLUDE_KVPARTTYPECACHE_H

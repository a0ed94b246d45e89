// KvRuleMatching.h - which recipients of a mail a mail rule or the
// end-user quarantine applies to, through caches of the rules' resolved
// directory lists, and the direction of a mail.
//
// A matching call holds the cache's lock for the whole call, directory
// lookups included: the reader lock when its entry is cached (threads then
// decide side by side), the writer lock only to build and store a missing
// entry or to empty a cache past its lifetime. KvRACacheLookup and
// KvEUQCacheLookup expect the caller to hold the writer lock. The directory
// cache's own lock is always taken after it. Lists handed out are heap
// strings freed with free().
#ifndef SERVERTASK_KVRULEMATCHING_H
#define SERVERTASK_KVRULEMATCHING_H

#include <stdint.h>
#include <time.h>

#include "KvMemNAB.h"
#include "KvRuleCacheKey.h"

class KvRegKey;
class kv_LOG_CRWLock;

struct KvRuleEntry {
  char* ruleName;
  uint64_t hash;
  int32_t senderAndRecipients;  // 1 AND, 0 OR
  int32_t allSenders;
  KvNABLookupResult* senderInclude;
  KvNABLookupResult* senderIncludeAddress;
  KvNABLookupResult* senderExclude;
  KvNABLookupResult* senderExcludeAddress;
  int32_t allRecipients;
  KvNABLookupResult* recipientInclude;
  KvNABLookupResult* recipientIncludeAddress;
  KvNABLookupResult* recipientExclude;
  KvNABLookupResult* recipientExcludeAddress;
};

struct KvRACache {
  KvMemNAB* nab;
  KvRuleEntry** entries;
  int32_t count;
  int32_t capacity;
  kv_LOG_CRWLock* lock;
  int32_t mode;
  time_t start;
  time_t lifetime;   // 43200 s
  uint64_t lookups;  // statistics: entry requests and those served from the cache
  uint64_t hits;
};

struct KvEUQEntry {
  KvNABLookupResult* groups;  // null for an empty group list
  char* key;                  // the group names joined with ','
};

struct KvEUQCache {
  KvMemNAB* nab;
  KvEUQEntry** entries;
  int32_t count;
  int32_t capacity;
  kv_LOG_CRWLock* lock;
  int32_t mode;
  time_t start;
  time_t lifetime;
};

enum KV_MAIL_BOUND {
  KV_MAIL_LOCAL_TO_LOCAL = 1,
  KV_MAIL_LOCAL_TO_EXTERNAL = 2,
  KV_MAIL_LOCAL_TO_MIXED = 3,
  KV_MAIL_EXTERNAL_TO_LOCAL = 4,
  KV_MAIL_EXTERNAL_TO_EXTERNAL = 5,
  KV_MAIL_EXTERNAL_TO_MIXED = 6
};

extern "C" {
KvRACache* KvRACacheInit(int mode, int nabSize);
KvRuleEntry* KvRACacheLookup(KvRACache* cache, KvRegKey* key);
int KvRuleMatching(KvRACache* cache, const char* sender, const char* recipients, KvRegKey* key, char** matched,
                   char** unmatched);
int KvRACacheEmpty(KvRACache* cache);
int KvRACacheRelease(KvRACache* cache);
int KvRACacheNABRehash(KvRACache* cache, int size);
int KvRACacheNABUpdate(KvRACache* cache);
KvEUQCache* KvEUQCacheInit(int mode, int nabSize);
KvEUQEntry* KvEUQCacheLookup(KvEUQCache* cache, const char* const* groups, int groupCount);
int KvEUQCacheEmpty(KvEUQCache* cache);
int KvEUQCacheRelease(KvEUQCache* cache);
int KvEUQMatching(KvEUQCache* cache, const char* recipients, const char* const* groups, int groupCount, char** inside,
                  char** outside);
int KvCheckMailBound(KvRACache* cache, const char* sender, const char* recipients, int* direction);
}

// KvRuleMatching with the rule's cache key read at its load: the same
// answer without reading the rule's lists for the hash at every call.
int KvRuleMatchingKnown(KvRACache* cache, const char* sender, const char* recipients, KvRegKey* key,
                        KvRuleCacheKey* known, char** matched, char** unmatched);

#endif  // SERVERTASK_KVRULEMATCHING_H

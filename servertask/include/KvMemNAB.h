// KvMemNAB.h - the in-memory cache of the Domino Directory and the group
// functions built on it (plain C interface).
//
// A lookup turns a list of names (separated by "," or ";") into resolved
// entries, expanding groups into their members up to a depth; what the
// directory answered is kept in a hash table for a lifetime (43200 s by
// default). Every name form of an entry has its own element in the table:
// the first form's element is the key element, the others are aliases.
// Elements are reference counted: the table holds one reference, every
// lookup result that lists the element one more; results are given back
// with KvMemNABFreeLookupResult before the cache is deleted.
//
// Lock order: a caller's own cache lock (the rule-matching caches) before
// this cache's lock. The cache's lock is never held across a directory
// query; KvMemNABRehash takes none (callers serialise it).
#ifndef SERVERTASK_KVMEMNAB_H
#define SERVERTASK_KVMEMNAB_H

#include <stdint.h>

#include "KvNABdn.h"

class KvSharedLock;

// Element kinds.
#define KV_NAB_UNKNOWN 1
#define KV_NAB_PERSON 2
#define KV_NAB_GROUP 4
#define KV_NAB_SERVER 16
// Element states.
#define KV_NAB_STATUS_UNKNOWN 1
#define KV_NAB_STATUS_FOUND 2
#define KV_NAB_STATUS_NOLOOKUP 16
// Cache modes.
#define KV_NAB_CACHE_NONE 0
#define KV_NAB_CACHE_ENTRIES 1
#define KV_NAB_CACHE_GROUPS 2

struct KvNABElement {
  int32_t kind;
  int32_t status;
  int32_t bucket;  // -1 outside the table
  int32_t key;     // 1: key element (or outside the table), 0: alias
  int32_t refCount;
  KvNABdn* name;  // one counted reference
  KvNABElement** members;
  int32_t memberCount;
  int32_t memberCapacity;
  KvNABElement** memberOf;
  int32_t memberOfCount;
  int32_t memberOfCapacity;
  KvNABElement* next;  // bucket chain
};

struct KvNABLookupResult {
  KvNABElement** items;
  int32_t capacity;
  int32_t count;
};

struct KvMemNAB {
  KvNABElement** buckets;  // null when caching is off
  int32_t bucketCount;     // also the most elements the table holds
  // One bit per bucket that may hold elements, so that emptying a large
  // table made for one lookup walks only those; null: every bucket is walked.
  uint64_t* usedBuckets;
  int32_t elementCount;
  char* localDomains;  // "," separated
  KvSharedLock* lock;
  uint32_t cacheMode;
  uint64_t cacheStart;  // seconds since the epoch
  uint64_t lifetime;    // seconds; "never" for a negative value given
  int32_t smtpSetting;  // SMTP address-lookup setting 0, 1 or 2
  uint64_t lookups;     // names looked for in the table (under the lock)
  uint64_t hits;        // of them, answered from the table
};

extern "C" {

KvMemNAB* KvMemNABCreate(uint32_t mode, int64_t size);
void KvMemNABDelete(KvMemNAB* cache);
int KvMemNABEnableCache(KvMemNAB* cache, uint32_t mode, int64_t size);
int KvMemNABCacheLifetime(KvMemNAB* cache, int32_t seconds);
int KvMemNABRehash(KvMemNAB* cache, int64_t size);
int KvMemNABLookup(KvMemNAB* cache, const char* names, int depth, KvNABLookupResult* result);
void KvMemNABFreeLookupResult(KvMemNAB* cache, KvNABLookupResult* result);
int KvElementCmp(const KvNABElement* a, const KvNABElement* b);
int KvGroupBelongsto(KvMemNAB* cache, const char* name, KvNABLookupResult* set);
int CheckGroupBelongsto(const char* name, const char* groups, KvMemNAB* cache);
int KvGroupDiff(KvMemNAB* cache, KvNABLookupResult* result, KvNABLookupResult* set, KvNABLookupResult* in,
                KvNABLookupResult* notIn);
int KvDNCheck(const char* name, uint32_t* flags);
int KvDomainCheck(KvMemNAB* cache, const char* address, uint32_t* flags);
int KvGetAllUserName(const char* names, char** text);

// The bucket count the cache uses for a size (exposed for tests).
int32_t KvMemNABBucketsFor(int64_t size);

}  // extern "C"

#endif  // SERVERTASK_KVMEMNAB_H

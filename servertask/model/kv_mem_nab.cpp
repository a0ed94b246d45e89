// kv_mem_nab.cpp - the directory cache (KvMemNAB.h): a hash table of resolved
// directory entries with a lifetime, lookups that expand groups to a depth,
// and the group functions on top.
//
// Table: one chain per bucket; every name form of an entry has an element
// in the chain of that form's hash (the first form's element is the key
// element, the others aliases). Groups and members are related between key
// elements. Reference counts: the table holds one, every result entry one;
// an element is freed when its last holder lets go. The writer lock guards
// every change of the table (chains, names, kinds, relations, emptying);
// searches, hits and result bookkeeping take the reader lock only, so that
// lookups of cached names run side by side. Reference counts and the
// statistics change atomically: a reader pins what it found while no writer
// can take it out of the table, and the table's own reference keeps an
// element alive until a writer has unlinked it. No lock is held across a
// directory query.
#include <strings.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvLMBCS.h"
#include "KvMemNAB.h"
#include "KvRWLock.h"
#include "KvString.h"
#include "notes/names.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/osmem.h"

namespace {

const int32_t kPrimes[] = {2621, 5261, 10487, 20981, 41947, 83891, 167777, 335557, 671093, 1342177, 2684371, 5368739};
constexpr int64_t kDefaultSize = 16777216;
constexpr uint64_t kDefaultLifetime = 43200;
constexpr uint64_t kMinLifetime = 600;
constexpr size_t kTokenMax = 1023;

uint64_t _getCurrentTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec);
}

// Seconds between the table's start and now, either way round (a clock set
// back counts as age too).
uint64_t _getAge(const KvMemNAB* cache, uint64_t now) {
  return now > cache->cacheStart ? now - cache->cacheStart : cache->cacheStart - now;
}

std::string StatusText(STATUS status) {
  char text[1024] = "";
  OSLoadString(NULLHANDLE, ERR(status), text, sizeof text);
  return text;
}

size_t BucketOf(const KvMemNAB* cache, const KvNABdn* record, int form) {
  return static_cast<size_t>(_DNhash(record, form) % static_cast<uint64_t>(cache->bucketCount));
}

size_t UsedWords(int32_t count) { return (static_cast<size_t>(count) + 63) / 64; }

// A bitmap of no used bucket for count buckets (null when it cannot be had).
uint64_t* NewUsedBuckets(int32_t count) {
  return static_cast<uint64_t*>(std::calloc(UsedWords(count), sizeof(uint64_t)));
}

void MarkUsed(uint64_t* used, size_t bucket) {
  if (used) used[bucket / 64] |= uint64_t(1) << (bucket % 64);
}

// Calls visit(b) for every bucket that may hold elements, in bucket order.
template <typename Visit>
void ForEachUsedBucket(const KvMemNAB* cache, Visit visit) {
  if (!cache->buckets) return;
  if (!cache->usedBuckets) {
    for (int32_t b = 0; b < cache->bucketCount; ++b) visit(b);
    return;
  }
  for (size_t w = 0; w < UsedWords(cache->bucketCount); ++w) {
    for (uint64_t bits = cache->usedBuckets[w]; bits != 0; bits &= bits - 1)
      visit(static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
  }
}

// The table of a cache made for one call (KvDNCheck, KvGetAllUserName and
// CheckGroupBelongsto without a cache of its own): the default 167777
// buckets, of which one lookup fills a few. Each thread keeps the last such
// table given back, emptied bucket by used bucket, so that a call neither
// maps and zeroes 1.3 MB nor unmaps it again (an unmapping interrupts every
// core the task's threads ran on). A table is only ever handed out empty.
class KvNABSpareTable {
 public:
  ~KvNABSpareTable() {
    std::free(buckets_);
    std::free(used_);
  }
  static KvNABSpareTable& OfThread() {
    static thread_local KvNABSpareTable spare;
    return spare;
  }
  // An empty table of count buckets with its bitmap, or false.
  bool Take(int32_t count, KvNABElement*** buckets, uint64_t** used) {
    if (!buckets_ || count_ != count) return false;
    *buckets = buckets_;
    *used = used_;
    buckets_ = nullptr;
    used_ = nullptr;
    count_ = 0;
    return true;
  }
  // Keeps an emptied table (every bucket null, no bit set) when none is
  // kept; answers false when the caller must free it.
  bool Keep(int32_t count, KvNABElement** buckets, uint64_t* used) {
    if (buckets_ || !buckets || !used) return false;
    buckets_ = buckets;
    used_ = used;
    count_ = count;
    return true;
  }

 private:
  KvNABElement** buckets_ = nullptr;
  uint64_t* used_ = nullptr;
  int32_t count_ = 0;
};

int FormCount(const KvNABdn* record) {
  int count = 0;
  while (count < KV_DN_FORMS && record->names[count]) ++count;
  return count;
}

void FreeElement(KvNABElement* element) {
  _freeNABdn(element->name);
  std::free(element->members);
  std::free(element->memberOf);
  std::free(element);
}

// Takes one more reference on an element reachable by the caller (found in
// the table under a lock, or held already).
void Pin(KvNABElement* element) { __atomic_fetch_add(&element->refCount, 1, __ATOMIC_RELAXED); }

// Gives up one reference; the last one frees the element, which by then is
// out of the table (the table holds a reference of its own).
void Release(KvNABElement* element) {
  if (__atomic_fetch_sub(&element->refCount, 1, __ATOMIC_ACQ_REL) <= 1) FreeElement(element);
}

void Count(uint64_t* counter) { __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED); }

// An element outside the table owning `record` (given one reference). Its
// reference count of 1 is the hold of the lookup that made it.
KvNABElement* Outside(int32_t kind, int32_t status, KvNABdn* record) {
  KvNABElement* element = static_cast<KvNABElement*>(std::calloc(1, sizeof(KvNABElement)));
  if (!element) {
    KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
    return nullptr;
  }
  element->kind = kind;
  element->status = status;
  element->bucket = -1;
  element->key = 1;
  element->name = record;
  element->refCount = 1;
  record->refCount = 1;
  return element;
}

// Caller holds the writer lock.
void _removeNABCache(KvMemNAB* cache) {
  ForEachUsedBucket(cache, [cache](int32_t b) {
    KvNABElement* element = cache->buckets[b];
    cache->buckets[b] = nullptr;
    while (element) {
      KvNABElement* next = element->next;
      element->next = nullptr;
      element->bucket = -1;
      Release(element);
      element = next;
    }
  });
  if (cache->usedBuckets) std::memset(cache->usedBuckets, 0, UsedWords(cache->bucketCount) * sizeof(uint64_t));
  cache->elementCount = 0;
}

bool Grow(KvNABElement*** items, int32_t* count, int32_t* capacity, int32_t first) {
  if (*count < *capacity) return true;
  int32_t wanted = *capacity ? *capacity * 2 : first;
  void* grown = std::realloc(*items, static_cast<size_t>(wanted) * sizeof(KvNABElement*));
  if (!grown) return false;
  *items = static_cast<KvNABElement**>(grown);
  *capacity = wanted;
  return true;
}

bool Contains(KvNABElement** items, int32_t count, const KvNABElement* element) {
  for (int32_t i = 0; i < count; ++i) {
    if (items[i] == element) return true;
  }
  return false;
}

int _checkRelationship(KvNABElement* element, KvNABElement* group) {
  if (!Contains(element->memberOf, element->memberOfCount, group)) {
    if (!Grow(&element->memberOf, &element->memberOfCount, &element->memberOfCapacity, 16)) {
      KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
      return 0;
    }
    element->memberOf[element->memberOfCount++] = group;
  }
  if (!Contains(group->members, group->memberCount, element)) {
    if (!Grow(&group->members, &group->memberCount, &group->memberCapacity, 512)) {
      KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
      return 0;
    }
    group->members[group->memberCount++] = element;
  }
  return 1;
}

// The key element of an element (itself when it is one); caller holds the
// reader or the writer lock. Without a key element found, where the last walk stopped.
KvNABElement* _findKeyIndex(KvMemNAB* cache, KvNABElement* element) {
  if (!element || element->key || cache->bucketCount == 0) return element;
  KvNABElement* last = nullptr;
  for (int i = 0; i < FormCount(element->name); ++i) {
    for (KvNABElement* e = cache->buckets[BucketOf(cache, element->name, i)]; e; e = e->next) {
      if (_DNcmpi(e->name, element->name) != 0) continue;
      last = e;
      if (e->key) return e;
      break;  // an equal alias ends the walk of this chain
    }
  }
  return last;
}

// Inserts (or updates) the elements of every name form of record. With pin
// the returned key element carries one more reference for the caller, taken
// before the lock is let go, so that no emptying can free it meanwhile.
// Inserts under a writer hold the caller has taken.
KvNABElement* _ins_member_held(KvMemNAB* cache, int32_t kind, int32_t status, KvNABdn* record, KvNABElement* group,
                               bool pin) {
  if (cache->bucketCount == 0) return nullptr;  // caching was switched off meanwhile
  KvNABElement* groupKey = nullptr;
  if (group) {
    groupKey = _findKeyIndex(cache, group);
    if (!groupKey) return nullptr;
  }
  KvNABElement* first = nullptr;
  for (int j = 0; j < FormCount(record); ++j) {
    size_t bucket = BucketOf(cache, record, j);
    KvNABElement* found = nullptr;
    for (KvNABElement* e = cache->buckets[bucket]; e; e = e->next) {
      if (e != first && _DNcmpi(e->name, record) == 0) {
        found = e;
        break;
      }
    }
    if (found) {
      if (found->name->nameCount < record->nameCount) {
        KvNABdn* copy = _copyNABdn(record);
        if (copy) {
          copy->refCount = 1;
          _freeNABdn(found->name);
          found->name = copy;
        }
      }
      found->key = j == 0 ? 1 : 0;
      if (found->kind == KV_NAB_UNKNOWN) found->kind = kind;
      if (found->status == KV_NAB_STATUS_UNKNOWN) found->status = status;
    } else {
      if (cache->elementCount >= cache->bucketCount) {
        KVLOG(0, "%s:%d\t Cache memory overflow.", __FILE__, __LINE__);
        return nullptr;
      }
      KvNABElement* element = static_cast<KvNABElement*>(std::calloc(1, sizeof(KvNABElement)));
      KvNABdn* copy = element ? _copyNABdn(record) : nullptr;
      if (!copy) {
        std::free(element);
        KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
        return nullptr;
      }
      ++cache->elementCount;
      copy->refCount = 1;
      element->kind = kind;
      element->status = status;
      element->bucket = static_cast<int32_t>(bucket);
      element->key = j == 0 ? 1 : 0;
      element->name = copy;
      element->refCount = 1;
      element->next = cache->buckets[bucket];
      cache->buckets[bucket] = element;
      MarkUsed(cache->usedBuckets, bucket);
      found = element;
    }
    if (j == 0) {
      first = found;
      if (groupKey && !_checkRelationship(found, groupKey)) return nullptr;
    }
  }
  if (pin && first) Pin(first);
  return first;
}


// Calls visit(token) for every trimmed, non-empty token of a name list.
template <typename Visit>
bool ForEachName(const char* names, Visit visit) {
  KvStringToken tokens(names, ",;");
  for (int i = 0; i < tokens.getTokenCount(); ++i) {
    char token[kTokenMax + 1];
    const char* raw = tokens.getToken(i);
    size_t length = raw ? static_cast<size_t>(tokens.getTokenSize(i)) : 0;
    if (length > kTokenMax) length = kTokenMax;
    if (length) std::memcpy(token, raw, length);
    token[length] = '\0';
    char* trimmed = KvStringTrim(token);
    if (!trimmed || !*trimmed) continue;
    if (!visit(trimmed)) return false;
  }
  return true;
}

// The records of a group's member list, parsed; false on a parse failure.
bool _parseMembers(KvMemNAB* cache, const char* members, std::vector<KvNABdn*>* records) {
  return ForEachName(members, [&](const char* token) {
    KvNABdn* record = nullptr;
    if (!_parseDN(cache, &record, token, nullptr)) return false;
    if (record) records->push_back(record);
    return true;
  });
}

// Inserts a group's members under a writer hold the caller has taken.
void _ins_members_held(KvMemNAB* cache, const std::vector<KvNABdn*>& records, KvNABElement* group) {
  for (KvNABdn* record : records) {
    _ins_member_held(cache, KV_NAB_UNKNOWN, record->extDomain ? KV_NAB_STATUS_NOLOOKUP : KV_NAB_STATUS_UNKNOWN, record,
                     group, false);
  }
}

KvNABElement* _updateCache(KvMemNAB* cache, int32_t kind, int32_t status, KvNABdn* record, const std::string* members) {
  // A group goes into the table together with its members under one writer
  // hold: a reader never meets a group whose members are still being added
  // (it would list only some of them).
  std::vector<KvNABdn*> memberRecords;
  const bool membersParsed = !members || members->empty() || _parseMembers(cache, members->c_str(), &memberRecords);
  auto insert = [&]() -> KvNABElement* {
    if (cache->lock->StartWriting() != 0) return nullptr;
    KvNABElement* element = _ins_member_held(cache, kind, status, record, nullptr, true);
    if (element && membersParsed) _ins_members_held(cache, memberRecords, element);
    cache->lock->EndWriting();
    return element;
  };
  KvNABElement* element = insert();
  if (!element) {
    KVLOG(0, "%s:%d\t Clear cache memory.", __FILE__, __LINE__);
    if (cache->lock->StartWriting() == 0) {
      _removeNABCache(cache);
      cache->lock->EndWriting();
    }
    element = insert();
  }
  for (KvNABdn* memberRecord : memberRecords) _freeNABdn(memberRecord);
  return element;
}

// Entries of a text or text-list item of a look-up match.
template <typename Visit>
bool ForEachText(void* match, WORD item, Visit visit) {
  WORD type = 0, size = 0;
  if (!NAMELocateItem2(match, item, &type, &size) || (type != TYPE_TEXT && type != TYPE_TEXT_LIST)) return false;
  char entry[1024];
  for (WORD i = 0; NAMEGetTextItem2(match, item, i, entry, sizeof entry) == NOERROR; ++i) {
    if (!visit(entry)) return false;
  }
  return true;
}

bool TextOf(void* match, WORD item, char* buffer, WORD size) {
  WORD type = 0, length = 0;
  return NAMELocateItem2(match, item, &type, &length) && type == TYPE_TEXT &&
         NAMEGetTextItem2(match, item, 0, buffer, size) == NOERROR;
}

enum LookupItem { kType, kServerName, kDomain, kFullName, kMailDomain, kListName, kMembers, kInternetAddress };

KvNABElement* _lookupDirectory(KvMemNAB* cache, const char* name, std::string* members) {
  static const char kViews[] = "$Users\0$ServersLookup";
  static const char kItems[] = "type\0ServerName\0Domain\0FullName\0MailDomain\0ListName\0Members\0InternetAddress";
  members->clear();
  DHANDLE buffer = NULLHANDLE;
  STATUS status = NAMELookup2(nullptr, 0, 2, kViews, 1, name, 8, kItems, &buffer);
  if (status != NOERROR) {
    KVLOG(0, "%s:%d\t Domino Directory lookup failed(%d, %s).", __FILE__, __LINE__, status, StatusText(status).c_str());
    return nullptr;
  }
  KvNABdn* record = nullptr;
  int32_t kind = KV_NAB_UNKNOWN;
  bool failed = false;
  void* lookup = OSLockObject(buffer);
  for (void* view = NAMELocateNextName2(lookup, nullptr, nullptr); view && !failed;
       view = NAMELocateNextName2(lookup, view, nullptr)) {
    for (void* match = NAMELocateNextMatch2(lookup, view, nullptr); match && !failed;
         match = NAMELocateNextMatch2(lookup, view, match)) {
      char type[1024] = "";
      if (NAMEGetTextItem2(match, kType, 0, type, sizeof type) != NOERROR || !type[0]) continue;
      auto parse = [&](const char* text, const char* hint) {
        if (!_parseDN(cache, &record, text, hint)) failed = true;
        return !failed;
      };
      bool stop = false;
      if (strcasecmp(type, "Group") == 0) {
        if (!ForEachText(match, kListName, [&](const char* n) { return parse(n, nullptr); })) {
          continue;  // no usable list name (or a parse failure, handled below)
        }
        kind = KV_NAB_GROUP;
        ForEachText(match, kMembers, [&](const char* m) {
          *members += m;
          *members += ",";
          return true;
        });
        stop = !members->empty();
      } else if (strcasecmp(type, "Person") == 0) {
        char hint[1024] = "";
        WORD hintType = 0, hintSize = 0;
        bool hasHint = NAMELocateItem2(match, kMailDomain, &hintType, &hintSize) != nullptr;
        if (hasHint) NAMEGetTextItem2(match, kMailDomain, 0, hint, sizeof hint);
        bool hasFull = hasHint && ForEachText(match, kFullName, [&](const char* n) { return parse(n, hint); });
        if (failed) break;
        if (!hasFull) continue;
        kind = KV_NAB_PERSON;
        char address[1024];
        if (TextOf(match, kInternetAddress, address, sizeof address)) {
          parse(address, hint);
          stop = true;
        }
      } else if (strcasecmp(type, "Server") == 0) {
        char server[1024], domain[1024];
        if (!TextOf(match, kServerName, server, sizeof server) || !TextOf(match, kDomain, domain, sizeof domain)) {
          continue;
        }
        kind = KV_NAB_SERVER;
        parse(server, domain);
        stop = true;
      } else {
        kind = KV_NAB_UNKNOWN;
        stop = true;
      }
      if (stop) break;
    }
  }
  OSUnlockObject(buffer);
  OSMemFree(buffer);
  if (failed) {
    if (record) _freeNABdn(record);
    members->clear();
    return nullptr;
  }
  if (!members->empty()) members->pop_back();  // the last ","
  if (record) {
    if (kind != KV_NAB_GROUP && !members->empty()) {
      KVLOG(0, "although the type isn't group, but the string isn't empty, so free it. (%s)", members->c_str());
      members->clear();
    }
    KvNABElement* element = nullptr;
    if (cache->cacheMode != KV_NAB_CACHE_NONE && kind != KV_NAB_GROUP) {
      element = _updateCache(cache, kind, KV_NAB_STATUS_FOUND, record, nullptr);
    } else if (cache->cacheMode == KV_NAB_CACHE_GROUPS && kind == KV_NAB_GROUP) {
      element = _updateCache(cache, KV_NAB_GROUP, KV_NAB_STATUS_FOUND, record, members);
    } else {
      return Outside(kind, KV_NAB_STATUS_FOUND, record);
    }
    // The directory found the entry even when the table could not take it
    // (caching switched off meanwhile): it is then answered from outside.
    if (!element) return Outside(kind, KV_NAB_STATUS_FOUND, record);
    _freeNABdn(record);
    return element;
  }
  if (lmbcsMatch(name, "*@*.*") && cache->smtpSetting == 1) return nullptr;
  const char* at = std::strchr(name, '@');
  if (!at) return nullptr;
  std::string local(name, static_cast<size_t>(at - name));
  return _lookupDirectory(cache, local.c_str(), members);
}

// Ends a lookup's hold on element; with add, the result first takes a
// reference on its key element. The key element is searched under the
// reader lock (the table does not change meanwhile).
int _addNABLookupResult(KvMemNAB* cache, KvNABLookupResult* result, KvNABElement* element, bool add) {
  bool grown = !add || Grow(&result->items, &result->count, &result->capacity, 1);
  if (!grown) KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
  if (cache->lock->StartReading() != 0) return 0;
  if (add && grown) {
    KvNABElement* key = _findKeyIndex(cache, element);
    if (!key) key = element;
    Pin(key);
    result->items[result->count++] = key;
  }
  Release(element);
  cache->lock->EndReading();
  return add && !grown ? 0 : 1;
}

// The result's references are the caller's own: giving them back needs no
// lock (an element still in the table keeps the table's reference).
void _freeNABLookupResult(KvMemNAB* cache, KvNABLookupResult* result) {
  if (!cache || !result) return;
  for (int32_t i = 0; i < result->count; ++i) {
    KvNABElement* element = result->items[i];
    result->items[i] = nullptr;
    if (element) Release(element);
  }
  std::free(result->items);
  result->items = nullptr;
  result->capacity = 0;
  result->count = 0;
}

enum class CacheAnswer { kHit, kHitListed, kMiss, kLockFailed };

// The table's answer for record. A hit is pinned for the caller (and, for a
// group, its members listed) under the reader lock, before any writer can
// empty the table and free it; a hit that is no group goes straight into
// result under the same hold (kHitListed: what adding it afterwards would
// do, without a second hold). A table past its lifetime is emptied under
// the writer lock (unless another thread has done so meanwhile) and answers
// a miss.
CacheAnswer _searchNABCache(KvMemNAB* cache, const KvNABdn* record, KvNABElement** element, std::string* members,
                            KvNABLookupResult* result) {
  if (cache->lock->StartReading() != 0) return CacheAnswer::kLockFailed;
  if (cache->bucketCount == 0) {  // caching was switched off meanwhile
    cache->lock->EndReading();
    return CacheAnswer::kMiss;
  }
  if (_getAge(cache, _getCurrentTime()) >= cache->lifetime) {
    cache->lock->EndReading();
    if (cache->lock->StartWriting() != 0) return CacheAnswer::kLockFailed;
    uint64_t now = _getCurrentTime();
    if (cache->bucketCount != 0 && _getAge(cache, now) >= cache->lifetime) {
      _removeNABCache(cache);
      cache->cacheStart = now;
    }
    cache->lock->EndWriting();
    return CacheAnswer::kMiss;
  }
  Count(&cache->lookups);
  KvNABElement* hit = nullptr;
  for (int i = 0; i < FormCount(record) && !hit; ++i) {
    for (KvNABElement* e = cache->buckets[BucketOf(cache, record, i)]; e; e = e->next) {
      if (_DNcmpi(e->name, record) == 0) {
        hit = e;
        break;
      }
    }
  }
  // A name form can lead to an alias first; the members hang on the key
  // element only. An alias whose key element is gone knows no members: the
  // directory is asked again.
  if (hit && !hit->key) {
    KvNABElement* key = _findKeyIndex(cache, hit);
    hit = key && key->key ? key : nullptr;
  }
  // A group element without members (another insert of the same name moved
  // the key to another form, or the table was emptied while the members
  // were added) is asked of the directory again.
  if (hit && hit->kind == KV_NAB_GROUP && hit->memberCount == 0) hit = nullptr;
  if (hit && hit->kind == KV_NAB_GROUP) {
    for (int32_t m = 0; m < hit->memberCount; ++m) {
      const KvNABdn* dn = hit->members[m]->name;
      if (!dn || !dn->names[0]) continue;
      if (!members->empty()) *members += ",";
      *members += dn->names[0];
      if (dn->extDomain) *members += std::string("@") + dn->extDomain;
    }
  }
  CacheAnswer answer = CacheAnswer::kMiss;
  if (hit && hit->kind != KV_NAB_UNKNOWN) {
    Count(&cache->hits);
    Pin(hit);
    if (hit->kind != KV_NAB_GROUP && Grow(&result->items, &result->count, &result->capacity, 1)) {
      result->items[result->count++] = hit;
      answer = CacheAnswer::kHitListed;
    } else {
      *element = hit;
      answer = CacheAnswer::kHit;
    }
  }
  cache->lock->EndReading();
  return answer;
}

}  // namespace

extern "C" {

int32_t KvMemNABBucketsFor(int64_t size) {
  if (size <= 0) size = kDefaultSize;
  int64_t wanted = size / 100;
  for (int32_t prime : kPrimes) {
    if (prime >= wanted) return prime;
  }
  return kPrimes[11];
}

}  // extern "C"

namespace {

// KvMemNABCreate; a temporary cache takes the thread's spare table when it
// has one of the size.
KvMemNAB* CreateCache(uint32_t mode, int64_t size, bool temporary) {
  KvMemNAB* cache = static_cast<KvMemNAB*>(std::calloc(1, sizeof(KvMemNAB)));
  if (!cache) {
    KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
    return nullptr;
  }
  int count = 0;
  if (!_loadLocalDomain(&cache->localDomains, &count)) {
    std::free(cache);
    return nullptr;
  }
  _getSMTPRouterSetting(&cache->smtpSetting);
  cache->cacheMode = mode;
  cache->lifetime = kDefaultLifetime;
  cache->cacheStart = _getCurrentTime();
  cache->lock = new (std::nothrow) KvSharedLock();
  if (!cache->lock || !cache->lock->Ok()) {
    delete cache->lock;
    std::free(cache->localDomains);
    std::free(cache);
    return nullptr;
  }
  if (mode != KV_NAB_CACHE_NONE) {
    cache->bucketCount = KvMemNABBucketsFor(size);
    if (!temporary ||
        !KvNABSpareTable::OfThread().Take(cache->bucketCount, &cache->buckets, &cache->usedBuckets)) {
      cache->buckets =
          static_cast<KvNABElement**>(std::calloc(static_cast<size_t>(cache->bucketCount), sizeof(KvNABElement*)));
      cache->usedBuckets = NewUsedBuckets(cache->bucketCount);
    }
    if (!cache->buckets) {
      std::free(cache->usedBuckets);
      delete cache->lock;
      std::free(cache->localDomains);
      std::free(cache);
      return nullptr;
    }
  }
  return cache;
}

// KvMemNABDelete of a cache made by CreateCache(..., true): its table,
// emptied, becomes the thread's spare.
void DeleteTemporary(KvMemNAB* cache) {
  if (!cache) return;
  if (!cache->usedBuckets || cache->lock->StartWriting() != 0) {
    KvMemNABDelete(cache);
    return;
  }
  ForEachUsedBucket(cache, [cache](int32_t b) {
    for (KvNABElement* e = cache->buckets[b]; e;) {
      KvNABElement* next = e->next;
      FreeElement(e);
      e = next;
    }
    cache->buckets[b] = nullptr;
  });
  for (size_t w = 0; w < UsedWords(cache->bucketCount); ++w) cache->usedBuckets[w] = 0;
  cache->lock->EndWriting();
  if (!KvNABSpareTable::OfThread().Keep(cache->bucketCount, cache->buckets, cache->usedBuckets)) {
    std::free(cache->usedBuckets);
    std::free(cache->buckets);
  }
  std::free(cache->localDomains);
  delete cache->lock;
  std::free(cache);
}

// A cache made for one call (persons, servers and groups, the default
// size), deleted with the guard; none when not wanted or not made.
class KvNABTemporaryCache {
 public:
  explicit KvNABTemporaryCache(bool wanted = true)
      : cache_(wanted ? CreateCache(KV_NAB_CACHE_GROUPS, 0, true) : nullptr) {}
  ~KvNABTemporaryCache() { DeleteTemporary(cache_); }
  KvNABTemporaryCache(const KvNABTemporaryCache&) = delete;
  KvNABTemporaryCache& operator=(const KvNABTemporaryCache&) = delete;
  KvMemNAB* get() const { return cache_; }

 private:
  KvMemNAB* cache_;
};

}  // namespace

extern "C" {

KvMemNAB* KvMemNABCreate(uint32_t mode, int64_t size) { return CreateCache(mode, size, false); }

void KvMemNABDelete(KvMemNAB* cache) {
  if (!cache) return;
  if (cache->lock->StartWriting() == 0) {
    ForEachUsedBucket(cache, [cache](int32_t b) {
      for (KvNABElement* e = cache->buckets[b]; e;) {
        KvNABElement* next = e->next;
        FreeElement(e);
        e = next;
      }
    });
    cache->lock->EndWriting();
  }
  std::free(cache->usedBuckets);
  std::free(cache->buckets);
  std::free(cache->localDomains);
  delete cache->lock;
  std::free(cache);
}

int KvMemNABEnableCache(KvMemNAB* cache, uint32_t mode, int64_t size) {
  if (!cache) return 0;
  if (mode == cache->cacheMode) return 1;
  if (mode > KV_NAB_CACHE_GROUPS) return 0;
  if (cache->lock->StartWriting() != 0) return 0;
  if (mode == KV_NAB_CACHE_NONE) {
    _removeNABCache(cache);
    std::free(cache->buckets);
    std::free(cache->usedBuckets);
    cache->buckets = nullptr;
    cache->usedBuckets = nullptr;
    cache->bucketCount = 0;
  } else if (cache->cacheMode == KV_NAB_CACHE_NONE) {
    cache->elementCount = 0;
    int32_t count = KvMemNABBucketsFor(size);
    KvNABElement** buckets =
        static_cast<KvNABElement**>(std::calloc(static_cast<size_t>(count), sizeof(KvNABElement*)));
    if (!buckets) {
      cache->lock->EndWriting();
      return 0;
    }
    cache->buckets = buckets;
    cache->usedBuckets = NewUsedBuckets(count);
    cache->bucketCount = count;
    cache->cacheStart = _getCurrentTime();
  }
  cache->cacheMode = mode;
  cache->lock->EndWriting();
  return 1;
}

int KvMemNABCacheLifetime(KvMemNAB* cache, int32_t seconds) {
  if (!cache || cache->lock->StartWriting() != 0) return 0;
  int64_t value = seconds;
  if (value >= 0 && value < static_cast<int64_t>(kMinLifetime)) value = kMinLifetime;
  cache->lifetime = static_cast<uint64_t>(value);
  cache->lock->EndWriting();
  return 1;
}

int KvMemNABRehash(KvMemNAB* cache, int64_t size) {
  if (!cache) return 0;
  int32_t count = KvMemNABBucketsFor(size);
  if (cache->bucketCount >= count) return 1;
  KvNABElement** buckets = static_cast<KvNABElement**>(std::calloc(static_cast<size_t>(count), sizeof(KvNABElement*)));
  if (!buckets) {
    KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
    return 0;
  }
  uint64_t* used = NewUsedBuckets(count);
  int32_t oldCount = cache->bucketCount;
  ForEachUsedBucket(cache, [&](int32_t b) {
    for (KvNABElement* e = cache->buckets[b]; e;) {
      KvNABElement* next = e->next;
      // An alias moves by the name form it was stored under, so lookups by
      // that form still find it.
      int form = 0;
      for (int i = 0; i < FormCount(e->name); ++i) {
        if (static_cast<int32_t>(_DNhash(e->name, i) % static_cast<uint64_t>(oldCount)) == b) {
          form = i;
          break;
        }
      }
      int32_t bucket = static_cast<int32_t>(_DNhash(e->name, form) % static_cast<uint64_t>(count));
      e->bucket = bucket;
      e->next = buckets[bucket];
      buckets[bucket] = e;
      MarkUsed(used, static_cast<size_t>(bucket));
      e = next;
    }
  });
  std::free(cache->buckets);
  std::free(cache->usedBuckets);
  cache->buckets = buckets;
  cache->usedBuckets = used;
  cache->bucketCount = count;
  return 1;
}

void KvMemNABFreeLookupResult(KvMemNAB* cache, KvNABLookupResult* result) { _freeNABLookupResult(cache, result); }

int KvMemNABLookup(KvMemNAB* cache, const char* names, int depth, KvNABLookupResult* result) {
  if (!cache || !names || !*names || !result) return 0;
  bool ok = ForEachName(names, [&](const char* token) {
    KvNABdn* record = nullptr;
    if (!_parseDN(cache, &record, token, nullptr)) {
      KvMemNABFreeLookupResult(cache, result);
      return false;
    }
    if (!record) return true;
    KvNABElement* element = nullptr;
    std::string members;
    if ((record->extDomain && !record->org) || record->wildcard) {
      element = Outside(KV_NAB_UNKNOWN, KV_NAB_STATUS_NOLOOKUP, record);
      if (!element) {
        _freeNABdn(record);
        return false;
      }
    } else {
      bool unknown = false;
      bool query = true;
      if (cache->cacheMode != KV_NAB_CACHE_NONE) {
        switch (_searchNABCache(cache, record, &element, &members, result)) {
          case CacheAnswer::kHitListed:
            _freeNABdn(record);
            return true;
          case CacheAnswer::kLockFailed:
            unknown = true;
            break;
          case CacheAnswer::kHit:
            query = false;
            break;
          case CacheAnswer::kMiss:
            break;
        }
      }
      if (!unknown && query) element = _lookupDirectory(cache, record->names[0], &members);
      if (element) {
        _freeNABdn(record);
      } else {
        element = Outside(KV_NAB_UNKNOWN, KV_NAB_STATUS_UNKNOWN, record);
        if (!element) {
          _freeNABdn(record);
          return false;
        }
      }
    }
    if (element->kind != KV_NAB_GROUP) {
      if (!members.empty()) KVLOG(0, "1. Free the memory, while it should be NULL. (%s)", names);
      return _addNABLookupResult(cache, result, element, true) != 0;
    }
    if (depth > 0 && !members.empty()) {
      int nested = KvMemNABLookup(cache, members.c_str(), depth - 1, result);
      _addNABLookupResult(cache, result, element, false);  // the group itself is not listed
      return nested != 0;
    }
    if (!members.empty()) KVLOG(0, "2. Free the memory, while it should be NULL. (%s)", names);
    return _addNABLookupResult(cache, result, element, true) != 0;
  });
  return ok ? 1 : 0;
}

int KvElementCmp(const KvNABElement* a, const KvNABElement* b) {
  if (!a || !b || !a->name || !b->name) return 1;
  if (a->name == b->name) return 0;
  if (!a->name->wildcard && !b->name->wildcard) return _DNcmpi(a->name, b->name);
  if (a->name->wildcard && b->name->wildcard) return 1;
  const KvNABdn* p = a->name->wildcard ? a->name : b->name;
  const KvNABdn* q = a->name->wildcard ? b->name : a->name;
  if ((p->extDomain == nullptr) != (q->extDomain == nullptr)) return 1;
  if (p->extDomain && wildcardLmbcsCaseComp(p->extDomain, q->extDomain) != 0) return 1;
  for (int i = 0; i < KV_DN_FORMS; ++i) {
    if (!p->names[i]) continue;
    for (int j = 0; j < KV_DN_FORMS; ++j) {
      if (q->names[j] && wildcardComp(p->names[i], q->names[j]) == 0) return 0;
    }
  }
  return 1;
}

int KvGroupBelongsto(KvMemNAB* cache, const char* name, KvNABLookupResult* set) {
  if (!cache || !name || !*name || !set) return 0;
  KvNABLookupResult found = {nullptr, 0, 0};
  if (!KvMemNABLookup(cache, name, 0, &found)) return 0;
  int answer = 1;
  for (int32_t i = 0; i < found.count && answer; ++i) {
    bool inSet = false;
    for (int32_t j = 0; j < set->count && !inSet; ++j) inSet = KvElementCmp(found.items[i], set->items[j]) == 0;
    if (!inSet) answer = 0;
  }
  KvMemNABFreeLookupResult(cache, &found);
  return answer;
}

int CheckGroupBelongsto(const char* name, const char* groups, KvMemNAB* cache) {
  if (!name || !*name || !groups || !*groups) return 0;
  KvNABTemporaryCache temporary(cache == nullptr);
  if (!cache) {
    if (!temporary.get()) return 0;
    cache = temporary.get();
  }
  KvNABLookupResult set = {nullptr, 0, 0};
  int answer = 0;
  if (KvMemNABLookup(cache, groups, 9, &set)) answer = KvGroupBelongsto(cache, name, &set);
  KvMemNABFreeLookupResult(cache, &set);
  return answer;
}

int KvGroupDiff(KvMemNAB* cache, KvNABLookupResult* result, KvNABLookupResult* set, KvNABLookupResult* in,
                KvNABLookupResult* notIn) {
  if (!cache || !result || !set || !in || !notIn) return 0;
  for (int32_t i = 0; i < result->count; ++i) {
    bool inSet = false;
    for (int32_t j = 0; j < set->count && !inSet; ++j) inSet = KvElementCmp(result->items[i], set->items[j]) == 0;
    KvNABLookupResult* target = inSet ? in : notIn;
    if (!Grow(&target->items, &target->count, &target->capacity, 1)) return 0;
    target->items[target->count++] = result->items[i];  // borrowed: no reference taken
  }
  return 1;
}

int KvDNCheck(const char* name, uint32_t* flags) {
  if (!name || !*name || !flags) return 1;
  KvNABTemporaryCache temporary;
  KvMemNAB* cache = temporary.get();
  if (!cache) return 1;
  KvNABLookupResult found = {nullptr, 0, 0};
  int answer = 1;
  if (KvMemNABLookup(cache, name, 1, &found) && found.count == 1) {
    const KvNABElement* e = found.items[0];
    uint32_t kindFlag = e->kind == KV_NAB_PERSON ? 2 : e->kind == KV_NAB_GROUP ? 1 : e->kind == KV_NAB_SERVER ? 4 : 8;
    *flags = kindFlag | (e->name && !e->name->extDomain ? 0x10 : 0);
    answer = 0;
  }
  KvMemNABFreeLookupResult(cache, &found);
  return answer;
}

int KvDomainCheck(KvMemNAB* cache, const char* address, uint32_t* flags) {
  if (!flags) return 0;
  *flags = 0;
  if (!address || !*address) return 0;
  if (cache) {
    KvNABdn* record = nullptr;
    if (_parseDN(cache, &record, address, nullptr) && record) {
      if (!record->extDomain) *flags = 16;
      _freeNABdn(record);
    }
  } else if (KvDNCheck(address, flags) == 0) {
    *flags &= 0x10;
  } else {
    *flags = 0;
  }
  return 0;
}

int KvGetAllUserName(const char* names, char** text) {
  if (!names || !*names || !text) return 0;
  KvNABTemporaryCache temporary;
  KvMemNAB* cache = temporary.get();
  if (!cache) return 0;
  KvNABLookupResult found = {nullptr, 0, 0};
  if (!KvMemNABLookup(cache, names, 9, &found)) return 0;
  std::string all;
  for (int32_t i = 0; i < found.count; ++i) {
    const KvNABdn* dn = found.items[i]->name;
    if (!dn || !dn->names[0]) continue;
    if (!all.empty()) all += ",";
    all += dn->names[0];
  }
  *text = static_cast<char*>(std::malloc(all.size() + 1));
  if (*text) std::memcpy(*text, all.c_str(), all.size() + 1);
  KvMemNABFreeLookupResult(cache, &found);
  return *text ? 1 : 0;
}

}  // extern "C"

// kv_rule_matching.cpp - rule and end-user-quarantine matching.
//
// A rule entry keeps the rule's eight sender and recipient lists resolved
// against the directory; entries are found by a settings hash (the first 10
// bytes of every list entry, so the task empties the cache at every
// configuration load) and the rule name. A matching call finds its entry
// under the cache's reader lock and decides under it, so that scan threads
// match side by side; only a miss (or a cache past its lifetime) takes the
// writer lock, builds and stores the entry and decides under that. Entries
// are freed only under the writer lock. The directory cache's lock nests
// inside either.
#include "KvRuleMatching.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <shared_mutex>
#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvRWLock.h"
#include "KvRegKey.h"
#include "KvString.h"
#include "KvText.h"
#include "StringPool.h"

namespace {

#ifdef KV_RACACHE_STD_SHARED_MUTEX
// Benchmark build only: the same holds taken on a std::shared_mutex (kept
// in the lock pointer) to compare the two locks.
kv_LOG_CRWLock* NewLock() { return reinterpret_cast<kv_LOG_CRWLock*>(new std::shared_mutex()); }
bool LockOk(kv_LOG_CRWLock*) { return true; }
int RdLock(kv_LOG_CRWLock* lock) {
  reinterpret_cast<std::shared_mutex*>(lock)->lock_shared();
  return 0;
}
int RdUnlock(kv_LOG_CRWLock* lock) {
  reinterpret_cast<std::shared_mutex*>(lock)->unlock_shared();
  return 0;
}
int WrLock(kv_LOG_CRWLock* lock) {
  reinterpret_cast<std::shared_mutex*>(lock)->lock();
  return 0;
}
int WrUnlock(kv_LOG_CRWLock* lock) {
  reinterpret_cast<std::shared_mutex*>(lock)->unlock();
  return 0;
}
void DeleteLock(kv_LOG_CRWLock* lock) { delete reinterpret_cast<std::shared_mutex*>(lock); }
#else
kv_LOG_CRWLock* NewLock() { return new kv_LOG_CRWLock(); }
bool LockOk(kv_LOG_CRWLock* lock) { return lock->Ok(); }
int RdLock(kv_LOG_CRWLock* lock) { return _rdLock(lock); }
int RdUnlock(kv_LOG_CRWLock* lock) { return _rdUnlock(lock); }
int WrLock(kv_LOG_CRWLock* lock) { return _wrLock(lock); }
int WrUnlock(kv_LOG_CRWLock* lock) { return _wrUnlock(lock); }
void DeleteLock(kv_LOG_CRWLock* lock) { delete lock; }
#endif

constexpr time_t kLifetime = 43200;

void Count(uint64_t* counter) { __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED); }
constexpr int kGroupDepth = 9;

// Reads a text setting; 1 found, 0 absent (49003), -1 any other failure.
int ReadText(KvRegKey* key, const char* name, char* buffer, uint32_t size) {
  uint16_t status = key->GetValue(name, buffer, KV_REG_TEXT, size, nullptr);
  if (status == 0) return 1;
  return status == KV_REG_ERR_NO_VALUE ? 0 : -1;
}

// Reads a text-list setting; 1 found (list set), 0 absent, -1 failure.
int ReadList(KvRegKey* key, const char* name, KvTextList** list) {
  uint16_t status = key->GetValue(name, list, KV_REG_TEXTLIST, sizeof(*list), nullptr);
  if (status == 0) return 1;
  return status == KV_REG_ERR_NO_VALUE ? 0 : -1;
}

void HashText(uint64_t* hash, const char* text) {
  for (int i = 0; i < 10 && text[i] != '\0'; ++i)
    *hash = *hash * 31 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(text[i])));
}

bool HashLists(KvRegKey* key, uint64_t* hash, const char* first, const char* second) {
  for (const char* name : {first, second}) {
    KvTextList* list = nullptr;
    int found = ReadList(key, name, &list);
    if (found < 0) return false;
    if (found == 1) {
      for (WORD i = 0; i < list->GetCount(); ++i) HashText(hash, (*list)[i].c_str());
    }
  }
  return true;
}

// Settings hash of a rule key; 0 when a setting cannot be read.
uint64_t _cacheIdx(KvRegKey* key) {
  uint64_t hash = 0;
  char text[1024];
  int found = ReadText(key, PRK_MAILSCAN_ALLSENDERENABLED_STR, text, sizeof(text));
  if (found < 0) return 0;
  if (found == 0 || text[0] == '1') {
    HashText(&hash, "*");
  } else if (!HashLists(key, &hash, PRK_MAILSCAN_MAILSENDERINCLUDE_STR, PRK_MAILSCAN_MAILSENDERINCLUDEADDRESS_STR)) {
    return 0;
  }
  if (!HashLists(key, &hash, PRK_MAILSCAN_MAILSENDEREXCLUDE_STR, PRK_MAILSCAN_MAILSENDEREXCLUDEADDRESS_STR)) return 0;
  found = ReadText(key, PRK_MAILSCAN_ALLRECIPIENTSENABLED_STR, text, sizeof(text));
  if (found < 0) return 0;
  if (found == 0 || text[0] == '1') {
    HashText(&hash, "*");
  } else if (!HashLists(key, &hash, PRK_MAILSCAN_MAILRECIPIENTINCLUDE_STR,
                        PRK_MAILSCAN_MAILRECIPIENTINCLUDEADDRESS_STR)) {
    return 0;
  }
  if (!HashLists(key, &hash, PRK_MAILSCAN_MAILRECIPIENTEXCLUDE_STR, PRK_MAILSCAN_MAILRECIPIENTEXCLUDEADDRESS_STR)) {
    return 0;
  }
  return hash;
}

void FreeResult(KvMemNAB* nab, KvNABLookupResult*& result) {
  if (result == nullptr) return;
  KvMemNABFreeLookupResult(nab, result);
  free(result);
  result = nullptr;
}

void FreeEntry(KvMemNAB* nab, KvRuleEntry* entry) {
  if (entry == nullptr) return;
  free(entry->ruleName);
  for (KvNABLookupResult** list :
       {&entry->senderInclude, &entry->senderIncludeAddress, &entry->senderExclude, &entry->senderExcludeAddress,
        &entry->recipientInclude, &entry->recipientIncludeAddress, &entry->recipientExclude,
        &entry->recipientExcludeAddress}) {
    FreeResult(nab, *list);
  }
  free(entry);
}

// Resolves a list setting; false ends the build (read failure, an existing
// list that joins to nothing, or a failed lookup).
bool _lookupNAB(KvMemNAB* nab, KvRegKey* key, const char* name, KvNABLookupResult** out) {
  KvTextList* list = nullptr;
  int found = ReadList(key, name, &list);
  if (found < 0) return false;
  if (found == 0) return true;
  std::string joined;
  for (WORD i = 0; i < list->GetCount(); ++i) {
    if ((*list)[i].empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += (*list)[i];
  }
  // A list field left empty in the rule document names nobody: it is
  // taken as absent, not as a broken rule (which would make the rule cover
  // every recipient through the caller's full-match fallback).
  if (joined.empty()) return true;
  KvNABLookupResult* result = static_cast<KvNABLookupResult*>(calloc(1, sizeof(KvNABLookupResult)));
  if (result == nullptr) return false;
  if (!KvMemNABLookup(nab, joined.c_str(), kGroupDepth, result)) {
    free(result);
    return false;
  }
  *out = result;
  return true;
}

// The settings and entry fields of one side of a rule: its senders or its recipients.
struct RuleSide {
  const char* allEnabledName;
  const char* includeName;
  const char* includeAddressName;
  const char* excludeName;
  const char* excludeAddressName;
  int32_t* all;
  KvNABLookupResult** include;
  KvNABLookupResult** includeAddress;
  KvNABLookupResult** exclude;
  KvNABLookupResult** excludeAddress;
};

// Reads one side: the "all" switch (on when "1" or not set), the include
// lists unless all are meant, then the exclude lists.
bool _readSide(KvMemNAB* nab, KvRegKey* key, const RuleSide& side) {
  char text[1024];
  text[0] = '\0';
  int found = ReadText(key, side.allEnabledName, text, sizeof(text));
  bool ok = found >= 0;
  *side.all = (found == 0 || text[0] == '1') ? 1 : 0;
  if (ok && !*side.all) {
    ok = _lookupNAB(nab, key, side.includeName, side.include) &&
         _lookupNAB(nab, key, side.includeAddressName, side.includeAddress);
  }
  return ok && _lookupNAB(nab, key, side.excludeName, side.exclude) &&
         _lookupNAB(nab, key, side.excludeAddressName, side.excludeAddress);
}

KvRuleEntry* _copyRuleSetting(KvMemNAB* nab, KvRegKey* key) {
  KvRuleEntry* entry = static_cast<KvRuleEntry*>(calloc(1, sizeof(KvRuleEntry)));
  if (entry == nullptr) return nullptr;
  char text[1024];
  entry->hash = _cacheIdx(key);
  bool ok = ReadText(key, PRK_RULE_NAME_STR, text, sizeof(text)) == 1;
  if (ok) entry->ruleName = strdup(text);
  if (ok) {
    int found = ReadText(key, PRK_MAILSCAN_SENDERRECIPIENTCOMBINATION_STR, text, sizeof(text));
    ok = found >= 0;
    entry->senderAndRecipients = (found == 0 || text[0] == '0') ? 1 : 0;
  }
  ok = ok && _readSide(nab, key,
                       {PRK_MAILSCAN_ALLSENDERENABLED_STR, PRK_MAILSCAN_MAILSENDERINCLUDE_STR,
                        PRK_MAILSCAN_MAILSENDERINCLUDEADDRESS_STR, PRK_MAILSCAN_MAILSENDEREXCLUDE_STR,
                        PRK_MAILSCAN_MAILSENDEREXCLUDEADDRESS_STR, &entry->allSenders, &entry->senderInclude,
                        &entry->senderIncludeAddress, &entry->senderExclude, &entry->senderExcludeAddress});
  ok = ok && _readSide(nab, key,
                       {PRK_MAILSCAN_ALLRECIPIENTSENABLED_STR, PRK_MAILSCAN_MAILRECIPIENTINCLUDE_STR,
                        PRK_MAILSCAN_MAILRECIPIENTINCLUDEADDRESS_STR, PRK_MAILSCAN_MAILRECIPIENTEXCLUDE_STR,
                        PRK_MAILSCAN_MAILRECIPIENTEXCLUDEADDRESS_STR, &entry->allRecipients, &entry->recipientInclude,
                        &entry->recipientIncludeAddress, &entry->recipientExclude, &entry->recipientExcludeAddress});
  if (!ok) {
    FreeEntry(nab, entry);
    return nullptr;
  }
  return entry;
}

bool _cacheMatch(const KvRuleEntry* entry, uint64_t hash, const char* ruleName) {
  return entry->hash == hash && entry->ruleName != nullptr && strcasecmp(entry->ruleName, ruleName) == 0;
}

bool InSet(const KvNABElement* element, const KvNABLookupResult* set) {
  if (set == nullptr) return false;
  for (int32_t i = 0; i < set->count; ++i) {
    if (KvElementCmp(element, set->items[i]) == 0) return true;
  }
  return false;
}

char* Join(const std::vector<KvNABElement*>& elements) {
  KvString text(1);
  for (const KvNABElement* element : elements) text.catDN(element->name, ',');
  text.done();
  char* out = text.data();
  return out != nullptr ? out : strdup("");
}

// 1 when nobody is out, 2 when nobody is in, else 3 with both lists joined.
int SplitAnswer(const std::vector<KvNABElement*>& in, const std::vector<KvNABElement*>& out, char** inList,
                char** outList) {
  if (out.empty()) return 1;
  if (in.empty()) return 2;
  *inList = Join(in);
  *outList = Join(out);
  return 3;
}

bool Time(time_t start) {
  time_t now = time(nullptr);
  time_t age = now > start ? now - start : start - now;
  return age < kLifetime;
}

std::string JoinGroups(const char* const* groups, int count) {
  std::string joined;
  for (int i = 0; i < count; ++i) {
    if (groups[i] == nullptr || *groups[i] == '\0') continue;
    if (!joined.empty()) joined += ',';
    joined += groups[i];
  }
  return joined;
}

void FreeEUQEntry(KvMemNAB* nab, KvEUQEntry* entry) {
  if (entry == nullptr) return;
  FreeResult(nab, entry->groups);
  free(entry->key);
  free(entry);
}

// The decision of one rule entry for a sender and recipients: 1 all
// recipients match, 2 none, 3 some (matched and unmatched set), 0 failure.
// Caller holds the rule cache's lock (reader or writer).
int DecideRule(KvMemNAB* nab, const KvRuleEntry* entry, const char* sender, const char* recipients, char** matched,
               char** unmatched) {
  auto belongs = [&](KvNABLookupResult* list) { return list != nullptr && KvGroupBelongsto(nab, sender, list) != 0; };
  bool senderPasses = entry->allSenders || belongs(entry->senderInclude) || belongs(entry->senderIncludeAddress);
  if (senderPasses && (belongs(entry->senderExclude) || belongs(entry->senderExcludeAddress))) senderPasses = false;
  int answer = -1;
  if (!entry->senderAndRecipients && senderPasses) answer = 1;
  if (entry->senderAndRecipients && !senderPasses) answer = 2;

  KvNABLookupResult resolved = {nullptr, 0, 0};
  std::vector<KvNABElement*> in, out;
  bool lookedUp = false;
  if (answer < 0 && (!entry->allRecipients || entry->recipientExclude || entry->recipientExcludeAddress)) {
    if (!KvMemNABLookup(nab, recipients, kGroupDepth, &resolved)) {
      KVLOG(0, "[%s:%d] Lookup MemNAB failed for recipients (%s)", __FILE__, __LINE__, recipients);
      answer = 0;
    } else {
      lookedUp = true;
      in.assign(resolved.items, resolved.items + resolved.count);
    }
  }
  if (answer < 0 && lookedUp) {
    if (!entry->allRecipients) {
      std::vector<KvNABElement*> keep;
      for (KvNABElement* element : in) {
        (entry->recipientInclude && InSet(element, entry->recipientInclude) ? keep : out).push_back(element);
      }
      in.swap(keep);
      if (entry->recipientIncludeAddress) {
        std::vector<KvNABElement*> stay;
        for (KvNABElement* element : out) {
          (InSet(element, entry->recipientIncludeAddress) ? in : stay).push_back(element);
        }
        out.swap(stay);
      }
    }
    for (KvNABLookupResult* exclude : {entry->recipientExclude, entry->recipientExcludeAddress}) {
      if (exclude == nullptr) continue;
      std::vector<KvNABElement*> keep;
      for (KvNABElement* element : in) (InSet(element, exclude) ? out : keep).push_back(element);
      in.swap(keep);
    }
  }
  if (answer < 0) answer = SplitAnswer(in, out, matched, unmatched);
  if (lookedUp) KvMemNABFreeLookupResult(nab, &resolved);
  return answer;
}

// The cached entry of a rule key, found under the reader lock; null when
// caching is off, the cache is past its lifetime or the rule is not cached.
KvRuleEntry* FindCachedRule(KvRACache* cache, KvRegKey* key) {
  if (cache->mode == 0 || !Time(cache->start)) return nullptr;
  uint64_t hash = _cacheIdx(key);
  char name[1024];
  if (ReadText(key, PRK_RULE_NAME_STR, name, sizeof(name)) != 1) return nullptr;
  for (int32_t i = 0; i < cache->count; ++i) {
    if (_cacheMatch(cache->entries[i], hash, name)) return cache->entries[i];
  }
  return nullptr;
}

// The same with the hash and name read at the rule's load: the slot found
// last is tried first, and any entry must match both.
KvRuleEntry* FindKnownRule(KvRACache* cache, KvRuleCacheKey* known) {
  if (cache->mode == 0 || !Time(cache->start)) return nullptr;
  const char* name = known->Name().c_str();
  int32_t slot = known->Slot();
  if (slot >= 0 && slot < cache->count && _cacheMatch(cache->entries[slot], known->Hash(), name))
    return cache->entries[slot];
  for (int32_t i = 0; i < cache->count; ++i) {
    if (_cacheMatch(cache->entries[i], known->Hash(), name)) {
      known->SetSlot(i);
      return cache->entries[i];
    }
  }
  return nullptr;
}

bool MatchingArgumentsUsable(const KvRACache* cache, const char* sender, const char* recipients,
                             const KvRegKey* key, char** matched, char** unmatched) {
  return cache != nullptr && sender != nullptr && recipients != nullptr && *recipients != '\0' && key != nullptr &&
         matched != nullptr && unmatched != nullptr;
}

// The decision from the entry `find` returns under the reader lock: true
// with `answer` set when it found one (or the lock failed: answer 0), false
// on a miss.
template <typename Find>
bool AnswerFromCache(KvRACache* cache, Find find, const char* sender, const char* recipients, char** matched,
                     char** unmatched, int* answer) {
  *answer = 0;
  if (RdLock(cache->lock) != 0) return true;
  KvRuleEntry* entry = find();
  if (entry != nullptr) {
    Count(&cache->lookups);
    Count(&cache->hits);
    *answer = DecideRule(cache->nab, entry, sender, recipients, matched, unmatched);
  }
  RdUnlock(cache->lock);
  return entry != nullptr;
}

// The decision of a group entry for recipients: 1 all inside the groups,
// 2 none, 3 some (inside and outside set), 0 failure. Caller holds the
// group cache's lock (reader or writer).
int DecideGroups(KvMemNAB* nab, const KvEUQEntry* entry, const char* recipients, char** inside, char** outside) {
  int answer = 1;
  std::vector<KvNABElement*> in, out;
  KvNABLookupResult resolved = {nullptr, 0, 0};
  bool lookedUp = false;
  if (entry->groups != nullptr) {
    if (!KvMemNABLookup(nab, recipients, kGroupDepth, &resolved)) {
      KVLOG(0, "[%s:%d] Lookup MemNAB failed for recipients (%s)", __FILE__, __LINE__, recipients);
      answer = 0;
    } else {
      lookedUp = true;
      for (int32_t i = 0; i < resolved.count; ++i) {
        (InSet(resolved.items[i], entry->groups) ? in : out).push_back(resolved.items[i]);
      }
    }
  }
  if (answer != 0) answer = SplitAnswer(in, out, inside, outside);
  if (lookedUp) KvMemNABFreeLookupResult(nab, &resolved);
  return answer;
}

// The cached entry of a group list, found under the reader lock; null when
// caching is off, the cache is past its lifetime or holds other groups.
KvEUQEntry* FindCachedGroups(KvEUQCache* cache, const char* const* groups, int groupCount) {
  if (cache->mode == 0 || !Time(cache->start) || cache->count == 0) return nullptr;
  std::string joined = JoinGroups(groups, groupCount);
  return strcasecmp(cache->entries[0]->key, joined.c_str()) == 0 ? cache->entries[0] : nullptr;
}

// The rule cache and the group cache share their life cycle: a NAB,
// a lock and a table of entries, each freed by its own kind.
template <typename Cache>
Cache* NewCache(int mode, int nabSize) {
  Cache* cache = static_cast<Cache*>(calloc(1, sizeof(Cache)));
  if (cache == nullptr) return nullptr;
  cache->nab = KvMemNABCreate(static_cast<uint32_t>(mode), nabSize);
  cache->lock = NewLock();
  if (cache->nab == nullptr || !LockOk(cache->lock)) {
    KvMemNABDelete(cache->nab);
    DeleteLock(cache->lock);
    free(cache);
    return nullptr;
  }
  cache->mode = mode;
  cache->start = time(nullptr);
  cache->lifetime = kLifetime;
  return cache;
}

template <typename Cache, typename Entry>
int EmptyCache(Cache* cache, void (*freeEntry)(KvMemNAB*, Entry*)) {
  if (cache == nullptr || WrLock(cache->lock) != 0) return 0;
  for (int32_t i = 0; i < cache->count; ++i) freeEntry(cache->nab, cache->entries[i]);
  cache->count = 0;
  WrUnlock(cache->lock);
  return 1;
}

template <typename Cache>
int ReleaseCache(Cache* cache, int (*empty)(Cache*)) {
  if (cache == nullptr || !empty(cache)) return 0;
  free(cache->entries);
  KvMemNABDelete(cache->nab);
  DeleteLock(cache->lock);
  free(cache);
  return 1;
}
}  // namespace

extern "C" {

KvRACache* KvRACacheInit(int mode, int nabSize) { return NewCache<KvRACache>(mode, nabSize); }

KvRuleEntry* KvRACacheLookup(KvRACache* cache, KvRegKey* key) {
  if (cache == nullptr || key == nullptr) return nullptr;
  Count(&cache->lookups);
  if (cache->mode != 0) {
    if (Time(cache->start)) {
      uint64_t hash = _cacheIdx(key);
      char name[1024];
      if (ReadText(key, PRK_RULE_NAME_STR, name, sizeof(name)) == 1) {
        for (int32_t i = 0; i < cache->count; ++i) {
          if (_cacheMatch(cache->entries[i], hash, name)) {
            Count(&cache->hits);
            return cache->entries[i];
          }
        }
      }
    } else {
      // Flush by age: the whole cache at once. The caller's lock is given
      // up around the flush, which takes it itself.
      WrUnlock(cache->lock);
      KvRACacheEmpty(cache);
      WrLock(cache->lock);
      cache->start = time(nullptr);
    }
    if (cache->count == cache->capacity) {
      int32_t capacity = cache->capacity == 0 ? 1 : cache->capacity * 2;
      void* grown = realloc(cache->entries, sizeof(KvRuleEntry*) * static_cast<size_t>(capacity));
      if (grown == nullptr) return nullptr;
      cache->entries = static_cast<KvRuleEntry**>(grown);
      cache->capacity = capacity;
    }
  }
  KvRuleEntry* entry = _copyRuleSetting(cache->nab, key);
  if (entry == nullptr) return nullptr;
  if (cache->mode != 0) cache->entries[cache->count++] = entry;
  return entry;
}

int KvRuleMatching(KvRACache* cache, const char* sender, const char* recipients, KvRegKey* key, char** matched,
                   char** unmatched) {
  if (!MatchingArgumentsUsable(cache, sender, recipients, key, matched, unmatched)) return 0;
  int answer = 0;
  if (AnswerFromCache(
          cache, [&] { return FindCachedRule(cache, key); }, sender, recipients, matched, unmatched, &answer))
    return answer;
  if (WrLock(cache->lock) != 0) return 0;
  KvRuleEntry* entry = KvRACacheLookup(cache, key);
  if (entry == nullptr) {
    KVLOG(0, "[%s:%d] Try to match the rule(%p) for (%s) and (%s) failed", __FILE__, __LINE__, static_cast<void*>(key),
          sender, recipients);
    WrUnlock(cache->lock);
    return 0;
  }
  answer = DecideRule(cache->nab, entry, sender, recipients, matched, unmatched);
  if (cache->mode == 0) FreeEntry(cache->nab, entry);
  WrUnlock(cache->lock);
  return answer;
}

int KvRACacheEmpty(KvRACache* cache) { return EmptyCache(cache, FreeEntry); }

int KvRACacheRelease(KvRACache* cache) { return ReleaseCache(cache, KvRACacheEmpty); }

int KvRACacheNABRehash(KvRACache* cache, int size) {
  if (cache == nullptr || cache->nab == nullptr || WrLock(cache->lock) != 0) return 0;
  int answer = KvMemNABRehash(cache->nab, size);
  WrUnlock(cache->lock);
  return answer;
}

int KvRACacheNABUpdate(KvRACache*) { return 0; }

KvEUQCache* KvEUQCacheInit(int mode, int nabSize) { return NewCache<KvEUQCache>(mode, nabSize); }

KvEUQEntry* KvEUQCacheLookup(KvEUQCache* cache, const char* const* groups, int groupCount) {
  if (cache == nullptr) return nullptr;
  std::string joined = JoinGroups(groups, groupCount);
  if (cache->mode != 0) {
    if (!Time(cache->start)) {
      WrUnlock(cache->lock);
      KvEUQCacheEmpty(cache);
      WrLock(cache->lock);
      cache->start = time(nullptr);
    } else if (cache->count > 0 && strcasecmp(cache->entries[0]->key, joined.c_str()) == 0) {
      return cache->entries[0];
    }
    if (cache->count > 0) {
      FreeEUQEntry(cache->nab, cache->entries[0]);
      cache->count = 0;
    }
  }
  KvEUQEntry* entry = static_cast<KvEUQEntry*>(calloc(1, sizeof(KvEUQEntry)));
  if (entry == nullptr) return nullptr;
  if (groupCount > 0) {
    KvNABLookupResult* result = static_cast<KvNABLookupResult*>(calloc(1, sizeof(KvNABLookupResult)));
    if (joined.empty() || result == nullptr || !KvMemNABLookup(cache->nab, joined.c_str(), kGroupDepth, result)) {
      free(result);
      free(entry);
      return nullptr;
    }
    entry->groups = result;
  }
  entry->key = strdup(joined.c_str());
  if (cache->mode != 0) {
    if (cache->capacity == 0) {
      cache->entries = static_cast<KvEUQEntry**>(calloc(1, sizeof(KvEUQEntry*)));
      if (cache->entries == nullptr) {
        FreeEUQEntry(cache->nab, entry);
        return nullptr;
      }
      cache->capacity = 1;
    }
    cache->entries[0] = entry;
    cache->count = 1;
  }
  return entry;
}

int KvEUQCacheEmpty(KvEUQCache* cache) { return EmptyCache(cache, FreeEUQEntry); }

int KvEUQCacheRelease(KvEUQCache* cache) { return ReleaseCache(cache, KvEUQCacheEmpty); }

int KvEUQMatching(KvEUQCache* cache, const char* recipients, const char* const* groups, int groupCount, char** inside,
                  char** outside) {
  if (cache == nullptr || recipients == nullptr || *recipients == '\0' || inside == nullptr || outside == nullptr) {
    return 0;
  }
  if (RdLock(cache->lock) != 0) return 0;
  KvEUQEntry* entry = FindCachedGroups(cache, groups, groupCount);
  if (entry != nullptr) {
    int answer = DecideGroups(cache->nab, entry, recipients, inside, outside);
    RdUnlock(cache->lock);
    return answer;
  }
  RdUnlock(cache->lock);
  if (WrLock(cache->lock) != 0) return 0;
  entry = KvEUQCacheLookup(cache, groups, groupCount);
  if (entry == nullptr) {
    WrUnlock(cache->lock);
    return 0;
  }
  int answer = DecideGroups(cache->nab, entry, recipients, inside, outside);
  if (cache->mode == 0) FreeEUQEntry(cache->nab, entry);
  WrUnlock(cache->lock);
  return answer;
}

int KvCheckMailBound(KvRACache* cache, const char* sender, const char* recipients, int* direction) {
  if (cache == nullptr || cache->nab == nullptr || sender == nullptr || *sender == '\0' || recipients == nullptr ||
      *recipients == '\0' || direction == nullptr) {
    return 0;
  }
  KvStringToken tokens(recipients, ",;");
  if (RdLock(cache->lock) != 0) return 0;
  uint32_t flags = 0;
  KvDomainCheck(cache->nab, sender, &flags);
  bool localSender = flags == 0x10;
  int local = 0, external = 0;
  for (int i = 0; i < tokens.getTokenCount(); ++i) {
    const char* token = tokens.getToken(i);
    if (token == nullptr || *token == '\0') continue;
    KvDomainCheck(cache->nab, token, &flags);
    (flags == 0x10 ? local : external)++;
  }
  int base = localSender ? 0 : 3;
  *direction = base + (external == 0 && local > 0 ? 1 : local == 0 ? 2 : 3);
  RdUnlock(cache->lock);
  return 1;
}

}  // extern "C"

namespace {

// Whether the entry _copyRuleSetting would build for the rule (its name
// already read) decides "all" for any sender and recipients: DecideRule
// then passes every sender and never looks a recipient up.
bool RuleCoversEveryone(KvRegKey* key) {
  char text[1024];
  if (ReadText(key, PRK_MAILSCAN_SENDERRECIPIENTCOMBINATION_STR, text, sizeof(text)) < 0) return false;
  for (const char* all : {PRK_MAILSCAN_ALLSENDERENABLED_STR, PRK_MAILSCAN_ALLRECIPIENTSENABLED_STR}) {
    text[0] = '\0';
    int found = ReadText(key, all, text, sizeof(text));
    if (found < 0 || (found == 1 && text[0] != '1')) return false;
  }
  for (const char* exception : {PRK_MAILSCAN_MAILSENDEREXCLUDE_STR, PRK_MAILSCAN_MAILSENDEREXCLUDEADDRESS_STR,
                                PRK_MAILSCAN_MAILRECIPIENTEXCLUDE_STR, PRK_MAILSCAN_MAILRECIPIENTEXCLUDEADDRESS_STR}) {
    KvTextList* list = nullptr;
    int found = ReadList(key, exception, &list);
    if (found < 0) return false;
    if (found == 1) {
      for (WORD i = 0; i < list->GetCount(); ++i)
        if (!(*list)[i].empty()) return false;  // a list naming somebody
    }
  }
  return true;
}

}  // namespace

bool KvRuleCacheKey::Read(KvRegKey* key) {
  m_read = false;
  m_everyone = false;
  m_slot = -1;
  if (key == nullptr) return false;
  char name[1024];
  if (ReadText(key, PRK_RULE_NAME_STR, name, sizeof(name)) != 1) return false;
  m_hash = _cacheIdx(key);
  m_name = name;
  m_everyone = RuleCoversEveryone(key);
  m_read = true;
  return true;
}

int KvRuleMatchingKnown(KvRACache* cache, const char* sender, const char* recipients, KvRegKey* key,
                        KvRuleCacheKey* known, char** matched, char** unmatched) {
  if (known == nullptr || !known->IsRead()) return KvRuleMatching(cache, sender, recipients, key, matched, unmatched);
  if (!MatchingArgumentsUsable(cache, sender, recipients, key, matched, unmatched)) return 0;
  // Every rule is asked for every mail: one for everybody answers without
  // queueing the scan threads on the cache's lock.
  if (known->CoversEveryone()) return 1;
  int answer = 0;
  if (AnswerFromCache(
          cache, [&] { return FindKnownRule(cache, known); }, sender, recipients, matched, unmatched, &answer))
    return answer;
  // A miss: built and stored as by any matching call.
  return KvRuleMatching(cache, sender, recipients, key, matched, unmatched);
}

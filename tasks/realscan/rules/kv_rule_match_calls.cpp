// kv_rule_match_calls.cpp - the rule-applicability cache calls of the
// recipient split and the group filter.
#include "KvRuleMatchCalls.h"

#include "KvRuleMatching.h"

// Wraps the rule cache calls, taking the variant for a known cache key when the caller has one and
// giving null for the lock and directory of a null cache.
int KvRuleMatchCalls::Match(KvRACache* cache, const char* sender, const char* recipients, KvRegKey* rule,
                            char** covered, char** other, KvRuleCacheKey* known) {
  if (known != nullptr) return KvRuleMatchingKnown(cache, sender, recipients, rule, known, covered, other);
  return KvRuleMatching(cache, sender, recipients, rule, covered, other);
}

int KvRuleMatchCalls::Bound(KvRACache* cache, const char* sender, const char* recipients) {
  int direction = 0;
  // A failed check and a direction outside the two limits both fall back to external-to-local, so
  // the result is a usable direction in either case.
  if (KvCheckMailBound(cache, sender, recipients, &direction) != 1 || direction < KV_MAIL_LOCAL_TO_LOCAL ||
      direction > KV_MAIL_EXTERNAL_TO_MIXED)
    return KV_MAIL_EXTERNAL_TO_LOCAL;
  return direction;
}

kv_LOG_CRWLock* KvRuleMatchCalls::Lock(KvRACache* cache) { return cache == nullptr ? nullptr : cache->lock; }

KvMemNAB* KvRuleMatchCalls::Directory(KvRACache* cache) { return cache == nullptr ? nullptr : cache->nab; }

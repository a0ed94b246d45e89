// KvRuleMatchCalls.h - the rule-applicability cache calls used beside the
// mail model. KvRuleMatching.h and KvMailMessage.h both name the direction
// type KV_MAIL_BOUND and cannot meet in one source file, so the calls are
// reached through here.
#ifndef REALSCAN_RULES_KVRULEMATCHCALLS_H
#define REALSCAN_RULES_KVRULEMATCHCALLS_H

class KvRegKey;
class KvRuleCacheKey;
class kv_LOG_CRWLock;
struct KvMemNAB;
struct KvRACache;

class KvRuleMatchCalls {
 public:
  // KvRuleMatching: 0 error, 1 all, 2 none, 3 some (lists freed with free).
  // With `known` (the rule's cache key read at its load) the rule's lists
  // are not read for the cache's hash.
  static int Match(KvRACache* cache, const char* sender, const char* recipients, KvRegKey* rule, char** covered,
                   char** other, KvRuleCacheKey* known = nullptr);
  // The direction class 1 to 6, or 4 (external to local) when unknown.
  static int Bound(KvRACache* cache, const char* sender, const char* recipients);
  static kv_LOG_CRWLock* Lock(KvRACache* cache);
  static KvMemNAB* Directory(KvRACache* cache);
};

#endif  // REALSCAN_RULES_KVRULEMATCHCALLS_H

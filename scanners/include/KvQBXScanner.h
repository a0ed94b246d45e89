// KvQBXScanner.h - the outbreak-prevention scanner a mail thread runs before
// the policy rules. The outbreak scan comes with the spam and URL scanners;
// until then PostsiftItem passes every mail.
#ifndef SCANNERS_KVQBXSCANNER_H
#define SCANNERS_KVQBXSCANNER_H

#include <stdint.h>

class KvActionHandle;
class KvMailMessage;
class KvRegKey;

class KvQBXScanner {
 public:
  KvQBXScanner() = default;
  KvQBXScanner(const KvQBXScanner&) = delete;
  KvQBXScanner& operator=(const KvQBXScanner&) = delete;

  // Settings from the local settings and the outbreak key; 0.
  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* qbxKey);
  // Outcome 0 (pass) until the outbreak scan exists; 0.
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle);
};

#endif  // SCANNERS_KVQBXSCANNER_H

// KvUrlScanner.h - the URL reputation scanner a mail thread runs before the
// policy rules. The URL engine comes with the spam and URL scanners; until
// then PostsiftItem passes every mail.
#ifndef SCANNERS_KVURLSCANNER_H
#define SCANNERS_KVURLSCANNER_H

#include <stdint.h>

class KvActionHandle;
class KvMailMessage;
class KvRegKey;

class KvUrlScanner {
 public:
  KvUrlScanner() = default;
  KvUrlScanner(const KvUrlScanner&) = delete;
  KvUrlScanner& operator=(const KvUrlScanner&) = delete;

  // Settings from the local settings, the effective policy and the ZQV key; 0.
  int LoadSettings(KvRegKey* localSettings, KvRegKey* policy, KvRegKey* zqvKey);
  // Outcome 0 (pass) until the URL engine exists; 0.
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle);
};

#endif  // SCANNERS_KVURLSCANNER_H

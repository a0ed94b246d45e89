// KvSpamScanner.h - the anti-spam (and graymail) scanner a mail thread runs
// before the policy rules. The anti-spam engine comes with the spam and URL
// scanners; until then PostsiftItem passes every mail.
#ifndef SCANNERS_KVSPAMSCANNER_H
#define SCANNERS_KVSPAMSCANNER_H

#include <stdint.h>

class KvActionHandle;
class KvMailMessage;
class KvRegKey;

class KvSpamScanner {
 public:
  KvSpamScanner() = default;
  KvSpamScanner(const KvSpamScanner&) = delete;
  KvSpamScanner& operator=(const KvSpamScanner&) = delete;

  // Settings from the local settings and the AntiSpam key; 0.
  int LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* antiSpamKey);
  // Outcome 0 (pass) until the anti-spam engine exists; 0.
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle);

  // Set by the mail flow before each scan.
  void SetEUQCache(uintptr_t cache) { m_euqCache = cache; }
  void SetSpamEnabled(int enabled) { m_spamEnabled = enabled; }
  void SetGrayMailEnabled(int enabled) { m_grayMailEnabled = enabled; }

 private:
  uintptr_t m_euqCache = 0;
  int m_spamEnabled = 0;
  int m_grayMailEnabled = 0;
};

#endif  // SCANNERS_KVSPAMSCANNER_H

// KvDLPScanner.h - the DLP filter's scanner, bound to a rule's shared
// content-filter scan setting. The scan itself comes with the content
// filtering scanners; until then PostsiftItem leaves the mail unchanged.
#ifndef SCANNERS_KVDLPSCANNER_H
#define SCANNERS_KVDLPSCANNER_H

#include <stdint.h>

class CKvLumbrinScanSetting;
class KvActionHandle;
class KvMailMessage;
class KvRegKey;

class KvDLPScanner {
 public:
  KvDLPScanner() = default;
  ~KvDLPScanner() = default;
  KvDLPScanner(const KvDLPScanner&) = delete;
  KvDLPScanner& operator=(const KvDLPScanner&) = delete;

  // Binds the scanner to the DLP part of the setting; 0.
  int LoadSettings(KvRegKey* localSettings, CKvLumbrinScanSetting* setting);
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle);

  bool IsDLPEnabled() const { return m_dlpOn; }

 private:
  bool m_dlpOn = false;
};

#endif  // SCANNERS_KVDLPSCANNER_H

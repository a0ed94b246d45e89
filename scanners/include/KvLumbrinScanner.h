// KvLumbrinScanner.h - the content filter's scanner, bound to a rule's
// shared content-filter scan setting, with the DLP scanner that does its
// DLP part. The scan itself comes with the content filtering scanners;
// until then PostsiftItem leaves the mail unchanged.
#ifndef SCANNERS_KVLUMBRINSCANNER_H
#define SCANNERS_KVLUMBRINSCANNER_H

#include <stdint.h>

class CKvLumbrinScanSetting;
class KvActionHandle;
class KvDLPScanner;
class KvMailMessage;
class KvRegKey;

class KvLumbrinScanner {
 public:
  KvLumbrinScanner() = default;
  ~KvLumbrinScanner() = default;
  KvLumbrinScanner(const KvLumbrinScanner&) = delete;
  KvLumbrinScanner& operator=(const KvLumbrinScanner&) = delete;

  // Binds the scanner to the setting (its content switch comes from it); 0.
  int LoadSettings(KvRegKey* localSettings, CKvLumbrinScanSetting* setting);
  int PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome, uint32_t* statistics,
                   KvActionHandle* handle);

  bool IsContentEnabled() const { return m_contentOn; }
  KvDLPScanner* GetDLPScanner() const { return m_dlp; }
  void SetDLPScanner(KvDLPScanner* dlp) { m_dlp = dlp; }

 private:
  bool m_contentOn = false;
  KvDLPScanner* m_dlp = nullptr;  // not owned
};

#endif  // SCANNERS_KVLUMBRINSCANNER_H

// CKvLumbrinScanSetting.h - the content-filter scan setting of one rule,
// shared by the content and DLP filters of every scan thread and counted.
//
// Until the content filtering scanners are built this holds only the two
// switches the filters consult; nothing creates settings yet, so the
// content and DLP filters stay off.
#ifndef SCANNERS_CKVLUMBRINSCANSETTING_H
#define SCANNERS_CKVLUMBRINSCANSETTING_H

#include <mutex>

class CKvLumbrinScanSetting {
 public:
  CKvLumbrinScanSetting(bool contentOn, bool dlpOn);
  CKvLumbrinScanSetting(const CKvLumbrinScanSetting&) = delete;
  CKvLumbrinScanSetting& operator=(const CKvLumbrinScanSetting&) = delete;

  void AddRef();
  // The last release deletes the setting.
  void Release();

  bool ContentEnabled() const { return m_contentOn; }
  bool DLPEnabled() const { return m_dlpOn; }

 private:
  ~CKvLumbrinScanSetting() = default;

  std::mutex m_mutex;
  int m_refs;  // starts at 1, the creator's reference
  bool m_contentOn;
  bool m_dlpOn;
};

#endif  // SCANNERS_CKVLUMBRINSCANSETTING_H

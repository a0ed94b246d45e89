// kv_content_scanners.cpp - the content and DLP scanners as far
// as the policy filters need them: bound to their settings, switched by
// them, and leaving every mail unchanged until the real scans are built.
#include "CKvLumbrinScanSetting.h"
#include "KvDLPScanner.h"
#include "KvLumbrinScanner.h"

int KvDLPScanner::LoadSettings(KvRegKey* localSettings, CKvLumbrinScanSetting* setting) {
  (void)localSettings;
  m_dlpOn = setting != nullptr && setting->DLPEnabled();
  return 0;
}

int KvDLPScanner::PostsiftItem(KvMailMessage*, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*, KvActionHandle*) {
  if (outcome != nullptr) *outcome = 0;
  return 0;
}

int KvLumbrinScanner::LoadSettings(KvRegKey* localSettings, CKvLumbrinScanSetting* setting) {
  (void)localSettings;
  m_contentOn = setting != nullptr && setting->ContentEnabled();
  return 0;
}

int KvLumbrinScanner::PostsiftItem(KvMailMessage* mail, KvRegKey* filterKey, KvRegKey* ruleKey, uint16_t* outcome,
                                   uint32_t* statistics, KvActionHandle* handle) {
  if (outcome != nullptr) *outcome = 0;
  // The DLP part runs through the DLP scanner when that is on.
  if (m_dlp != nullptr && m_dlp->IsDLPEnabled())
    return m_dlp->PostsiftItem(mail, filterKey, ruleKey, outcome, statistics, handle);
  return 0;
}

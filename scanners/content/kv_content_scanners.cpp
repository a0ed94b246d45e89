// kv_content_scanners.cpp - the content, DLP and graymail scanners as far
// as the policy filters need them: bound to their settings, switched by
// them, and leaving every mail unchanged until the real scans are built.
#include "CKvLumbrinScanSetting.h"
#include "KvDLPScanner.h"
#include "KvGrayMailHandler.h"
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

namespace ZRKQ {

int KvGrayMailHandler::LoadSettings(KvRegKey* localSettings, KvRegKey* ruleKey, KvRegKey* filterKey) {
  (void)localSettings;
  (void)ruleKey;
  m_filterKey = filterKey;
  return 0;
}

int KvGrayMailHandler::PostsiftItem(KvMailMessage*, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                                    KvActionHandle*) {
  // No anti-spam scan sets a graymail verdict yet: nothing to act on.
  if (outcome != nullptr) *outcome = 0;
  return 0;
}

}  // namespace ZRKQ

// kv_lumbrin_scan_setting.cpp - the shared content-filter scan setting of a
// rule and the process-wide map of them.
#include "CKvLumbrinScanSetting.h"
#include "CKvLumbrinScanSettingManager.h"

CKvLumbrinScanSetting::CKvLumbrinScanSetting(bool contentOn, bool dlpOn)
    : m_refs(1), m_contentOn(contentOn), m_dlpOn(dlpOn) {}

void CKvLumbrinScanSetting::AddRef() {
  std::lock_guard<std::mutex> guard(m_mutex);
  ++m_refs;
}

void CKvLumbrinScanSetting::Release() {
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    last = --m_refs == 0;
  }
  if (last) delete this;
}

CKvLumbrinScanSettingManager* CKvLumbrinScanSettingManager::getInstance() {
  // Created on first use (thread-safe), destroyed at process exit.
  static CKvLumbrinScanSettingManager instance;
  return &instance;
}

CKvLumbrinScanSettingManager::~CKvLumbrinScanSettingManager() { Clear(); }

int CKvLumbrinScanSettingManager::LoadLumbrinScanSetting(const std::vector<KvRegKey*>& ruleKeys) {
  // The content filtering library is not part of this build: no rule gets
  // a setting, so its content and DLP filters stay off.
  (void)ruleKeys;
  return 0;
}

CKvLumbrinScanSetting* CKvLumbrinScanSettingManager::GetLumbrinScanSetting(const std::string& keyName) {
  std::shared_lock<std::shared_mutex> guard(m_lock);
  auto found = m_settings.find(keyName);
  return found == m_settings.end() ? nullptr : found->second;
}

void CKvLumbrinScanSettingManager::PutLumbrinScanSetting(const std::string& keyName, CKvLumbrinScanSetting* setting) {
  CKvLumbrinScanSetting* old = nullptr;
  {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    CKvLumbrinScanSetting*& slot = m_settings[keyName];
    old = slot;
    slot = setting;
  }
  if (old != nullptr) old->Release();
}

void CKvLumbrinScanSettingManager::Clear() {
  std::map<std::string, CKvLumbrinScanSetting*> taken;
  {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    taken.swap(m_settings);
  }
  for (auto& entry : taken) {
    if (entry.second != nullptr) entry.second->Release();
  }
}

// CKvLumbrinScanSettingManager.h - the process-wide map from a rule key's
// name to its shared content-filter scan setting.
#ifndef SCANNERS_CKVLUMBRINSCANSETTINGMANAGER_H
#define SCANNERS_CKVLUMBRINSCANSETTINGMANAGER_H

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

class CKvLumbrinScanSetting;
class KvRegKey;

class CKvLumbrinScanSettingManager {
 public:
  static CKvLumbrinScanSettingManager* getInstance();

  // Builds the settings of each rule key. Without the content filtering
  // library no setting is built and every content/DLP filter stays off.
  int LoadLumbrinScanSetting(const std::vector<KvRegKey*>& ruleKeys);
  // The setting stored under a rule key's name, or null (no reference taken).
  CKvLumbrinScanSetting* GetLumbrinScanSetting(const std::string& keyName);
  // Stores a setting under a name (takes the caller's reference); replaces
  // and releases an older one.
  void PutLumbrinScanSetting(const std::string& keyName, CKvLumbrinScanSetting* setting);
  // Releases every stored setting.
  void Clear();

 private:
  CKvLumbrinScanSettingManager() = default;
  ~CKvLumbrinScanSettingManager();

  std::shared_mutex m_lock;
  std::map<std::string, CKvLumbrinScanSetting*> m_settings;
};

#endif  // SCANNERS_CKVLUMBRINSCANSETTINGMANAGER_H

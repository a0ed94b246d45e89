// CCloudwellSetting.h - the cloud protection servers' settings of the URL
// scan, process-wide once the URL engine has started (KvUrlScanner::
// StaticInit). This build has no URL engine: GetInstance() stays null.
#ifndef SCANNERS_CCLOUDWELLSETTING_H
#define SCANNERS_CCLOUDWELLSETTING_H

class KvRegKey;

class CCloudwellSetting {
 public:
  // The settings, or null before the URL engine has started.
  static CCloudwellSetting* GetInstance();
  // Reloads the server list and options from the configuration; 0.
  int ReloadConfig(KvRegKey* webReputation, KvRegKey* localSettings, KvRegKey* effectivePolicy);
  // Records whether the policy switches URL rating on.
  void SetDevlaEnable(int enabled) { m_enabled = enabled; }
  int GetDevlaEnable() const { return m_enabled; }

 private:
  int m_enabled = 0;
};

#endif  // SCANNERS_CCLOUDWELLSETTING_H

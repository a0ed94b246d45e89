// CDLPXMLPolicyManager.h - the process-wide holder of the DLP policy XML
// parts: predefined templates and digital assets from the predefined policy
// file, customised ones built from the configuration database, template
// display names, and the policy composed for the selected templates.
//
// Loading, registering and composing run only in the thread that refreshes
// the configuration; GetTemplateDisplayName may run in any thread, so the
// display names sit behind their own lock.
#ifndef SERVERTASK_CDLPXMLPOLICYMANAGER_H
#define SERVERTASK_CDLPXMLPOLICYMANAGER_H

#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

class CDLPXMLPolicyManager {
 public:
  static CDLPXMLPolicyManager& getInstance();

  bool LoadPredefinedDLPPolicy(const char* filePath);
  bool IsPredefinedTemplate(const std::string& name) const;
  bool IsPredefinedDigitalAsset(const std::string& name) const;
  void AddCustomizedTemplate(const std::string& name, const std::string& fragment);
  void AddCustomizedDigitalAsset(const std::string& name, const std::string& fragment);
  void AddTemplateGUIDDisplayName(const std::string& name, const std::string& displayName);
  std::string GetTemplateDisplayName(const std::string& name) const;
  static void GetDigitalAssetsUsedInTemplate(const std::string& fragment, std::set<std::string>* names);
  const std::string& ComposeDLPPolicyXML(const std::vector<std::string>& templateNames);
  const std::string& GetDLPPolicyXML() const { return m_composedXML; }

  // Set by the scan tasks; a refresh copies it to decide whether to rebuild.
  unsigned char m_rebuild = 0;

  // Forgets everything (tests only; a process keeps one manager for life).
  void ResetForTest();

 private:
  CDLPXMLPolicyManager() = default;

  std::map<std::string, std::string> m_mapPredefinedTemplates;
  std::map<std::string, std::string> m_mapPredefinedAssets;
  std::map<std::string, std::string> m_mapCustomizedTemplates;
  std::map<std::string, std::string> m_mapCustomizedAssets;
  std::map<std::string, std::string> m_mapDisplayNames;  // guarded by m_displayLock
  mutable std::shared_mutex m_displayLock;
  std::string m_composedXML;
};

#endif  // SERVERTASK_CDLPXMLPOLICYMANAGER_H

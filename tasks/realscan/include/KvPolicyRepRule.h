// KvPolicyRepRule.h - a rule of the real-time database scan: which databases
// (by folder or by file) it applies to.
#ifndef REALSCAN_KVPOLICYREPRULE_H
#define REALSCAN_KVPOLICYREPRULE_H

#include <string>
#include <vector>

#include "KvPolicyRule.h"

class KvTextList;

class KvPolicyRepRule : public KvPolicyRule {
 public:
  KvPolicyRepRule();
  ~KvPolicyRepRule() override;

  int LoadPolicyRule(KvRegKey* rule) override;
  // Time scope and database selection for a database path relative to the
  // data directory.
  int IsNeedScan(const char* path) override;

  uint32_t AllDatabases() const { return m_allDatabases; }
  uint32_t Include() const { return m_include; }
  const std::vector<std::string>& Folders() const { return m_folders; }
  const std::vector<std::string>& Databases() const { return m_databases; }

 private:
  uint16_t _loadDBNameRangeSetting(KvRegKey* rule);

  uint32_t m_allDatabases;
  uint32_t m_include;
  KvTextList* m_dirs;  // as read, owned by the configuration tree
  KvTextList* m_list;
  std::vector<std::string> m_folders;
  std::vector<std::string> m_databases;
};

#endif  // REALSCAN_KVPOLICYREPRULE_H

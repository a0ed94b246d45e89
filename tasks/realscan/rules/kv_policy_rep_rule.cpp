// kv_policy_rep_rule.cpp - the real-time database rule: the common values,
// the filter list of the database scan and the selection of databases.
#include <string.h>

#include <string>

#include "KvCommonUtil.h"
#include "KvPathMatch.h"
#include "KvPathUtil.h"
#include "KvPolicyRepRule.h"
#include "KvRegKey.h"
#include "KvRuleValues.h"
#include "KvText.h"
#include "notes/oslib.h"

// Loads a real-time database rule and decides whether a database path falls under it.
// LoadPolicyRule reads the switch, name and priority, then has the filters, the time range and the
// database selection loaded. _loadDBNameRangeSetting turns the stored choice into m_allDatabases
// and m_include and fills the folder and database lists with canonical entries. IsNeedScan works
// on that state alone, testing the time first, then folders, then single databases.
KvPolicyRepRule::KvPolicyRepRule() : m_allDatabases(1), m_include(1), m_dirs(nullptr), m_list(nullptr) {}

KvPolicyRepRule::~KvPolicyRepRule() = default;

int KvPolicyRepRule::LoadPolicyRule(KvRegKey* rule) {
  m_ruleKey = rule;
  m_kind = 2;
  char value = '0';
  // An unreadable switch makes the rule inactive but does not end the load, whereas the mail rule
  // returns at this point.
  if (KvRuleValues::ReadSwitch(rule, "RuleEnabled", &value) != 0) {
    KVLOG(1, "Can't get the enable value!");
    value = '0';
  }
  m_active = (value == 'Y' || value == '1') ? 1 : 0;

  std::string text;
  KvRuleValues::ReadText(rule, "RuleName", &text, sizeof(m_name));
  memset(m_name, 0, sizeof(m_name));
  strncpy(m_name, text.c_str(), sizeof(m_name) - 1);
  int32_t priority = 0;
  // An unreadable priority becomes 0, which puts the rule ahead of those with a higher number when
  // the list is sorted.
  if (KvRuleValues::ReadNumber(rule, "RulePriority", &priority) != 0) {
    KVLOG(1, "Can't get the rule priority value!");
    priority = 0;
  }
  m_priority = static_cast<uint32_t>(priority);

  m_filterList.LoadPlicyFilterList(rule, "", ZRN_SCAN_REALTIME_DB, m_localKey);
  m_timeRange._loadTimeRangeSetting(rule);
  if (_loadDBNameRangeSetting(rule) != 0) KVLOG(1, "Can't load the database name in rules!");
  return 0;
}

namespace {

// A configured entry made canonical: "\" to "/", one trailing "/" dropped.
std::string Canonical(const std::string& entry) {
  // MkCanonicalPath changes its argument in place, so it needs a writable copy. An entry longer
  // than 2559 bytes is cut to that length.
  char buffer[2560];
  strncpy(buffer, entry.c_str(), sizeof(buffer) - 1);
  buffer[sizeof(buffer) - 1] = '\0';
  MkCanonicalPath(buffer);
  return buffer;
}

}  // namespace

uint16_t KvPolicyRepRule::_loadDBNameRangeSetting(KvRegKey* rule) {
  // Emptied before any return, so a reload neither adds to the old entries nor keeps them when the
  // choice has become all databases.
  m_folders.clear();
  m_databases.clear();
  KvRegKey* database = nullptr;
  uint16_t status = rule->GetSubkey("Database", &database);
  char choice = '\0';
  if (status != 0 || database == nullptr) {
    KVLOG(1, "[%s:%d], Can't get the database select configuration, so set it to scan all dbs!", __FILE__, __LINE__);
    m_allDatabases = 1;
    return 0;
  }
  if (KvRuleValues::ReadSwitch(database, "Choice", &choice) != 0) {
    KVLOG(1, "[%s:%d], Can't get the choice!", __FILE__, __LINE__);
    m_allDatabases = 1;
    return 0;
  }
  // m_include is the answer IsNeedScan gives on a match: '2' covers the listed databases alone,
  // '3' covers everything but them.
  if (choice == '2') {
    m_allDatabases = 0;
    m_include = 1;
  } else if (choice == '3') {
    m_allDatabases = 0;
    m_include = 0;
  } else {
    m_allDatabases = 1;
    return 0;
  }

  // A missing list is logged and counts as empty. If both are empty, '2' covers no database and
  // '3' covers all of them.
  if (KvRuleValues::ReadList(database, "Dirs", &m_dirs) != 0 || m_dirs == nullptr) {
    KVLOG(1, "[%s:%d], Can't get the Database Folder list!", __FILE__, __LINE__);
  } else {
    for (const std::string& entry : m_dirs->GetEntries()) m_folders.push_back(Canonical(entry));
  }
  if (KvRuleValues::ReadList(database, "List", &m_list) != 0 || m_list == nullptr) {
    KVLOG(1, "[%s:%d], Can't get the Database list!", __FILE__, __LINE__);
  } else {
    for (const std::string& entry : m_list->GetEntries()) {
      std::string canonical = Canonical(entry);
      char port[MAXPATH] = {0};
      char server[MAXPATH] = {0};
      char file[MAXPATH] = {0};
      // A "server!!path" entry names the database by its path on the server.
      if (OSPathNetParse(canonical.c_str(), port, server, file) == 0 && server[0] != '\0')
        m_databases.push_back(file);
      else
        m_databases.push_back(canonical);
    }
  }
  return 0;
}

int KvPolicyRepRule::IsNeedScan(const char* path) {
  if (!m_timeRange._isInRange()) return 0;
  if (m_allDatabases) return 1;
  // A null path is matched as an empty one.
  const char* target = path == nullptr ? "" : path;
  for (const std::string& folder : m_folders) {
    const char* rest = folder.c_str();
    while (*rest == '.' || *rest == '/') ++rest;
    // An entry made only of dots and slashes, such as "./", has nothing left after the skip and
    // matches every path.
    if (*rest == '\0' || IsInFolder(rest, target)) return static_cast<int>(m_include);
  }
  for (const std::string& database : m_databases) {
    if (IsInFileList(target, database.c_str())) return static_cast<int>(m_include);
  }
  // Without a match the answer is the opposite of m_include. With choice '3' and the folder
  // "mail", a path in that folder gives 0 and a path outside the lists gives 1.
  return m_include ? 0 : 1;
}

// KvPolicyRule.h - one rule of the effective policy as a scan thread applies
// it: its keys, priority, switch, time scope and filter list. The mail and
// database rules derive from it.
#ifndef REALSCAN_KVPOLICYRULE_H
#define REALSCAN_KVPOLICYRULE_H

#include <stdint.h>

#include "KvPolicyFilterList.h"
#include "KvScanTimeRange.h"

class KvRegKey;
struct KvEUQCache;

// Priority given to a mail rule whose switch cannot be read.
constexpr uint32_t KV_RULE_PRIORITY_UNREADABLE = 66112;

class KvPolicyRule {
 public:
  KvPolicyRule();
  virtual ~KvPolicyRule();
  KvPolicyRule(const KvPolicyRule&) = delete;
  KvPolicyRule& operator=(const KvPolicyRule&) = delete;

  // Loads the rule from its subkey; 0 or a status.
  virtual int LoadPolicyRule(KvRegKey* rule);
  // 1 when the rule applies now (and, for a database rule, to path).
  virtual int IsNeedScan(const char* path);

  KvRegKey* GetRuleKey() const { return m_ruleKey; }
  KvRegKey* GetListKey() const { return m_listKey; }
  KvRegKey* GetLocalKey() const { return m_localKey; }
  uint32_t GetPriority() const { return m_priority; }
  uint32_t GetKind() const { return m_kind; }
  const char* GetName() const { return m_name; }
  bool IsActive() const { return m_active != 0; }
  KvScanTimeRange& GetTimeRange() { return m_timeRange; }
  KvPolicyFilterList& GetFilterList() { return m_filterList; }
  KvEUQCache* GetEUQCache() const { return m_euqCache; }

  void SetLocalKey(KvRegKey* key) { m_localKey = key; }
  void SetListKey(KvRegKey* key) { m_listKey = key; }
  void SetEUQCache(KvEUQCache* cache) { m_euqCache = cache; }

 protected:
  KvRegKey* m_ruleKey;   // not owned
  KvRegKey* m_listKey;   // "mailscan" or "rtdbscan", not owned
  KvRegKey* m_localKey;  // not owned
  uint32_t m_priority;   // lower first
  uint32_t m_kind;       // 1 mail, 2 database
  char m_name[255];
  uint8_t m_active;
  KvScanTimeRange m_timeRange;
  KvPolicyFilterList m_filterList;
  KvEUQCache* m_euqCache;  // mail rules only, not owned
};

#endif  // REALSCAN_KVPOLICYRULE_H

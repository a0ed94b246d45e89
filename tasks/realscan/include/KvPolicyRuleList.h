// KvPolicyRuleList.h - the rules of one kind of scan (mail or database) of
// a scan thread's effective policy, sorted by priority.
#ifndef REALSCAN_KVPOLICYRULELIST_H
#define REALSCAN_KVPOLICYRULELIST_H

#include <stdint.h>

#include <vector>

#include "KvMailRuleDigest.h"
#include "KvPolicyFilter.h"

class KvPolicyRule;
class KvRegKey;
struct KvEUQCache;

class KvPolicyRuleList {
 public:
  KvPolicyRuleList();
  ~KvPolicyRuleList();
  KvPolicyRuleList(const KvPolicyRuleList&) = delete;
  KvPolicyRuleList& operator=(const KvPolicyRuleList&) = delete;

  // Loads the rules of kind 1 (mail, under "mailscan") or 2 (database,
  // under "rtdbscan") from the "settingdocument" key and sorts them; 0, the
  // failing call's status, or -1 for another kind. The keys must outlive
  // the list's rules.
  int LoadAllPolicyRule(KvRegKey* settingDocuments, ZRNScannerType kind, KvRegKey* localSettings, KvEUQCache* cache);
  uint32_t GetRuleNumber() const { return m_count; }
  KvPolicyRule* GetPlicyRule(unsigned index) const;
  uint32_t IsActive() const { return m_active; }
  KvRegKey* GetListKey() const { return m_listKey; }
  // OR of the mail rules' graymail switches.
  uint32_t GetGrayMailInAnyRule() const { return m_grayMailInAnyRule; }
  // The digest of the mail rule at index, in the same order as the rules;
  // null when the list holds no digests (database rules, or a load that
  // failed part-way: the walks then read the rules themselves).
  const KvMailRuleDigest* GetMailRuleDigest(unsigned index) const {
    return m_digests.size() == m_count && index < m_count ? &m_digests[index] : nullptr;
  }

  // Sorts the rules by priority (and digests them again in the new order).
  void _SortRuleList();

 private:
  void _freeRules();
  void _digestRules();

  KvPolicyRule** m_rules;  // malloc'ed, owned
  uint32_t m_count;
  uint32_t m_active;
  KvRegKey* m_listKey;
  uint32_t m_grayMailInAnyRule;
  ZRNScannerType m_kind;                    // of the rules loaded
  std::vector<KvMailRuleDigest> m_digests;  // mail rules, as m_rules; empty before a whole load
};

#endif  // REALSCAN_KVPOLICYRULELIST_H

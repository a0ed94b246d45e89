// kv_policy_rule_list.cpp - loading the rules of one kind of scan from the
// effective policy, and their order of application.
#include "KvPolicyRuleList.h"

#include <stdlib.h>

#include "KvCommonUtil.h"
#include "KvPolicyMailRule.h"
#include "KvPolicyRepRule.h"
#include "KvRegKey.h"
#include "KvRuleValues.h"
#include "notes/osenv.h"

// Loads the rules of one kind of scan from the policy into an array it owns and puts them in order
// of application. LoadAllPolicyRule finds the subkey for the kind, reads its Enabled switch,
// creates one rule object for each subkey, loads them one by one and then sorts. _SortRuleList
// orders by rising priority number and has _digestRules rebuild the digests of the mail rules.
// After a complete load, an index passed to GetPlicyRule is a position in the sorted order, not in
// the policy.
KvPolicyRuleList::KvPolicyRuleList()
    : m_rules(nullptr), m_count(0), m_active(1), m_listKey(nullptr), m_grayMailInAnyRule(0), m_kind(ZRN_SCAN_MAIL) {}

KvPolicyRuleList::~KvPolicyRuleList() { _freeRules(); }

void KvPolicyRuleList::_freeRules() {
  // The digests are built from the rule pointers, so they go before the rules are deleted.
  m_digests.clear();
  if (m_rules != nullptr) {
    for (uint32_t i = 0; i < m_count; ++i) delete m_rules[i];
    free(m_rules);
  }
  m_rules = nullptr;
  m_count = 0;
}

KvPolicyRule* KvPolicyRuleList::GetPlicyRule(unsigned index) const {
  if (m_rules == nullptr || index >= m_count) return nullptr;
  return m_rules[index];
}

int KvPolicyRuleList::LoadAllPolicyRule(KvRegKey* settingDocuments, ZRNScannerType kind, KvRegKey* localSettings,
                                        KvEUQCache* cache) {
  // Collected with |= while the rules load, so a flag from an earlier load would stick without
  // this.
  m_grayMailInAnyRule = 0;
  const char* kindName = nullptr;
  if (kind == ZRN_SCAN_MAIL) {
    kindName = "mailscan";
  } else if (kind == ZRN_SCAN_REALTIME_DB) {
    kindName = "rtdbscan";
  } else {
    KVLOG(1, "Can't get the rule type for (%d)!", static_cast<int>(kind));
    return -1;
  }
  if (settingDocuments == nullptr) return KV_REG_ERR_NO_SUBKEY;

  KvRegKey* listKey = nullptr;
  uint16_t status = settingDocuments->GetSubkey(kindName, &listKey);
  if (status != 0 || listKey == nullptr) {
    KVLOG(1, "Can't get the rule list of (%s)!", kindName);
    // A null key can come with status 0, which must not be returned as success.
    return status != 0 ? status : KV_REG_ERR_NO_SUBKEY;
  }
  m_listKey = listKey;
  uint32_t ruleCount = 0;
  uint32_t longest = 0;
  status = listKey->QuerySubkeyInfo(&ruleCount, &longest);
  if (status != 0) {
    KVLOG(1, "Can't get the rules from effective policy!");
    return status;
  }

  char enabled = '\0';
  uint16_t enabledStatus = KvRuleValues::ReadSwitch(listKey, "Enabled", &enabled);
  bool on = enabledStatus == 0 && (enabled == 'Y' || enabled == '1');
  if (kind == ZRN_SCAN_MAIL) {
    if (enabledStatus != 0) KVLOG(1, "Can't get the active type for (%s)!", kindName);
    m_active = on ? 1 : 0;
  } else {
    m_active = 0;
    if (enabledStatus != 0) KVLOG(1, "Can't get the active type for (%s)!", kindName);
    // The hook skips database events while no real-time database scan runs.
    OSSetEnvironmentVariable("ZRNSkipDBEvent", on ? "0" : "1");
    m_active = on ? 1 : 0;
  }
  // A kind that is switched off is no failure: the result is 0, and m_active tells the two cases
  // apart.
  if (!m_active) return 0;

  _freeRules();
  m_kind = kind;
  // With no subkeys m_rules stays null, the loading loop does nothing and the sort is skipped.
  if (ruleCount > 0) {
    m_rules = static_cast<KvPolicyRule**>(calloc(ruleCount, sizeof(KvPolicyRule*)));
    if (m_rules == nullptr) return -1;
    for (uint32_t i = 0; i < ruleCount; ++i) {
      if (kind == ZRN_SCAN_MAIL)
        m_rules[i] = new KvPolicyMailRule();
      else
        m_rules[i] = new KvPolicyRepRule();
    }
  }
  // Set before the rules are loaded, so that _freeRules deletes every object even when the loop
  // below returns early.
  m_count = ruleCount;

  for (uint32_t j = 0; j < ruleCount; ++j) {
    char name[256] = {0};
    uint32_t length = 0;
    status = listKey->EnumSubkey(j, name, sizeof(name), &length);
    if (status != 0) {
      KVLOG(1, "Can't get the [%d] rule in policy!", static_cast<int>(j));
      // This and the other returns in the loop skip _SortRuleList, so after a non-zero result the
      // rules are in subkey order and have no digests.
      return status;
    }
    KvRegKey* ruleKey = nullptr;
    status = listKey->GetSubkey(name, &ruleKey);
    if (status != 0 || ruleKey == nullptr) {
      KVLOG(1, "Can't get the [%d] sub key of rule!", static_cast<int>(j));
      return status != 0 ? status : KV_REG_ERR_NO_SUBKEY;
    }
    KvPolicyRule* rule = m_rules[j];
    // The setters come first because LoadPolicyRule hands these pointers on to the filter list of
    // the rule.
    rule->SetLocalKey(localSettings);
    if (kind == ZRN_SCAN_MAIL) rule->SetEUQCache(cache);
    rule->SetListKey(listKey);
    int result = rule->LoadPolicyRule(ruleKey);
    if (result != 0) return result;
    if (kind == ZRN_SCAN_MAIL) m_grayMailInAnyRule |= static_cast<KvPolicyMailRule*>(rule)->GetGrayMail();
  }
  _SortRuleList();
  return 0;
}

// Digest i belongs to rule i, so each change of the order needs a rebuild. The cast holds because
// m_kind is set together with the class of the rules created.
void KvPolicyRuleList::_digestRules() {
  m_digests.clear();
  if (m_kind != ZRN_SCAN_MAIL || m_rules == nullptr) return;
  m_digests.reserve(m_count);
  for (uint32_t i = 0; i < m_count; ++i) m_digests.emplace_back(static_cast<KvPolicyMailRule*>(m_rules[i]));
}

void KvPolicyRuleList::_SortRuleList() {
  if (m_rules != nullptr && m_count >= 2) {
    // Exchange sort: the order among equal priorities is exactly what this
    // procedure gives on the subkey order.
    for (uint32_t i = 0; i + 1 < m_count; ++i) {
      // Not a stable sort. Priorities 2 (A), 2 (B), 1 (C) swap A with C at i = 0, j = 2 and end as
      // C, B, A, where a stable sort would give C, A, B.
      for (uint32_t j = i + 1; j < m_count; ++j) {
        if (m_rules[j]->GetPriority() < m_rules[i]->GetPriority()) {
          KvPolicyRule* held = m_rules[i];
          m_rules[i] = m_rules[j];
          m_rules[j] = held;
        }
      }
    }
  }
  // The digests follow the rules, whatever the order was before.
  _digestRules();
}

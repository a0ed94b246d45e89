// kv_policy_rule.cpp - the rule base and the mail rule: switch, priority,
// name, stop flag, filter list, graymail switch, time scope, disclaimer.
#include <string.h>

#include <string>

#include "KvCommonUtil.h"
#include "KvPolicyMailRule.h"
#include "KvRegKey.h"
#include "KvRuleValues.h"
#include "KvText.h"
#include "StringPool.h"

namespace {

// Any basic action switch that is on or cannot be read.
bool ReadsBasicActions(KvRegKey* rule) {
  for (const char* name : {"BlockAlwaysEnabled", "LowPriorityEnabled", "HoldSendEnabled"})
    if (KvRuleValues::ReadActionSwitch(rule, name) != KvRuleValues::Switch::kOff) return true;
  return false;
}

// A rule for every sender and every recipient, without exceptions.
bool ReadsEveryMail(KvRegKey* rule) {
  for (const char* all : {PRK_MAILSCAN_ALLSENDERENABLED_STR, PRK_MAILSCAN_ALLRECIPIENTSENABLED_STR}) {
    char text[8] = {0};
    uint16_t status = rule->GetValue(all, text, KV_REG_TEXT, sizeof(text), nullptr);
    // A missing value passes for "1", because the next test lets KV_REG_ERR_NO_VALUE through.
    // Another read error gives false, so a doubtful rule is not taken to cover every mail.
    if (status == 0 && text[0] != '1') return false;
    if (status != 0 && status != KV_REG_ERR_NO_VALUE) return false;
  }
  for (const char* exclude : {PRK_MAILSCAN_MAILSENDEREXCLUDE_STR, PRK_MAILSCAN_MAILSENDEREXCLUDEADDRESS_STR,
                              PRK_MAILSCAN_MAILRECIPIENTEXCLUDE_STR, PRK_MAILSCAN_MAILRECIPIENTEXCLUDEADDRESS_STR}) {
    KvTextList* list = nullptr;
    uint16_t status = rule->GetValue(exclude, &list, KV_REG_TEXTLIST, sizeof(list), nullptr);
    if (status == 0 && list != nullptr) {
      for (WORD i = 0; i < list->GetCount(); ++i) {
        // Empty strings are not exceptions, so a list holding nothing else still lets the rule
        // cover every mail.
        if (!(*list)[i].empty()) return false;
      }
    } else if (status != KV_REG_ERR_NO_VALUE) {
      return false;
    }
  }
  return true;
}

}  // namespace

KvPolicyRule::KvPolicyRule()
    : m_ruleKey(nullptr),
      m_listKey(nullptr),
      m_localKey(nullptr),
      m_priority(0),
      m_kind(0),
      m_active(0),
      m_euqCache(nullptr) {
  memset(m_name, 0, sizeof(m_name));
}

KvPolicyRule::~KvPolicyRule() = default;

int KvPolicyRule::LoadPolicyRule(KvRegKey* rule) {
  m_ruleKey = rule;
  return 0;
}

// The base rule covers nothing; the mail and database rules replace this answer.
int KvPolicyRule::IsNeedScan(const char*) { return 0; }

KvPolicyMailRule::KvPolicyMailRule()
    : m_grayMail(0), m_hasBasicActions(true), m_coversEveryMail(false), m_goOn(1) {}

KvPolicyMailRule::~KvPolicyMailRule() = default;

int KvPolicyMailRule::LoadPolicyRule(KvRegKey* rule) {
  // Reset before the early returns below, because the rule list ORs this flag into its own after
  // each load that returns 0.
  m_grayMail = 0;
  m_ruleKey = rule;
  m_kind = 1;
  char value = '\0';
  if (KvRuleValues::ReadSwitch(rule, "RuleEnabled", &value) != 0) {
    // Kept in the list, inactive, behind every real priority.
    m_active = 0;
    m_priority = KV_RULE_PRIORITY_UNREADABLE;
    // Success, so that LoadAllPolicyRule goes on to the next rule.
    return 0;
  }
  m_active = (value == 'Y' || value == '1') ? 1 : 0;
  // These values are read before the return for inactive rules, so they are filled in for those
  // rules too.
  m_hasBasicActions = ReadsBasicActions(rule);
  m_coversEveryMail = ReadsEveryMail(rule);
  m_cacheKey.Read(rule);

  int32_t priority = 0;
  uint16_t status = KvRuleValues::ReadNumber(rule, "RulePriority", &priority);
  // Unlike an unreadable switch, this is passed on as an error and ends the loading of the whole
  // rule list.
  if (status != 0) {
    KVLOG(1, "Can't get the rule priority value!");
    return status;
  }
  m_priority = static_cast<uint32_t>(priority);
  // An inactive rule needs just its place in the order, so its name, filters, time range and
  // disclaimer are not read.
  if (!m_active) return 0;

  std::string text;
  if (KvRuleValues::ReadText(rule, "RuleName", &text, sizeof(m_name)) != 0) KVLOG(1, "Can't get the rule name value!");
  memset(m_name, 0, sizeof(m_name));
  strncpy(m_name, text.c_str(), sizeof(m_name) - 1);

  value = '0';
  if (KvRuleValues::ReadSwitch(rule, "RuleStop", &value) != 0) {
    KVLOG(1, "Can't get stop enable value!");
    value = '0';
  }
  // The stored switch is inverted: a RuleStop of 'Y' or '1' gives m_goOn 0, and a missing one lets
  // later rules go on.
  m_goOn = (value == 'Y' || value == '1') ? 0 : 1;

  // Both setters come before the load, which passes the pointers to the graymail filter while it
  // builds it.
  m_filterList.SetListKey(m_listKey);
  m_filterList.SetEUQCache(m_euqCache);
  int result = m_filterList.LoadPlicyFilterList(rule, "", ZRN_SCAN_MAIL, m_localKey);
  if (result != 0) return result;

  KvRegKey* grayKey = nullptr;
  // Without the subkey m_grayMail keeps the 0 set at the top, and the load still succeeds.
  if (rule->GetSubkey("GreyMail", &grayKey) != 0 || grayKey == nullptr) {
    KVLOG(2, "Cannot find GreyMail key inRegister! will just skip it");
  } else {
    char gray = '\0';
    if (KvRuleValues::ReadSwitch(grayKey, "GreyMailEnabled", &gray) != 0)
      KVLOG(2, "Cannot find GreyMailEnabled key in register, set enable=false");
    m_grayMail = (gray == 'Y' || gray == '1') ? 1 : 0;
  }

  // The status is not an error for the rule: a missing time scope leaves the range always open.
  m_timeRange._loadTimeRangeSetting(rule);
  m_disclaimer._loadSetting(rule);
  return result;
}

int KvPolicyMailRule::IsNeedScan(const char*) { return m_timeRange._isInRange(); }

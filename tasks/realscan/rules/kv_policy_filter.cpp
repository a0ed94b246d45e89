// kv_policy_filter.cpp - the filter base (binding to the rule's subkey and
// switch) and the filter of each type around its scanner.
#include <string>

#include "CKvLumbrinScanSetting.h"
#include "CKvLumbrinScanSettingManager.h"
#include "KvCommonUtil.h"
#include "KvMailMessage.h"
#include "KvPolicyFilters.h"
#include "KvRegKey.h"
#include "KvRuleValues.h"

// Looked up by type (first row); the order is the table's own.
const ZRNFilterListRow ZRNFilterLists[8] = {
    {"VirusScan", "Enabled", KV_FILTER_VIRUS},       {"VirusScan", "Enabled", KV_FILTER_ZELK},
    {"ContentFilter", "Enabled", KV_FILTER_CONTENT}, {"DLPFilter", "Enabled", KV_FILTER_DLP},
    {"ScriptScan", "Enabled", KV_FILTER_SCRIPT},     {"Attachment", "Enabled", KV_FILTER_ATTACHMENT},
    {"Message", "Enabled", KV_FILTER_MESSAGE},       {"GreyMail", "GreyMailEnabled", KV_FILTER_GRAYMAIL}};

// The keys stay null until _LoadCommonSetting binds the filter to a rule, so loading has to come
// before scanning.
KvPolicyFilter::KvPolicyFilter()
    : m_enabled(0), m_filterKey(nullptr), m_ruleKey(nullptr), m_localKey(nullptr), m_scannerType(ZRN_SCAN_MAIL) {}

KvPolicyFilter::~KvPolicyFilter() = default;

// The three base versions do nothing and report 0, which lets a filter type override just the
// steps it has.
int KvPolicyFilter::LoadPolicyFilter(KvRegKey*) { return 0; }

int KvPolicyFilter::Postsift(KvMailMessage*, uint16_t*, uint32_t*, KvActionHandle*) { return 0; }

int KvPolicyFilter::ScanDB(KvMailMessage*, uint16_t*, uint32_t*, KvActionHandle*) { return 0; }

namespace {

// The returned row lies in the constant table and stays valid for the whole run. An unknown type
// gives null, which both callers test.
const ZRNFilterListRow* RowOf(KVZRNScanFilterType type) {
  for (const ZRNFilterListRow& candidate : ZRNFilterLists)
    if (candidate.type == type) return &candidate;
  return nullptr;
}

}  // namespace

// Answers from the configuration alone, without binding a filter or changing one. The subkey,
// value name and accepted characters are those of _LoadCommonSetting; a change to one has to be
// made in the other, or the two will disagree about the same rule.
bool KvPolicyFilter::IsSwitchedOn(KvRegKey* rule, KVZRNScanFilterType type) {
  const ZRNFilterListRow* row = RowOf(type);
  KvRegKey* filterKey = nullptr;
  if (row == nullptr || rule == nullptr || rule->GetSubkey(row->subkey, &filterKey) != 0 || filterKey == nullptr)
    return false;
  char value = '0';
  if (KvRuleValues::ReadSwitch(filterKey, row->enableValue, &value) != 0) return false;
  return value == 'Y' || value == '1';
}

// Binds the filter to the rule and reads its switch. A return of 0 means the subkey was found, not
// that the filter is on: an off or unreadable switch also gives 0, and m_enabled tells the
// difference.
int KvPolicyFilter::_LoadCommonSetting(KvRegKey* rule, KVZRNScanFilterType type) {
  m_enabled = 0;
  const ZRNFilterListRow* row = RowOf(type);
  if (row == nullptr) {
    KVLOG(1, "Can't find the filter of type(%d)!", static_cast<int>(type));
    return KV_FILTER_ERR_TYPE;
  }
  m_ruleKey = rule;
  // Cleared before the lookup, so that a failed reload does not leave the filter pointing at the
  // subkey of the rule loaded before.
  m_filterKey = nullptr;
  KvRegKey* filterKey = nullptr;
  uint16_t status = rule == nullptr ? KV_REG_ERR_NO_SUBKEY : rule->GetSubkey(row->subkey, &filterKey);
  if (status != 0 || filterKey == nullptr) {
    KVLOG(1, "Can't get the filter(%s)!", row->subkey);
    // A lookup that reports 0 but yields no key is turned into an error; passing the 0 on would
    // look like a successful load.
    return status != 0 ? status : KV_REG_ERR_NO_SUBKEY;
  }
  m_filterKey = filterKey;
  char value = '0';
  if (KvRuleValues::ReadSwitch(filterKey, row->enableValue, &value) != 0) {
    KVLOG(1, "Can't get enable value filter(%s)!", row->subkey);
    value = '0';
  }
  m_enabled = (value == 'Y' || value == '1') ? 1 : 0;
  return 0;
}

// ---- virus scan (with sandbox marks) ----

int KvPolicyZELKFilter::LoadPolicyFilter(KvRegKey* rule) {
  int status = _LoadCommonSetting(rule, m_type);
  if (status != 0) return status;
  // Reached only with a bound subkey, so a failed load leaves the scanner as it was. The type is
  // handed over before either load call runs.
  m_scanner.SetScannerType(static_cast<KvZELKScanner::ZRNScannerType>(m_scannerType));
  m_scanner.LoadLocalSetting(m_localKey);
  return m_scanner.LoadSettings(m_localKey, m_ruleKey, m_filterKey);
}

int KvPolicyZELKFilter::Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  // Re-sent mail is scanned for viruses all the same.
  return m_scanner.PostsiftItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

int KvPolicyZELKFilter::ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  return m_scanner.ScanDBItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

// ---- message properties ----

int KvPolicyCommFilter::LoadPolicyFilter(KvRegKey* rule) {
  int status = _LoadCommonSetting(rule, KV_FILTER_MESSAGE);
  if (status != 0) return status;
  // The settings are loaded even when the switch is off, since _LoadCommonSetting returns 0 for
  // that case too.
  return m_scanner.LoadSettings(m_localKey, m_ruleKey, m_filterKey);
}

int KvPolicyCommFilter::Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  // Re-sent mail gets 0 without reaching the scanner. A null mail is not caught here and goes on
  // to the scanner.
  if (mail != nullptr && mail->IsResendMsg()) return 0;
  return m_scanner.PostsiftItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

// ---- attachments ----

int KvPolicyAttachFilter::LoadPolicyFilter(KvRegKey* rule) {
  int status = _LoadCommonSetting(rule, KV_FILTER_ATTACHMENT);
  if (status != 0) return status;
  return m_scanner.LoadSettings(m_localKey, m_ruleKey, m_filterKey);
}

int KvPolicyAttachFilter::Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  if (mail != nullptr && mail->IsResendMsg()) return 0;
  return m_scanner.PostsiftItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

int KvPolicyAttachFilter::ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  // Uses the same scanner call as the mail path, but without the test for re-sent mail.
  return m_scanner.PostsiftItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

// ---- Notes scripts ----

int KvPolicySBSFilter::LoadPolicyFilter(KvRegKey* rule) {
  // The scanner reads its keys at scan time (a database scan at its first
  // document after each load).
  m_scanner.ForgetSettings();
  // The old settings are dropped before this load and whatever its status, so a failed load cannot
  // leave the scanner working with those of an earlier rule.
  return _LoadCommonSetting(rule, KV_FILTER_SCRIPT);
}

int KvPolicySBSFilter::Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  if (mail != nullptr && mail->IsResendMsg()) return 0;
  return m_scanner.PostsiftItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

int KvPolicySBSFilter::ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  return m_scanner.ScanDBItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

// ---- content filter and DLP ----

namespace {

// Takes a reference on the rule's shared content-filter setting; null when
// the rule has none.
CKvLumbrinScanSetting* AcquireContentSetting(KvRegKey* rule) {
  if (rule == nullptr) return nullptr;
  CKvLumbrinScanSettingManager* manager = CKvLumbrinScanSettingManager::getInstance();
  // Settings are found by the rule's path. The reference taken below belongs to the caller, who
  // must call Release once for it.
  CKvLumbrinScanSetting* setting = manager->GetLumbrinScanSetting(rule->GetPath());
  if (setting == nullptr) {
    KVLOG(1, "Lumbrin Scan setting for %s does not exist", rule->GetPath());
    return nullptr;
  }
  setting->AddRef();
  return setting;
}

}  // namespace

KvPolicyLMbrFilter::~KvPolicyLMbrFilter() {
  // Gives back the reference taken at the last load; m_setting is null when that load found no
  // setting.
  if (m_setting != nullptr) m_setting->Release();
}

int KvPolicyLMbrFilter::LoadPolicyFilter(KvRegKey* rule) {
  // A filter may be loaded again. The old reference is released first, and the pointer is cleared
  // so that the destructor cannot release it a second time.
  if (m_setting != nullptr) {
    m_setting->Release();
    m_setting = nullptr;
  }
  // The status is held back: the shared setting and the unscannable settings are fetched even when
  // the filter's own subkey is missing. A missing setting then decides the return value before
  // this status is looked at.
  int status = _LoadCommonSetting(rule, KV_FILTER_CONTENT);
  m_setting = AcquireContentSetting(rule);
  m_scanner.LoadUnscannableSettings(rule);
  if (m_setting == nullptr) {
    // Switched on without a setting: the scanner reports every mail it
    // cannot scan instead of letting it pass unseen.
    m_scanner.LoadSettings(m_localKey, nullptr);
    if (m_enabled) m_scanner.SetUnusable("no content-filter setting was built for the rule");
    return KV_FILTER_ERR_NO_CONTENT_SETTING;
  }
  // The reference is kept on this error path too; the next load or the destructor releases it.
  if (status != 0) return status;
  return m_scanner.LoadSettings(m_localKey, m_setting);
}

bool KvPolicyLMbrFilter::_bothOff() const {
  // The content scanner can carry a DLP scanner, and one scan serves both. With content off and
  // DLP on the scan still runs; it is skipped when content is off and DLP is absent or off.
  KvDLPScanner* dlp = m_scanner.GetDLPScanner();
  if (!m_scanner.IsContentEnabled() && (dlp == nullptr || !dlp->IsDLPEnabled())) {
    KVLOG(2, "Both content filter and DLP filter are disabled, skip the Lumbrin scan");
    return true;
  }
  return false;
}

int KvPolicyLMbrFilter::Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  if (_bothOff()) return 0;
  if (mail != nullptr && mail->IsResendMsg()) return 0;
  return m_scanner.PostsiftItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

int KvPolicyLMbrFilter::ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  // A database scan has the same switch test as the mail path but does not ask whether the
  // document is a re-sent mail.
  if (_bothOff()) return 0;
  return m_scanner.PostsiftItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

KvPolicyDLPFilter::~KvPolicyDLPFilter() {
  if (m_setting != nullptr) m_setting->Release();
}

int KvPolicyDLPFilter::LoadPolicyFilter(KvRegKey* rule) {
  if (m_setting != nullptr) {
    m_setting->Release();
    m_setting = nullptr;
  }
  int status = _LoadCommonSetting(rule, KV_FILTER_DLP);
  // As in the content filter, the setting is acquired before the status is judged, so a missing
  // setting wins over a missing subkey.
  m_setting = AcquireContentSetting(rule);
  if (m_setting == nullptr) {
    // On without a setting: the rule's content filter reports the mails.
    m_scanner.LoadSettings(m_localKey, nullptr);
    // Set after LoadSettings, so the rule's own switch is the last word on whether the scanner
    // counts as enabled, although the load itself returns an error.
    m_scanner.SetEnabled(m_enabled != 0);
    return KV_FILTER_ERR_NO_CONTENT_SETTING;
  }
  if (status != 0) return status;
  return m_scanner.LoadSettings(m_localKey, m_setting);
}

int KvPolicyDLPFilter::Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  // The scanner's own flag decides here rather than m_enabled, so the outcome depends on what
  // LoadPolicyFilter last gave the scanner.
  if (!m_scanner.IsDLPEnabled()) {
    KVLOG(2, "DLP filter is disabled, skip the DLP scan");
    return 0;
  }
  if (mail != nullptr && mail->IsResendMsg()) return 0;
  return m_scanner.PostsiftItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

int KvPolicyDLPFilter::ScanDB(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  // A disabled DLP scan ends with 0 as in Postsift, but without a log entry.
  if (!m_scanner.IsDLPEnabled()) return 0;
  return m_scanner.PostsiftItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

// ---- graymail ----

int KvGrayMailFilter::LoadPolicyFilter(KvRegKey* rule) {
  int status = _LoadCommonSetting(rule, KV_FILTER_GRAYMAIL);
  if (status != 0) return status;
  // Runs only when the common load has set m_filterKey, so the handler is not given a null subkey.
  return m_handler.LoadSettings(m_localKey, m_ruleKey, m_filterKey);
}

int KvGrayMailFilter::Postsift(KvMailMessage* mail, uint16_t* outcome, uint32_t* counters, KvActionHandle* handle) {
  // Unlike the other filters, this one refuses a null mail, outcome or handle with an error of its
  // own before anything is read. counters is passed on unchecked.
  if (mail == nullptr || outcome == nullptr || handle == nullptr) return KV_FILTER_ERR_GRAYMAIL_ARGS;
  if (mail->IsResendMsg()) return 0;
  return m_handler.PostsiftItem(mail, m_filterKey, m_ruleKey, outcome, counters, handle);
}

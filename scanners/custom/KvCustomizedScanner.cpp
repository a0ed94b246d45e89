// KvCustomizedScanner.cpp - loading the customized rules and templates from
// notes.ini and running them on a mail.
//
// Loading reads every value at the moment of the call: the switch, the
// rules 1..count (incomplete ones are logged and left out, so the others
// keep their notes.ini order), the templates 1..count (template n at index
// n - 1, with "\r" and "\n" resolved and the ADMIN text put into the body)
// and the forward settings (a variable that is missing leaves the value of
// the previous load).
//
// A scan takes the rules in order; a rule that holds runs its actions, its
// terminating action first, and the first terminating action ends the scan
// whatever its own answer. A terminating action that failed does not report
// what it would have done: the outcome is kOutcomeActionFailed, the mail
// stays held where it was, and the log shows catalogue 70027.
#include "KvCustomizedScanner.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "CustomizedRuleLog.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "notes/console.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

namespace {

// Catalogue numbers of the scanner's texts.
constexpr int kMsgScannerName = 70039;
constexpr int kMsgRuleName = 70045;
constexpr int kMsgDetectionName = 70028;
constexpr int kMsgBlocked = 70023;
constexpr int kMsgQuarantined = 70024;
constexpr int kMsgForwarded = 70025;
constexpr int kMsgNoAction = 70027;
constexpr int kMsgDeleteFailed = 48004;

constexpr const char* kProductVersion = "5.6.1.4751";
constexpr const char* kAdminToken = "ADMIN_FILTER_INFORMATION";
constexpr size_t kAdminTokenLength = 24;
// notes.ini texts are read with at most this many bytes.
constexpr WORD kIniTextSize = 1024;
// A filled subject or body holds at most 4095 bytes.
constexpr size_t kFilledTextSize = 4096;

const char* Catalogue(int number) { return KvI18NMessage::GetMessage(number); }

// A notes.ini count, within 0..kMaxNotesIniCount.
int32_t ReadCount(const char* name) {
  long value = OSGetEnvironmentLong(name);
  if (value > KvCustomizedScanner::kMaxNotesIniCount) {
    KVLOG(kCustomizedRuleLogLevel, "%s=%ld: only the first %d are read", name, value,
          KvCustomizedScanner::kMaxNotesIniCount);
    return KvCustomizedScanner::kMaxNotesIniCount;
  }
  return value < 0 ? 0 : static_cast<int32_t>(value);
}

// The numbered variable "<prefix><n>"; empty when it is not set.
std::string ReadNumbered(const char* prefix, int n) {
  char name[128];
  snprintf(name, sizeof name, "%s%d", prefix, n);
  char text[kIniTextSize] = {0};
  OSGetEnvironmentString(name, text, sizeof text);
  return text;
}

}  // namespace

KvCustomizedScanner::KvCustomizedScanner()
    : m_enabled(false), m_ruleCount(0), m_templateCount(0), m_outcome(0), m_matchedRule(-1) {
  _initMembers(Catalogue(kMsgScannerName));
  _initNotificationToken();
  for (const char* token : {"SERVER", "RULENAME", "RULENUMBER", "PRODUCTVERSION", "ACTION"}) {
    m_notifyTokens.AddOneToken(token);
  }
}

KvCustomizedScanner::~KvCustomizedScanner() = default;

// ---- loading ----

std::string KvCustomizedScanner::ReplaceControlChar(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'r' || next == 'R') {
        out += '\r';
        ++i;
        continue;
      }
      if (next == 'n' || next == 'N') {
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string KvCustomizedScanner::ReplaceAdminToken(const std::string& body, const std::string& adminText) {
  std::string out;
  size_t i = 0;
  while (i < body.size()) {
    if (body[i] == '%' && body.compare(i + 1, kAdminTokenLength, kAdminToken) == 0) {
      out += adminText;
      // The name and the character after it, normally the closing "%"; a
      // name at the very end of the body has none.
      i = std::min(body.size(), i + 1 + kAdminTokenLength + 1);
      continue;
    }
    out += body[i++];
  }
  return out;
}

std::string KvCustomizedScanner::Parenthesize(const std::string& reason) {
  std::string out = reason;
  if (out.size() > 1 && out.back() != ')') out += ')';
  if (!out.empty() && out.front() != '(') out.insert(out.begin(), '(');
  return out;
}

int KvCustomizedScanner::LoadSettings(KvRegKey* localSettings, KvRegKey* /*ruleKey*/, KvRegKey* /*filterKey*/) {
  _loadServerSetting(localSettings);
  LoadNotesIniSettings();
  return 0;
}

void KvCustomizedScanner::LoadNotesIniSettings() {
  m_rules.clear();
  m_templates.clear();
  m_ruleCount = 0;
  m_templateCount = 0;
  m_enabled = OSGetEnvironmentLong("Enable_ZRKQ_Customize_Action") == 1;
  if (!m_enabled) return;
  LoadRules();
  LoadTemplates();
  LoadForwardSettings();
}

void KvCustomizedScanner::LoadRules() {
  m_ruleCount = ReadCount("Customized_ZRKQ_Rule_Number");
  for (int n = 1; n <= m_ruleCount; ++n) {
    std::string text = ReadNumbered("Customized_ZRKQ_RULE", n);
    std::unique_ptr<CCustomizedRule> rule(new CCustomizedRule(text.c_str()));
    if (rule->Parse()) {
      m_rules.push_back(std::move(rule));
    } else {
      KVLOG(kCustomizedRuleLogLevel, "syntax error at <<%s>>", text.c_str());
    }
  }
}

void KvCustomizedScanner::LoadTemplates() {
  m_templateCount = ReadCount("Customized_ZRKQ_Notification_Number");
  for (int n = 1; n <= m_templateCount; ++n) {
    CNotificationTemplate entry;
    entry.subject = ReplaceControlChar(ReadNumbered("Customized_ZRKQ_Notification_Subject", n));
    std::string body = ReplaceControlChar(ReadNumbered("Customized_ZRKQ_Notification_BODY", n));
    entry.body = ReplaceAdminToken(body, ReadNumbered("Customized_ZRKQ_Notification_ADMIN", n));
    entry.recipients = ReadNumbered("Customized_ZRKQ_Notification_TO", n);
    m_templates.push_back(entry);
  }
}

void KvCustomizedScanner::LoadForwardSettings() {
  struct Setting {
    const char* name;
    std::string* value;
  };
  const Setting settings[] = {{"Customized_ZRKQ_Forward_Address", &m_forwardAddress},
                              {"Customized_ZRKQ_Approved_Reason", &m_approvedReason},
                              {"Customized_ZRKQ_Rejected_Reason", &m_rejectedReason}};
  for (const Setting& setting : settings) {
    char text[kIniTextSize] = {0};
    if (OSGetEnvironmentString(setting.name, text, sizeof text)) *setting.value = text;
  }
  m_approvedReason = Parenthesize(m_approvedReason);
  m_rejectedReason = Parenthesize(m_rejectedReason);
}

// ---- scanning ----

int KvCustomizedScanner::PostsiftItem(KvMailMessage* mail, KvRegKey* /*filterKey*/, KvRegKey* /*ruleKey*/,
                                      uint16_t* outcome, uint32_t* /*statistics*/, KvActionHandle* handle) {
  if (int error = _beginPostsift(mail, handle, outcome,
                                 {kErrInvalidParameter, kErrInvalidParameter, kCustomizedRuleLogLevel}))
    return error;
  _initScanMembers(handle);
  _initTokens(mail, Catalogue(kMsgScannerName));
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);
  m_outcome = kOutcomePassed;
  m_matchedRule = -1;
  RunRules(this, mail, handle);
  *outcome = static_cast<uint16_t>(m_outcome);
  return 0;
}

bool KvCustomizedScanner::RunRules(KvCustomizedScanner* scanner, KvMailMessage* mail, KvActionHandle* handle) {
  for (size_t i = 0; i < m_rules.size(); ++i) {
    if (!m_rules[i]->Execute(mail, handle)) continue;
    m_matchedRule = static_cast<int32_t>(i);
    if (m_rules[i]->DoAction(scanner, mail)) return true;
  }
  return false;
}

// ---- actions ----

void KvCustomizedScanner::SetFinalAction(int actionId) {
  m_notifyTokens.SetItem("FINAL_ACTION", Catalogue(actionId), 0);
}

void KvCustomizedScanner::FinishTerminatingAction(bool succeeded, int actionId, uint16_t outcome) {
  int logged = succeeded ? actionId : kMsgNoAction;
  m_outcome = succeeded ? outcome : kOutcomeActionFailed;
  SetFinalAction(logged);
  m_scannerLog.AddLog(Catalogue(kMsgDetectionName), Catalogue(kMsgRuleName), logged, 'N', nullptr, 'N');
  int unwritten = m_scannerLog.WriteToDB(KvActionHandle::kRealTimeMail);
  if (unwritten != 0) KVLOG(kCustomizedRuleLogLevel, "%d detection-log documents not written", unwritten);
}

bool KvCustomizedScanner::DoBlockAction(KvMailMessage* mail) {
  SetFinalAction(kMsgBlocked);
  STATUS status = NSFNoteDelete(mail->GetDBhandle(), mail->GetNoteID(), 0);
  if (status != NOERROR) {
    KVLOG(kCustomizedRuleLogLevel, "block: note %x not deleted: %s", static_cast<unsigned>(mail->GetNoteID()),
          KvCommonUtil::GetAPIError(status).c_str());
    KvCommonUtil::PrintAPIError(kMsgDeleteFailed);
  }
  FinishTerminatingAction(status == NOERROR, kMsgBlocked, kOutcomeBlocked);
  return status == NOERROR;
}

bool KvCustomizedScanner::DoQuarantineAction(KvMailMessage* mail) {
  SetFinalAction(kMsgQuarantined);
  KvActionHandle::QuarantineLogInfoItem record;
  memset(&record, 0, sizeof record);
  snprintf(record.blockType, sizeof record.blockType, "CT");
  int status = m_pActionHandle != nullptr ? m_pActionHandle->QuarantineMail(mail, &record, 1) : KV_ACT_ERR_NO_MAIL;
  if (status == 0) {
    m_scannerLog.SetQID(record.noteId);
  } else {
    KVLOG(kCustomizedRuleLogLevel, "quarantine failed: %d", status);
  }
  FinishTerminatingAction(status == 0, kMsgQuarantined, kOutcomeQuarantined);
  return status == 0;
}

bool KvCustomizedScanner::DoForwardAction(KvMailMessage* mail) {
  SetFinalAction(kMsgForwarded);
  KvActionHandle approval;
  int status = approval.RedirectMailImpl(mail, m_forwardAddress.c_str(), m_approvedReason.c_str(),
                                         m_rejectedReason.c_str(), nullptr);
  if (status != 0) KVLOG(kCustomizedRuleLogLevel, "forward for approval failed: %d", status);
  FinishTerminatingAction(status == 0, kMsgForwarded, kOutcomeBlocked);
  return status == 0;
}

bool KvCustomizedScanner::DoNotificationAction(int templateIndex, KvMailMessage* /*mail*/) {
  CNotificationTemplate entry;
  if (templateIndex >= 0 && static_cast<size_t>(templateIndex) < m_templates.size()) {
    entry = m_templates[templateIndex];
  }
  char server[MAXUSERNAME + 1] = {0};
  SECKFMGetUserName(server);
  char ruleNumber[16];
  snprintf(ruleNumber, sizeof ruleNumber, "%d", m_matchedRule + 1);
  m_notifyTokens.SetItem("SERVER", server, 0);
  m_notifyTokens.SetItem("PRODUCTVERSION", kProductVersion, 0);
  m_notifyTokens.SetItem("RULENAME", Catalogue(kMsgRuleName), 0);
  m_notifyTokens.SetItem("RULENUMBER", ruleNumber, 0);
  m_notifyTokens.SetItem("MATCHING_FILTER", Catalogue(kMsgRuleName), 0);

  char subject[kFilledTextSize] = {0};
  char body[kFilledTextSize] = {0};
  m_notifyTokens.TokenReplaceEx(entry.subject.c_str(), subject, sizeof subject, 0);
  m_notifyTokens.TokenReplaceEx(entry.body.c_str(), body, sizeof body, 0);

  KvNotification queue;
  queue.Add(entry.recipients.c_str(), body, server, subject, 0, 0);
  queue.AddToList(1);
  int status = queue.SendMail(KvNotification::kAdmin);
  if (status != 0) KVLOG(kCustomizedRuleLogLevel, "notification %d not sent: %d", templateIndex + 1, status);
  return true;
}

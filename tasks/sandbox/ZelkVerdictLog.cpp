// ZELKActionHandler: the detection-log documents of a rule's condemned
// files, the console line, and the notifications the rule asks for
// (administrator, internal or external sender and recipients, the owner of
// the origin database), filled with tokens. SendNotificationByMail also
// serves the server-state notification of the task.
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>

#include "KvActionHandle.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvDetectionConsole.h"
#include "KvI18NMessage.h"
#include "KvMailAddress.h"
#include "KvMailMessage.h"
#include "KvMemNAB.h"
#include "KvText.h"
#include "ZelkActionHandler.h"
#include "notes/acl.h"
#include "notes/addin.h"
#include "notes/console.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

// Reports what was done about condemned files, as log records and as mail. GenerateZELKLog writes
// a record for each entry of m_logItems that has a valid rule. SendNotification with a rule index
// turns the same entries into a token table and passes it to its overload, which chooses the
// recipients from the rule's action bits; SendNotificationByMail then fills the texts through
// TokenReplace and sends them. m_logItems and m_rules must therefore be filled before either is
// called.
const int kMsgFilterName = 70057;
const int kMsgProgram = 20101;
const int kMsgConsoleMail = 20500;
const int kMsgConsoleDbEvent = 20501;
const int kMsgConsoleDbScan = 20502;
const int kMsgRiskUnanalysed = 90205;
const int kMsgRiskLow = 90204;
const int kMsgRiskMedium = 90203;
const int kMsgRiskHigh = 90202;
const int kMsgNotifyPass = 70020;
const int kMsgNotifyBlock = 70023;
const int kMsgNotifyDelete = 70062;
const int kMsgNotifyQuarantine = 70024;
// Bit in the KvDNCheck flags that makes an address count as internal, for senders and recipients
// alike.
const uint32_t kLocalDomain = 0x10;

void Copy(char* out, size_t size, const std::string& text) { kv_strncpy(out, text.c_str(), size, (size_t)-1); }

std::string ServerName() {
  char name[MAXUSERNAME + 1] = {0};
  SECKFMGetUserName(name);
  return name;
}

// The comma goes in only once text holds something, so leading empty entries leave no trace.
std::string Joined(const KvTextList& list) {
  std::string text;
  for (const std::string& entry : list.GetEntries()) {
    if (!text.empty()) text += ",";
    text += entry;
  }
  return text;
}

std::string NotifyActionText(int action) {
  switch (action) {
    case ZELKActionHandler::kQuarantine:
      return CatalogueText(kMsgNotifyQuarantine);
    case ZELKActionHandler::kDelete:
      return CatalogueText(kMsgNotifyDelete);
    case ZELKActionHandler::kBlock:
      return CatalogueText(kMsgNotifyBlock);
    default:
      return CatalogueText(kMsgNotifyPass);
  }
}

}  // namespace

// m_errorReprocess outranks the level of the item. Any level other than 1 or 2 reads as high.
std::string ZELKActionHandler::RiskLevelText(const LOG_ITEM& item) const {
  if (m_errorReprocess) return CatalogueText(kMsgRiskUnanalysed);
  if (item.riskLevel == 1) return CatalogueText(kMsgRiskLow);
  if (item.riskLevel == 2) return CatalogueText(kMsgRiskMedium);
  return CatalogueText(kMsgRiskHigh);
}

// One record object serves all items: mail fields are filled once, and the loop overwrites the
// fields of each item, so a new per-item field must be set on every pass. A failed write is logged
// and the next item follows; the result is 0 either way.
int ZELKActionHandler::GenerateZELKLog(KvMailMessage* mail) {
  KvActionHandle handle;
  handle.SetTaskType(static_cast<KvActionHandle::TaskType>(m_scanType + 1));
  std::unique_ptr<KvActionHandle::VirusLogInfoItem> record(new KvActionHandle::VirusLogInfoItem());
  Copy(record->event, sizeof record->event, CatalogueText(kMsgFilterName).substr(0, 254));
  record->unid = NoteUnid(m_document->Handle());
  if (m_scanType == 0) {
    char sender[1024] = {0};
    mail->GetSender(sender, sizeof sender);
    Copy(record->user, sizeof record->user, sender);
  } else {
    // For scans other than mail, the origin database takes the sender's place and sourceNoteId
    // gives the document.
    Copy(record->user, sizeof record->user, m_originDb);
    record->sourceNoteId = m_originNoteId;
  }
  KvText subject;
  std::string subjectText;
  if (mail->GetSubject(&subject) == 0) subject.GetValue(&subjectText);
  Copy(record->subject, 255, subjectText);
  Copy(record->program, sizeof record->program, CatalogueText(kMsgProgram));
  Copy(record->recipients, sizeof record->recipients, GetMailRcpt(mail));
  Copy(record->policyName, 255, m_policyName);
  for (const LOG_ITEM& item : m_logItems) {
    // ruleIndex is used as a subscript next, so an item without a valid rule is left out of the
    // log.
    if (item.ruleIndex < 0 || item.ruleIndex >= static_cast<int>(m_rules.size())) continue;
    const KvZELKHelper::RULE_CFG& cfg = m_rules[item.ruleIndex].ruleCfg;
    record->ruleNumber = strtod(cfg.rulePriority.c_str(), nullptr);
    Copy(record->ruleDescription, sizeof record->ruleDescription, cfg.ruleName);
    Copy(record->fileName, 255, item.fileName);
    std::string detection = GetVirusName(item.fileName, item.size, item.ruleIndex);
    Copy(record->detectionName, 255, detection);
    Copy(record->actionText, sizeof record->actionText, item.actionText);
    Copy(record->actualAction, sizeof record->actualAction, item.actionCode);
    Copy(record->quarantineId, sizeof record->quarantineId, m_quarantineId);
    Copy(record->riskLevel, 254, RiskLevelText(item));
    int written = handle.WriteToVirusLog(record.get());
    if (written != 0) KVLOG(0, "ZELKActionHandler::GenerateZELKLog: writing the detection log failed (%d)", written);
    if (m_consoleLog) {
      int message = m_scanType == 0 ? kMsgConsoleMail : m_scanType == 1 ? kMsgConsoleDbEvent : kMsgConsoleDbScan;
      KvDetectionConsole::Show(message, detection, item.actionText,
                               m_scanType == 0 ? KvDetectionConsole::MailName(mail->GetNotehandle()) : "");
    }
  }
  return 0;
}

// ruleIndex selects the subjects, bodies and action bits, while the filter information is built
// from all log items, each with the messages of its own rule.
int ZELKActionHandler::SendNotification(KvMailMessage* mail, int ruleIndex) {
  if (m_logItems.empty() || ruleIndex < 0 || ruleIndex >= static_cast<int>(m_rules.size())) return 0;
  const KvZELKHelper::SCAN_INFO& rule = m_rules[ruleIndex];
  // The loop below fills entries by position (1, 4, 5, 6 and 9 to 12), so the order here must not
  // change without it. The null token ends the table for TokenReplace.
  TOKEN_ENTRY tokens[] = {{"%SERVER%", ServerName()},
                          {"%FILE%", ""},
                          {"%MATCHING_FILTER%", CatalogueText(kMsgFilterName)},
                          {"%SCAN_TIME%", GetCurrentTime()},
                          {"%FINAL_ACTION%", ""},
                          {"%ACTION%", ""},
                          {"%DETECTION%", ""},
                          {"%RULENAME%", rule.ruleCfg.ruleName},
                          {"%RULENUMBER%", rule.ruleCfg.rulePriority},
                          {"%ADMIN_FILTER_INFORMATION%", ""},
                          {"%INTERNAL_FILTER_INFORMATION%", ""},
                          {"%EXTERNAL_FILTER_INFORMATION%", ""},
                          {"%OWNER_FILTER_INFORMATION%", ""},
                          {nullptr, ""}};
  for (const LOG_ITEM& item : m_logItems) {
    // Entries 1, 4, 5 and 6 hold one item at a time and keep the last item's values after the
    // loop. A body that uses %FILE% directly therefore shows the last file, while the filter
    // information gathers a line per item up to its size limit.
    tokens[1].value = item.fileName;
    tokens[6].value = GetVirusName(item.fileName, item.size, item.ruleIndex);
    tokens[4].value = NotifyActionText(item.action);
    tokens[5].value = tokens[4].value;
    const KvZELKHelper::RULE_CFG& cfg = m_rules[item.ruleIndex].ruleCfg;
    AppendFilterInformation(&tokens[9].value, TokenReplace(cfg.zelkAdminMessage, tokens));
    AppendFilterInformation(&tokens[10].value, TokenReplace(cfg.zelkInternalMessage, tokens));
    AppendFilterInformation(&tokens[11].value, TokenReplace(cfg.zelkExternalMessage, tokens));
    AppendFilterInformation(&tokens[12].value, TokenReplace(cfg.zelkOwnerMessage, tokens));
  }
  return SendNotification(mail, rule, tokens);
}

// Each of these bits of zelkAction switches one notification: 16 administrator, 32 internal
// sender, 128 external sender, 64 internal recipients, 256 external recipients, 512 database
// owner. Bit 4 keeps the mail itself from being passed along with the recipients' notice. "80" is
// 64 + 16, so the administrator and the internal recipients are told. An empty or non-numeric
// value gives 0 and sends nothing.
int ZELKActionHandler::SendNotification(KvMailMessage* mail, const KvZELKHelper::SCAN_INFO& rule,
                                        const TOKEN_ENTRY* tokens) {
  const KvZELKHelper::RULE_CFG& cfg = rule.ruleCfg;
  long code = strtol(cfg.zelkAction.c_str(), nullptr, 10);
  std::string server = ServerName();
  if (code & 16) SendNotificationByMail(cfg.adminSubject, server, m_adminAddress, cfg.adminBody, tokens, nullptr);
  char senderText[1024] = {0};
  if (mail->GetSender(senderText, sizeof senderText) != 0) senderText[0] = 0;
  // The From value is the sender's to write: what an address list would
  // split must not add recipients.
  std::string sender = KvMailAddress::SingleRecipient(senderText, mail->GetFromField());
  if (senderText[0] && sender.empty())
    KVLOG(1, "ZELKActionHandler::SendNotification: the sender %s is no single recipient", senderText);
  // An empty sender is classified too, but SendNotificationByMail returns at once when it has no
  // recipient, so no sender notice goes out.
  bool internal = IsInternalSender(sender);
  if ((code & 32) && internal)
    SendNotificationByMail(cfg.internalSubject, server, sender, cfg.internalBody, tokens, nullptr);
  if ((code & 128) && !internal)
    SendNotificationByMail(cfg.externalSubject, server, sender, cfg.externalBody, tokens, nullptr);
  if (code & (64 | 256)) {
    std::string internalList, externalList;
    GroupByRecipients(mail, &internalList, &externalList);
    KvMailMessage* carried = (code & 4) ? nullptr : mail;
    if ((code & 64) && !internalList.empty())
      SendNotificationByMail(cfg.internalSubject, server, internalList, cfg.internalBody, tokens, carried);
    if ((code & 256) && !externalList.empty())
      SendNotificationByMail(cfg.externalSubject, server, externalList, cfg.externalBody, tokens, carried);
  }
  if (code & 512) {
    CNotesDatabase origin(m_originDb.c_str());
    // The other notifications have been handled by now, so an origin that cannot be opened drops
    // only the owner's.
    if (origin.Handle() == NULLHANDLE) return 0;
    CNotesDocument document(origin.Handle(), m_originNoteId);
    if (!document.IsOpen()) return 0;
    KvMailMessage originMail;
    originMail.Initialize(document.Handle());
    std::string owner = GetDBOwner(origin.Handle());
    bool managers = owner.empty();
    if (managers) {
      char buffer[1024] = {0};
      KvActionHandle admins;
      admins.GetDatabaseAdmin(&originMail, buffer, sizeof buffer - 1);
      owner = buffer;
    }
    // Bit 1024 blocks only the addresses GetDatabaseAdmin supplied in place of a missing owner; an
    // owner found in the profile is still notified.
    if (!(managers && (code & 1024)))
      SendNotificationByMail(cfg.ownerSubject, server, owner, cfg.ownerBody, tokens, nullptr);
  }
  return 0;
}

// With a mail the text goes through KvNotification and the result is 0; without one the result is
// that of MailNotification. tokens may be null, which leaves subject and body as they are.
int ZELKActionHandler::SendNotificationByMail(const std::string& subject, const std::string& sender,
                                              const std::string& recipients, const std::string& body,
                                              const TOKEN_ENTRY* tokens, KvMailMessage* mail) {
  if (sender.empty() || recipients.empty()) return 0;
  std::string filledSubject = TokenReplace(subject, tokens);
  std::string filledBody = TokenReplace(body, tokens);
  if (mail != nullptr) {
    KvNotification notification;
    notification.Add(recipients.c_str(), filledBody.c_str(), sender.c_str(), filledSubject.c_str(), 2, 0);
    notification.SendRecp(mail, 1);
    notification.SendMail(2);
    return 0;
  }
  KvActionHandle handle;
  return handle.MailNotification(filledSubject.c_str(), sender.c_str(), recipients.c_str(), filledBody.c_str());
}

// Replaces one token after another in table order. The search runs over current while the result
// grows in out, so a value that contains its own token is not expanded again. For "a%FILE%b" with
// the value "x", the token is found at 1, "a" and "x" are written, from becomes 7, and the tail
// "b" completes "axb".
std::string ZELKActionHandler::TokenReplace(const std::string& text, const TOKEN_ENTRY* tokens) {
  if (text.empty() || tokens == nullptr) return text;
  std::string current = text;
  for (const TOKEN_ENTRY* entry = tokens; entry->token != nullptr; ++entry) {
    std::string token = entry->token;
    if (token.empty()) continue;
    std::string out;
    size_t from = 0;
    for (size_t at = current.find(token); at != std::string::npos; at = current.find(token, from)) {
      out.append(current, from, at - from);
      out += entry->value;
      from = at + token.size();
    }
    out.append(current, from, std::string::npos);
    current = out;
  }
  return current;
}

// Text that has reached kMaxFilterInformation takes no more lines; a line that crosses the limit
// is cut.
void ZELKActionHandler::AppendFilterInformation(std::string* text, const std::string& line) {
  if (text->size() >= kMaxFilterInformation) return;
  text->append(line).append("\r\n");
  if (text->size() <= kMaxFilterInformation) return;
  // The cut steps back over UTF-8 continuation bytes (10xxxxxx) so that no character is split. If
  // the byte at the limit is the third of a three-byte character, cut moves back two places to the
  // lead byte and the resize drops the whole character.
  size_t cut = kMaxFilterInformation;
  while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
  text->resize(cut);
}

std::string ZELKActionHandler::GetCurrentTime() {
  // Takes the date format that %c uses from the environment; the setting applies to the whole
  // process.
  setlocale(LC_TIME, "");
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char native[128] = {0};
  strftime(native, sizeof native, "%c", &local);
  char lmbcs[128] = {0};
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, static_cast<WORD>(strlen(native)), lmbcs,
                       sizeof lmbcs - 1);
  lmbcs[n < sizeof lmbcs ? n : sizeof lmbcs - 1] = 0;
  return lmbcs;
}

std::string ZELKActionHandler::GetDBOwner(DBHANDLE db) {
  NOTEHANDLE profile = NULLHANDLE;
  // 15 is the length of "CalendarProfile" and must follow any change of the name. A profile that
  // cannot be opened gives an empty string, upon which SendNotification turns to GetDatabaseAdmin.
  if (NSFProfileOpen(db, "CalendarProfile", 15, nullptr, 0, TRUE, &profile) != NOERROR) return std::string();
  char owner[1024] = {0};
  NSFItemGetText(profile, "Owner", owner, sizeof owner - 1);
  NSFNoteClose(profile);
  return owner;
}

std::string ZELKActionHandler::GetMailRcpt(KvMailMessage* mail) {
  KvTextList sendTo, copyTo;
  std::string text;
  if (mail->GetSendTo(&sendTo) == 0) text = Joined(sendTo);
  if (mail->GetCC(&copyTo) == 0 && copyTo.GetCount() > 0) text += "," + Joined(copyTo);
  return text;
}

// Each name is followed by a comma, so two names give "a,b,", and a group without names stays
// empty, which the caller takes as nothing to send.
void ZELKActionHandler::GroupByRecipients(KvMailMessage* mail, std::string* internal, std::string* external) {
  KvTextList recipients;
  if (mail->GetRecipients(&recipients) != 0) return;
  for (const std::string& name : recipients.GetEntries()) {
    uint32_t flags = 0;
    int result = KvDNCheck(name.c_str(), &flags);
    if (result != 0) KVLOG(3, "KvDNCheck failed errcode %d", result);
    std::string* list = (result != 0 || (flags & kLocalDomain) != 0) ? internal : external;
    *list += name + ",";
  }
}

// A failed check counts as internal, as in GroupByRecipients, so bit 32 and not 128 then decides
// about the sender's notice.
bool ZELKActionHandler::IsInternalSender(const std::string& address) {
  uint32_t flags = 0;
  int result = KvDNCheck(address.c_str(), &flags);
  if (result != 0) {
    KVLOG(3, "KvDNCheck failed errcode %d", result);
    return true;
  }
  return (flags & kLocalDomain) != 0;
}

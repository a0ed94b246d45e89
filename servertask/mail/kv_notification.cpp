// kv_notification.cpp - notifications of filter hits: queued per mail by
// KvActionHandle::Notification, merged by recipients, and sent as mails the
// router delivers (administrators, senders, owners) or inserted into the
// delivered mail (recipients, mode 1).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMIMEBody.h"
#include "KvMailAddress.h"
#include "KvMailMessage.h"
#include "KvMemNAB.h"
#include "KvRegKey.h"
#include "KvString.h"
#include "KvText.h"
#include "KvTokenManager.h"
#include "StringPool.h"
#include "kv_action_internal.h"
#include "notes/mailcalls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/stats.h"

using kvaction::DbGuard;
using kvaction::NoteGuard;

// Gathers notification texts during a scan and delivers them later. Notification picks the
// audiences from the policy and filter settings, and _AddNotification fills the templates and
// queues the result through Add. Administrator, sender and Sametime entries wait in pending lists
// until AddToList commits or discards them, while recipient entries go straight to the list that
// SendRecp empties. SendNotificationAll mails the committed lists and then clears everything. The
// mails are saved in the mail box MailBoxName picks from the shared m_boxs, so InitMailBoxsNumber
// has to run before sending for the count to matter.
uint32_t KvNotification::m_boxs = 0;

namespace {

// One less than the 4096-byte text buffers used below, which leaves room for the terminator.
constexpr size_t kTextLimit = 4095;
const char kNotificationItem[] = "$ZRNNotification";
// Passed in place of the name of a body setting. _AddNotification recognises it by its text and
// queues an entry that carries recipients but nothing to insert.
const char kDummyBody[] = "dummy_notification";

// The text must not be null and must be shorter than 64 KB, because the length is narrowed to a
// WORD.
WORD Len(const char* text) { return static_cast<WORD>(strlen(text)); }
// Null becomes an empty string, and a text of 5000 bytes keeps its first 4095.
std::string Cut(const char* text) {
  std::string value(text ? text : "");
  if (value.size() > kTextLimit) value.resize(kTextLimit);
  return value;
}
const char* Catalogue(int number) {
  const char* text = KvI18NMessage::GetMessage(number);
  return text ? text : "";
}

// Appends the pending entries into a committed list, merging by recipients.
void Merge(std::vector<KvNotification::NMail>* committed, std::vector<KvNotification::NMail>* pending) {
  // If the committed list holds A with one line and the pending one holds A with two lines and B
  // with one, the result is A with three lines and B with one. A merged entry keeps the subject
  // and sender of the committed one.
  for (KvNotification::NMail& entry : *pending) {
    bool merged = false;
    for (KvNotification::NMail& target : *committed) {
      // The recipient text is compared as it stands, so "a,b" and "b,a" remain two entries.
      if (target.recipients == entry.recipients) {
        target.lines.insert(target.lines.end(), entry.lines.begin(), entry.lines.end());
        merged = true;
        break;
      }
    }
    if (!merged) committed->push_back(entry);
  }
  // Emptied so that a second commit cannot add the same lines twice.
  pending->clear();
}

// A Message-ID of its own for a notification mail: the new note's UNID at
// the server's common name, so that the mail can be traced like any other.
std::string NotificationMessageId(NOTEHANDLE note) {
  ORIGINATORID oid;
  memset(&oid, 0, sizeof oid);
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char server[MAXUSERNAME + 1] = {0};
  OSGetEnvironmentString("ServerName", server, sizeof server - 1);
  std::string name = server;
  // "CN=Mail 01/O=Org" is reduced to "Mail 01" here and by the cut at the slash, and the loop
  // below turns it into "Mail-01". A name without CN= or a slash passes through whole.
  size_t cn = name.find("CN=");
  if (cn != std::string::npos) name = name.substr(cn + 3);
  name = name.substr(0, name.find('/'));
  // A space, an angle bracket or a second @ in the name would break the <left@right> form of the
  // ID.
  for (char& c : name)
    if (c == ' ' || c == '<' || c == '>' || c == '@') c = '-';
  char id[256];
  snprintf(id, sizeof id, "<%.8X%.8X%.8X%.8X.zrn@%s>", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
           oid.Note.Innards[0], name.empty() ? "localhost" : name.c_str());
  return id;
}

// Fills and saves one notification mail in the open mail box.
STATUS ComposeNotification(DBHANDLE mailBox, const std::string& subject, const std::string& sender,
                           const std::string& recipients, const std::string& body, bool withDomain, const char* sendTo,
                           const char* copyTo) {
  // Each required step runs only while status is NOERROR, so the first failure is the one returned
  // and the note is then never saved.
  NoteGuard note;
  if (NSFNoteCreate(mailBox, note.Out()) != NOERROR) return static_cast<STATUS>(KV_ACT_ERR_OPEN_NOTE);
  KvMailMessage mail;
  mail.Initialize(note.Get());
  NOTEHANDLE n = note.Get();
  STATUS status = mail.SetSubject(subject.c_str(), static_cast<int>(subject.size()));
  if (status == NOERROR) status = mail.SetSender(sender.c_str(), static_cast<int>(sender.size()));
  if (status == NOERROR && mail.SetRecipients(recipients.c_str(), static_cast<int>(recipients.size())) != 0)
    status = static_cast<STATUS>(KV_ACT_ERR_ITEM);
  // The recipients decide who gets the mail, and this value is what the reader sees as To. Null
  // shows the recipients themselves; an empty string is not null and is set as it is.
  const char* to = sendTo ? sendTo : recipients.c_str();
  if (status == NOERROR && mail.SetSendTo(to, Len(to)) != 0) status = static_cast<STATUS>(KV_ACT_ERR_ITEM);
  if (status == NOERROR && copyTo && copyTo[0] && mail.SetCC(copyTo, Len(copyTo)) != 0)
    status = static_cast<STATUS>(KV_ACT_ERR_ITEM);
  // A domain name that cannot be read is no error; the mail then goes out without FromDomain.
  if (status == NOERROR && withDomain) {
    char domain[MAXDOMAINNAME + 1] = {0};
    if (MailGetDomainName(domain) == NOERROR) status = NSFItemSetText(n, "FromDomain", domain, Len(domain));
  }
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  if (status == NOERROR) status = NSFItemSetTime(n, KV_MAIL_POSTEDDATE_ITEM, &now);
  if (status == NOERROR) {
    std::string messageId = NotificationMessageId(n);
    status = NSFItemSetText(n, "$MessageID", messageId.c_str(), static_cast<WORD>(messageId.size()));
  }
  // Body is created empty and InsertDisclaimer then puts the text at its top. No MIME parts are
  // passed, since the note was only just created here.
  if (status == NOERROR) status = NSFItemSetText(n, KV_MAIL_BODY_ITEM, "", 0);
  if (status == NOERROR &&
      mail.InsertDisclaimer(KV_INSERT_BODY_TOP, body.c_str(), static_cast<int>(body.size()), nullptr) != 0)
    status = static_cast<STATUS>(KV_ACT_ERR_ITEM);
  if (status == NOERROR) status = NSFItemSetText(n, KV_MAIL_MAILER_ITEM, KV_EM_APPLock_Value, KV_EM_APPLock_Value_LEN);
  // The marker is optional: a failure is logged and leaves status alone, so the mail is still
  // saved.
  if (status == NOERROR && NSFItemSetText(n, kNotificationItem, "1", 1) != NOERROR)
    KVLOG(2, "Fail to set item %s", kNotificationItem);
  if (status == NOERROR) status = NSFNoteUpdateExtended(n, 0);
  return status;
}

STATUS CountMailBoxes(void* context, const char*, const char* name, WORD valueType, void* value) {
  // StatTraverse calls this for the statistics it finds; other names are passed over. The context
  // must point to a uint32_t, which stays unchanged if the value is not a VT_LONG.
  if (strcmp(name, "MailBoxes") != 0) return NOERROR;
  if (valueType != VT_LONG) return static_cast<STATUS>(KV_ACT_ERR_NOTIFY & 0xFFFF);
  memcpy(context, value, sizeof(uint32_t));
  return NOERROR;
}

}  // namespace

const char* KvNotification::MailBoxName() {
  // A count of 0, meaning not yet known, is treated like a single mail box. With a count of 2 the
  // result is ZRN_MAIL1BOX, unless the compatibility setting is 1.
  return m_boxs < 2 || OSGetEnvironmentLong("Mail_Enable_Mailbox_Compatibility") == 1 ? ZRN_MAILBOX : ZRN_MAIL1BOX;
}

// Returns 0 in every case, also for a refused type, so callers cannot tell from the result whether
// an entry was queued.
int KvNotification::Add(const char* recipients, const char* text, const char* sender, const char* subject, int type,
                        int noText) {
  if (type < 0 || type > 3) {
    KVLOG(3, "KvNotification::Add() called with invalid parameter type= %d", type);
    return 0;
  }
  // Indexed by type: 0 administrators, 1 sender, 2 recipients, 3 Sametime. Type 2 has no pending
  // stage, because its entries belong to the mail in hand and go out with SendRecp.
  static const int kTarget[4] = {kPendingAdmin, kPendingSender, kRecipients, kPendingSametime};
  std::vector<NMail>& list = m_lists[kTarget[type]];
  // Stored recipients are cut too, so the comparison has to use the cut value or a long list would
  // never match its own entry.
  std::string who = Cut(recipients);
  for (NMail& entry : list) {
    if (entry.recipients == who) {
      // The entry keeps the sender and subject it was created with; a later hit for the same
      // recipients only adds its text.
      entry.lines.push_back(Cut(text));
      return 0;
    }
  }
  NMail entry;
  entry.recipients = who;
  entry.sender = Cut(sender);
  entry.subject = Cut(subject);
  entry.lines.push_back(noText ? "" : Cut(text));
  entry.noText = noText;
  list.push_back(entry);
  return 0;
}

// With 1 the pending entries are committed. Other values discard them, and 0 also drops the
// recipient entries, as needed when the mail's notifications are withdrawn altogether.
int KvNotification::AddToList(int commit) {
  if (commit == 1) {
    Merge(&m_lists[kAdmin], &m_lists[kPendingAdmin]);
    Merge(&m_lists[kSender], &m_lists[kPendingSender]);
    Merge(&m_lists[kSametime], &m_lists[kPendingSametime]);
    return 0;
  }
  m_lists[kPendingAdmin].clear();
  m_lists[kPendingSender].clear();
  m_lists[kPendingSametime].clear();
  if (commit == 0) m_lists[kRecipients].clear();
  return 0;
}

void KvNotification::CleanAll() {
  for (std::vector<NMail>& list : m_lists) list.clear();
}

// The list is left filled afterwards; SendNotificationAll clears it. An empty list returns 0
// before the mail box is opened.
int KvNotification::SendMail(int list) {
  if (list != kAdmin && list != kSender && list != kRecipients) return KvActionResult(KV_ACT_ERR_NOTIFY);
  if (m_lists[list].empty()) return 0;
  DbGuard mailBox;
  if (mailBox.Open(MailBoxName()) != NOERROR) return KvActionResult(KV_ACT_ERR_OPEN_DB);
  STATUS status = NOERROR;
  for (const NMail& entry : m_lists[list]) {
    std::string body;
    // A blank line separates the texts of several hits: "A" and "B" become "A", an empty line,
    // "B".
    for (size_t i = 0; i < entry.lines.size(); ++i) {
      if (i) body += "\r\n\r\n";
      body += entry.lines[i].substr(0, 4096);
    }
    // Mails to senders are the ones composed without FromDomain. The null arguments make the
    // recipients appear as To and leave out Cc.
    status = ComposeNotification(mailBox.Get(), entry.subject, entry.sender, entry.recipients, body, list != kSender,
                                 nullptr, nullptr);
    // The first failure ends the loop. Mails saved before it stay in the mail box, and the entries
    // after it are not tried.
    if (status != NOERROR) break;
  }
  if (status != NOERROR) {
    KVLOG(2, "Error ID is %d!", status);
    KvCommonUtil::PrintAPIError(status);
  }
  return KvActionResult(status);
}

int KvNotification::SendRecp(KvMailMessage* mail, int mode) {
  std::vector<NMail> entries;
  // Swapping first means that an early return cannot leave entries behind to be sent with the next
  // mail.
  entries.swap(m_lists[kRecipients]);  // emptied in every case
  if (entries.empty()) return 0;
  if (!mail) return KvActionResult(KV_ACT_ERR_NO_MAIL);
  DbGuard mailBox;
  if (mailBox.Open(MailBoxName()) != NOERROR) return KvActionResult(KV_ACT_ERR_OPEN_DB);
  STATUS status = NOERROR;
  if (mode == 1) {
    // Only the mail and one copy are available to carry texts, so more than two recipient groups
    // cannot be served.
    if (entries.size() > 2) return KvActionResult(KV_ACT_ERR_NOTIFY);
    KvMailMessage copy;
    // Declared after copy, so it is destroyed before it.
    NoteGuard copyGuard;
    // A single entry puts its text into the mail itself. With two, the mail is split so that each
    // group can read its own text: the first entry stays with the mail, the second goes to the
    // copy.
    if (entries.size() == 2) {
      if (mail->Split(&copy) != NOERROR) return KvActionResult(KV_ACT_ERR_OPEN_NOTE);
      *copyGuard.Out() = copy.GetNotehandle();
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      KvMailMessage* target = i == 0 ? mail : &copy;
      std::string text;
      // The texts are joined without a separator here, unlike in SendMail.
      for (const std::string& line : entries[i].lines) text += line;
      // A MIME mail takes the text into its parts.
      KvMIMEBodies parts;
      // Stays null for a mail that is not MIME or whose parts cannot be read, and the text is then
      // inserted without them.
      KvMIMEBodies* bodies = nullptr;
      if (target->IsRFC822Message() && target->GetMIMEBodies(&parts) == 0) bodies = &parts;
      // An entry without text inserts nothing but still narrows the recipients below, so its group
      // gets the mail unchanged.
      if (!entries[i].noText &&
          target->InsertDisclaimer(KV_INSERT_BODY_TOP, text.c_str(), static_cast<int>(text.size()), bodies) != 0)
        status = static_cast<STATUS>(KV_MAIL_ERR_INSERT & 0xFFFF);
      // Each note keeps just its own group, or everybody would receive both the mail and the copy.
      // With one entry the recipients are left as they are.
      if (entries.size() == 2)
        target->SetRecipients(entries[i].recipients.c_str(), static_cast<int>(entries[i].recipients.size()));
    }
    // The update below saves the copy; no such call is made here for the mail itself.
    if (entries.size() == 2) {
      NOTEHANDLE n = copy.GetNotehandle();
      NSFItemSetText(n, KV_MAIL_MAILER_ITEM, KV_EM_APPLock_Value, KV_EM_APPLock_Value_LEN);
      if (NSFItemSetText(n, kNotificationItem, "1", 1) != NOERROR) KVLOG(2, "Fail to set item %s", kNotificationItem);
      // The copy comes from the mail and may carry its hold and lock items, so they are removed
      // before saving. The results are ignored because the items may be absent.
      NSFItemDelete(n, KV_MESSAGE_HOLD_NAME, KV_MESSAGE_HOLD_NAME_LEN);
      NSFItemDelete(n, "Mailbox_AppLock", 15);
      // Saved even if an insertion failed above, since the second group has already been taken off
      // the mail and depends on this copy. An earlier insertion error is still returned when the
      // save succeeds.
      STATUS saved = NSFNoteUpdateExtended(n, 0);
      if (saved != NOERROR) status = saved;
    }
  } else {
    // In the other modes the notification is a mail of its own. It goes to the entry's recipients
    // but shows the To and Cc of the original mail.
    KvTextList sendToList, copyToList;
    KvString sendTo, copyTo;
    if (mail->GetSendTo(&sendToList) == 0) KvActionHandle::GetAllString(&sendToList, &sendTo, ',');
    if (mail->GetCC(&copyToList) == 0) KvActionHandle::GetAllString(&copyToList, &copyTo, ',');
    for (const NMail& entry : entries) {
      std::string body;
      for (const std::string& line : entry.lines) body += line;
      // An empty string stands in for a missing To list, because null would make
      // ComposeNotification show the entry's recipients instead.
      status = ComposeNotification(mailBox.Get(), entry.subject, entry.sender, entry.recipients, body, true,
                                   sendTo.data() ? sendTo.data() : "", copyTo.data() ? copyTo.data() : "");
      if (status != NOERROR) break;
    }
  }
  if (status != NOERROR) KVLOG(2, "Error Message is %s!", KvCommonUtil::GetAPIError(status).c_str());
  // Drops the two top bits, which are flags in a Notes status: 0x4123 is returned as 0x0123.
  return status == NOERROR ? 0 : (status & 0x3FFF);
}

// ---- the action handle's side ----

int KvActionHandle::InitMailBoxsNumber() {
  // The count is shared by all handles and looked up until it is found. While the statistic is
  // missing it stays 0, and the next call asks again.
  if (KvNotification::m_boxs == 0) {
    uint32_t boxes = 0;
    StatTraverse("Server", "MailBoxes", CountMailBoxes, &boxes);
    KvNotification::m_boxs = boxes;
  }
  return 0;
}

int KvActionHandle::Notification(KvTokenManager* tokens, KvMailMessage* mail, FilterType type) {
  // In QA mode the mail's subject is kept as a token, which _AddNotification later puts in front
  // of the notification's subject.
  if (OSGetEnvironmentLong("ZRNEnableQATest") && tokens && mail) {
    char subject[1024] = {0};
    NSFItemGetText(mail->GetNotehandle(), KV_MAIL_SUBJECT_ITEM, subject, sizeof(subject));
    tokens->SetItem("TEST_SUBJECT", subject, 0);
  }
  if (!m_rule) return KvActionResult(KV_REG_ERR_NO_SUBKEY);
  // Opened before anything is queued, because _AddNotification reads its subject and body
  // templates from this key.
  uint16_t status = m_rule->GetSubkey(PRK_NOTIFY_STR, &m_notifyKey);
  if (status != 0) return status;
  // Kept in a member: _AddNotification uses it as the sender, and MailNotification falls back on
  // it when there is no policy.
  GetPolicySetting(m_effectivePolicy, PRK_POLICY_NOTIFICATIONSENDER_STR, KV_REG_TEXT, m_notificationSender,
                   sizeof(m_notificationSender), "", 0);
  if (m_taskType != kManualScan) {
    GetPolicySetting(m_rule, PRK_RULE_NAME_STR, KV_REG_TEXT, m_ruleName, sizeof(m_ruleName), "", 0);
    GetPolicySetting(m_rule, PRK_RULE_PRIORITY_STR, KV_REG_NUMBER, &m_rulePriority, sizeof(m_rulePriority), nullptr, 0);
  }
  // Indexed by the FilterType value, so the order must follow that type. A new type needs an entry
  // here and a higher bound in the check below.
  static const char* const kPerType[8] = {PRK_POLICY_VIRUSMAILRECIPIENTS_STR,
                                          PRK_POLICY_SCRIPTMAILRECIPIENTS_STR,
                                          PRK_POLICY_CONTENTMAILRECIPIENTS_STR,
                                          PRK_POLICY_ATTACHMENTMAILRECIPIENTS_STR,
                                          PRK_POLICY_MESSAGEMAILRECIPIENTS_STR,
                                          PRK_POLICY_UNSCANNEDMAILRECIPIENTS_STR,
                                          "DLPMailRecipients",
                                          "ZQVMailRecipients"};
  int32_t separated = 0;
  GetPolicySetting(m_effectivePolicy, PRK_POLICY_SEPARATEDADMINENABLED_STR, KV_REG_NUMBER, &separated,
                   sizeof(separated), nullptr, 0);
  // The list for all mails serves when separate lists are switched off, and also for a type
  // outside 0 to 7.
  const char* adminList = separated && type >= 0 && type < 8 ? kPerType[type] : PRK_POLICY_ALLMAILRECIPIENTS_STR;
  std::vector<char> admins(4096);
  GetPolicySetting(m_effectivePolicy, adminList, KV_REG_TEXTLIST, admins.data(), 4096, "", ',');
  // Without configured administrators nothing is queued. Otherwise _AddNotification still checks
  // whether the filter enables the notification.
  if (admins[0]) {
    _AddNotification(PRK_FILTER_NOTIFY_ADMINNOTIFYENABLED_STR, PRK_NOTIFY_ADMINSUBJECT_STR, PRK_NOTIFY_ADMINBODY_STR,
                     admins.data(), tokens, 0);
    KVLOG(2, "add admin notification %s", admins.data());
  }
  if (m_taskType == kRealTimeMail && mail) {
    int32_t intSender = 0, extSender = 0, intRecp = 0, extRecp = 0;
    GetPolicySetting(m_filter, PRK_FILTER_NOTIFY_INTSENDERNOTIFYENABLED_STR, KV_REG_NUMBER, &intSender, 4, nullptr, 0);
    GetPolicySetting(m_filter, PRK_FILTER_NOTIFY_EXTSENDERNOTIFYENABLED_STR, KV_REG_NUMBER, &extSender, 4, nullptr, 0);
    GetPolicySetting(m_filter, PRK_FILTER_NOTIFY_INTRECIPIENTNOTIFYENABLED_STR, KV_REG_NUMBER, &intRecp, 4, nullptr, 0);
    GetPolicySetting(m_filter, PRK_FILTER_NOTIFY_EXTRECIPIENTNOTIFYENABLED_STR, KV_REG_NUMBER, &extRecp, 4, nullptr, 0);
    // A name whose check fails counts as internal, so it gets the internal wording.
    auto isInternal = [](const char* name) {
      uint32_t flags = 0;
      int rc = KvDNCheck(name, &flags);
      if (rc != 0) KVLOG(2, "KvDNCheck failed errcode %d", rc);
      return rc != 0 || (flags & 0x10) != 0;
    };
    // Either flag is enough to enter, as the side is known only after the address check. If only
    // external senders are enabled and this one is internal, _AddNotification finds the internal
    // flag off and queues nothing.
    if (intSender || extSender) {
      char from[4096] = {0};
      mail->GetSender(from, 4095);
      // The From value is the sender's to write: what an address list would
      // split must not add recipients.
      std::string single = KvMailAddress::SingleRecipient(from, mail->GetFromField());
      const char* sender = single.c_str();
      // A From value was present but did not yield one single address, so nothing is sent rather
      // than mailing to a list of the sender's making.
      if (from[0] && !sender[0]) {
        KVLOG(1, "no sender notification: the sender %s is no single recipient", from);
      } else if (isInternal(sender)) {
        _AddNotification(PRK_FILTER_NOTIFY_INTSENDERNOTIFYENABLED_STR, PRK_NOTIFY_INTERNALSUBJECT_STR,
                         PRK_NOTIFY_INTERNALBODY_STR, sender, tokens, 1);
        KVLOG(2, "add int sender notification %s", sender);
      } else {
        _AddNotification(PRK_FILTER_NOTIFY_EXTSENDERNOTIFYENABLED_STR, PRK_NOTIFY_EXTERNALSUBJECT_STR,
                         PRK_NOTIFY_EXTERNALBODY_STR, sender, tokens, 1);
        KVLOG(2, "add ext sender notification %s", sender);
      }
    }
    // Both groups are queued even if only one is enabled. With intRecp 1 and extRecp 0, the
    // external group gets an entry without text; that makes two entries, so SendRecp in mode 1
    // splits the mail and the external readers do not see the internal text.
    if (intRecp || extRecp) {
      KvTextList recipients;
      KvString internal, external;
      if (mail->GetRecipients(&recipients) == 0)
        for (WORD i = 0; i < recipients.GetCount(); ++i)
          (isInternal(recipients[i].c_str()) ? internal : external).cat(recipients[i].c_str(), ',');
      internal.done();
      external.done();
      if (internal.len() > 0) {
        _AddNotification(PRK_FILTER_NOTIFY_INTRECIPIENTNOTIFYENABLED_STR, PRK_NOTIFY_INTERNALSUBJECT_STR,
                         intRecp ? PRK_NOTIFY_INTERNALBODY_STR : kDummyBody, internal.data(), tokens, 2);
        KVLOG(2, "add int recipients notification %s", internal.data());
      }
      if (external.len() > 0) {
        _AddNotification(PRK_FILTER_NOTIFY_EXTRECIPIENTNOTIFYENABLED_STR, PRK_NOTIFY_EXTERNALSUBJECT_STR,
                         extRecp ? PRK_NOTIFY_EXTERNALBODY_STR : kDummyBody, external.data(), tokens, 2);
        KVLOG(2, "add ext recipients notification %s", external.data());
      }
    }
  }
  KVLOG(2, "Finished for notification");
  // Outside real-time mail the database owner is told instead of sender and recipients. The
  // managers are the fallback when no owner is found.
  if (m_taskType != kRealTimeMail && mail) {
    int32_t ownerEnabled = 0;
    GetPolicySetting(m_filter, PRK_FILTER_NOTIFY_OWNERNOTIFYENABLED_STR, KV_REG_NUMBER, &ownerEnabled, 4, nullptr, 0);
    if (ownerEnabled == 1) {
      char owner[4096] = {0};
      GetMailDatabaseOwner(mail, owner, sizeof(owner));
      if (owner[0]) {
        _AddNotification(PRK_FILTER_NOTIFY_OWNERNOTIFYENABLED_STR, PRK_NOTIFY_OWNERSUBJECT_STR,
                         PRK_NOTIFY_OWNERBODY_STR, owner, tokens, 1);
        KVLOG(2, "add DB onwer notification %s", owner);
      } else {
        char managers[4096] = {0};
        GetDatabaseAdmin(mail, managers, sizeof(managers));
        if (managers[0]) {
          // This setting is a "disabled" flag, which _AddNotification turns round. Managers are
          // therefore told only if owner notification is on and this flag is not 1.
          _AddNotification(PRK_FILTER_NOTIFY_MANAGERNOTIFICATIONDISABLED_STR, PRK_NOTIFY_OWNERSUBJECT_STR,
                           PRK_NOTIFY_OWNERBODY_STR, managers, tokens, 1);
          KVLOG(2, "add DB Manager notification %s", managers);
        }
      }
    }
  }
  return 0;
}

int KvActionHandle::_AddNotification(const char* enableName, const char* subjectName, const char* bodyName,
                                     const char* recipients, KvTokenManager* tokens, int type) {
  int32_t enabled = 0;
  if (GetPolicySetting(m_filter, enableName, KV_REG_NUMBER, &enabled, sizeof(enabled), nullptr, 0) != 0)
    KVLOG(3, "can't get enable key value");
  // The flag has the opposite sense to the others: 1 suppresses the notification and 0 lets it
  // through.
  if (strcmp(enableName, PRK_FILTER_NOTIFY_MANAGERNOTIFICATIONDISABLED_STR) == 0) enabled = enabled != 1;
  bool noText = strcmp(bodyName, kDummyBody) == 0;
  // The dummy body gets past a disabled flag on purpose, since its entry is needed to separate the
  // recipient groups.
  if (!noText && !enabled) {
    KVLOG(3, "notification is not enabled!");
    return 0;
  }
  std::vector<char> subject(4096), body(4096), filled(4096);
  GetPolicySetting(m_notifyKey, subjectName, KV_REG_TEXT, subject.data(), 4096, Catalogue(80002), 0);
  char server[MAXUSERNAME + 1];
  kvaction::ServerName(server, sizeof(server));
  if (tokens) {
    // The tokens this handle fills exist in every scanner's manager, or a
    // template naming them would keep its placeholders.
    for (const char* token : {"SERVER", "RULENAME", "RULENUMBER", "PRODUCTVERSION"}) tokens->AddOneToken(token);
    tokens->SetItem("SERVER", server, 0);
    if (m_taskType != kManualScan) {
      tokens->SetItem("RULENAME", m_ruleName, 0);
      tokens->SetItem("RULENUMBER", std::to_string(m_rulePriority).c_str(), 0);
    }
    tokens->SetItem("PRODUCTVERSION", "", 0);
    // Tokens are replaced in the administrator subject only; the other subjects are used as
    // configured. Bodies are filled for all kinds further down.
    if (strcmp(subjectName, PRK_NOTIFY_ADMINSUBJECT_STR) == 0) {
      filled[0] = '\0';
      tokens->TokenReplaceEx(subject.data(), filled.data(), 4095, 0);
      // All three vectors hold 4096 bytes, so the copy keeps the size that later calls write into.
      subject = filled;
    }
  }
  if (OSGetEnvironmentLong("ZRNEnableQATest") && tokens) {
    // A separate buffer is needed because snprintf must not read from the buffer it writes to. The
    // mail's subject is cut or padded to 20 characters, so the notification's own subject starts
    // in the same column each time.
    char line[4096];
    snprintf(line, sizeof(line), "%-20.20s %s", tokens->GetItemValue("TEST_SUBJECT"), subject.data());
    snprintf(subject.data(), 4096, "%s", line);
  }
  if (!noText) {
    GetPolicySetting(m_notifyKey, bodyName, KV_REG_TEXT, body.data(), 4096, Catalogue(80002), 0);
    if (tokens) {
      // The buffer may still hold the subject from above, so it is reset before it is used again.
      filled[0] = '\0';
      tokens->TokenReplaceEx(body.data(), filled.data(), 4095, 0);
      body = filled;
    }
  } else {
    body[0] = '\0';
  }
  // Without a configured sender the notification comes from the server's name.
  const char* sender = m_notificationSender[0] ? m_notificationSender : server;
  m_notifications.Add(recipients, body.data(), sender, subject.data(), type, noText ? 1 : 0);
  KVLOG(2, "add notification sender %s recipients %s subject %s type %d", sender, recipients, subject.data(), type);
  return 0;
}

// Without bit 0x10 in the mask, nothing is committed or sent here and the entries stay queued.
// Otherwise the commit comes first, so administrator and sender entries are kept even if SendRecp
// fails.
int KvActionHandle::SendNotification(KvMailMessage* mail, int mode) {
  if (!(m_notificationMask & 0x10)) return 0;
  m_notifications.AddToList(1);
  return m_notifications.SendRecp(mail, mode);
}

void KvActionHandle::RemoveNotification() { m_notifications.AddToList(0); }

// Bit 0x100 lets the administrator mails out and bit 0x1 the sender mails. The lists are cleared
// whatever the outcome, so a failed mail is not tried again.
int KvActionHandle::SendNotificationAll() {
  int status = 0;
  if (m_notificationMask & 0x100) status = m_notifications.SendMail(KvNotification::kAdmin);
  if (m_notificationMask & 0x1) status = m_notifications.SendMail(KvNotification::kSender);
  m_notifications.CleanAll();
  return status;
}

// Sends one mail at once, past the queues, so neither the masks nor the enable flags apply.
int KvActionHandle::MailNotification(const char* subject, const char* sender, const char* recipients,
                                     const char* body) {
  DbGuard mailBox;
  if (mailBox.Open(KvNotification::MailBoxName()) != NOERROR) return KvActionResult(KV_ACT_ERR_OPEN_DB);
  std::string from = sender && sender[0] ? sender : "";
  // The order is the sender passed in, then the policy's setting, then the server name. Without a
  // policy, the sender stored by Notification is used.
  if (from.empty()) {
    if (m_effectivePolicy) {
      char configured[4096] = {0};
      GetPolicySetting(m_effectivePolicy, PRK_POLICY_NOTIFICATIONSENDER_STR, KV_REG_TEXT, configured,
                       sizeof(configured), "", 0);
      from = configured;
      if (from.empty()) {
        char server[MAXUSERNAME + 1];
        kvaction::ServerName(server, sizeof(server));
        from = server;
      }
    } else {
      from = m_notificationSender;
    }
  }
  // Subject and recipients are held to 4095 bytes, while the body goes in whole and may be null.
  // The recipients also appear as To.
  STATUS status =
      ComposeNotification(mailBox.Get(), Cut(subject), from, Cut(recipients), body ? body : "", true, nullptr, nullptr);
  if (status != NOERROR) KVLOG(2, "Error ID is %d!", status);
  return KvActionResult(status);
}

// kv_url_action.cpp - what the URL scanner does with a malicious URL: the
// subject stamp, the action, the detection-log record and the
// notifications (KvUrlScanner.h).
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvString.h"
#include "KvTaskGlobals.h"
#include "KvText.h"
#include "KvUrlScanner.h"
#include "StringPool.h"
#include "notes/nsfdb.h"

namespace {

// Message ids for KvI18NMessage::GetMessage. The first two fill the event and the name of the mail
// part; each of the others can end up in actionMessage, whose text goes to both the log record and
// the notifications.
constexpr int kMsgDisplayName = 70046;
constexpr int kMsgBody = 70041;
constexpr int kMsgPassed = 70020;
constexpr int kMsgBlocked = 70023;
constexpr int kMsgQuarantined = 70024;
constexpr int kMsgActionFailed = 70027;
constexpr int kMsgAttachmentDeleted = 70062;
constexpr int kMsgMailDeleted = 70063;

// The count passed is size - 1, which leaves room for the terminating NUL. The size must be at
// least 1, because 0 would wrap around to a huge count.
void Copy(char* field, size_t size, const std::string& text) { kv_strncpy(field, text.c_str(), size, size - 1); }

}  // namespace

// Fills what is known before the action is taken. DoURLAction adds the categories, the action
// texts and the quarantine id to the same record later.
void KvUrlScanner::FillLogRecord(KvMailMessage* mail, const URLScanResult& result, bool inAttachment, bool mime,
                                 const std::string& attachmentName, KvActionHandle::VirusLogInfoItem& record) {
  const bool database = m_taskType == KvActionHandle::kManualScan || m_taskType == KvActionHandle::kScheduledScan;
  Copy(record.event, sizeof record.event, KvI18NMessage::GetMessage(kMsgDisplayName));
  Copy(record.fileName, sizeof record.fileName,
       inAttachment ? attachmentName : std::string(KvI18NMessage::GetMessage(kMsgBody)));
  // Only the first malicious URL is logged, cut to at most 254 characters; with three in the
  // result, the other two do not appear in the record.
  if (!result.maliciousUrls.empty()) Copy(record.detectionName, 255, result.maliciousUrls.front());
  record.score = result.rating.score;
  record.unid = mail->GetNoteUNID();
  // A scan of a database has no sender to report, so the database path stands for both user and
  // recipients, and the note id tells which document it was.
  if (database) {
    char path[MAXPATH] = {0};
    NSFDbPathGet(mail->GetDBhandle(), path, nullptr);
    Copy(record.user, sizeof record.user, path);
    Copy(record.recipients, sizeof record.recipients, path);
    record.sourceNoteId = mail->GetNoteID();
  } else {
    char sender[512] = {0};
    mail->GetSender(sender, sizeof sender);
    Copy(record.user, sizeof record.user, sender);
    KvTextList sendTo;
    if (mail->GetSendTo(&sendTo) == 0) {
      KvString joined;
      KvActionHandle::GetAllString(&sendTo, &joined, ';');
      // The check keeps a null pointer out of the std::string that Copy takes.
      if (joined.data() != nullptr) Copy(record.recipients, 2048, joined.data());
    }
  }
  // A Notes attachment detection shows the subject only in the test mode.
  if (mime || !inAttachment || g_mEnableQATest) {
    KvText subject;
    std::string text;
    if (mail->GetSubject(&subject) == 0) subject.GetValue(&text);
    Copy(record.subject, 255, text);
  }
  // The condition groups as (mime && !IsSMTPFromNotes()) ? 1 : 0, so a detection with mime false
  // gives 0.
  record.mailDirection = mime && !mail->IsSMTPFromNotes() ? 1 : 0;
}

// Sets the tokens, takes the configured action, then expands the notification texts. goOn turns
// false when the whole mail was to be blocked or quarantined, even if that failed; deleting one
// attachment or passing the mail leaves it true, so the caller scans the remaining parts.
void KvUrlScanner::DoURLAction(bool inAttachment, bool mime, URLActionParas& parameters, uint16_t* outcome,
                               KvActionHandle::VirusLogInfoItem& record, bool* modified, int* entityRemoved,
                               bool* goOn) {
  KvMailMessage* mail = parameters.mail;
  KvActionHandle* handle = parameters.handle;
  m_notifyTokens.AddOneToken(lmbcsTKN_ACTION);
  m_notifyTokens.AddOneToken(lmbcsTKN_MAILPART);
  m_notifyTokens.AddOneToken(lmbcsTKN_URL);
  if (m_taskType != KvActionHandle::kRealTimeMail) {
    char path[MAXPATH] = {0};
    NSFDbPathGet(mail->GetDBhandle(), path, nullptr);
    m_notifyTokens.SetItem(lmbcsTKN_DATABASE, path, 0);
    m_notifyTokens.SetItemPointer(lmbcsTKN_OWNER_DETECTED, m_ownerText);
  }
  m_notifyTokens.SetItem(
      lmbcsTKN_MAILPART,
      inAttachment ? parameters.attachmentName.c_str() : KvI18NMessage::GetMessage(kMsgBody), 0);
  char engine[128] = {0};
  GetEngineVersion(engine, sizeof engine);
  m_notifyTokens.SetItem(lmbcsTKN_ENGINE_VER, engine, 0);
  m_notifyTokens.SetItem(lmbcsTKN_URL, parameters.url.c_str(), 0);

  record.kqca = 2;
  // One listed category is enough: {5, 91} gives 1, while {5} or an empty list keeps 2.
  for (int category : m_categories)
    if (category == 12 || category == 13 || category == 91 || category == 93) record.kqca = 1;
  // Exactly four slots are written: {12, 40} becomes 12, 40, 0, 0, and a fifth category is
  // dropped.
  for (size_t i = 0; i < 4; ++i) record.categoryIds[i] = i < m_categories.size() ? m_categories[i] : 0;

  int actionMessage = kMsgPassed;
  const char* actual = "HP";
  *goOn = true;
  switch (m_settings.action) {
    case kActionBlock:
      // A malicious URL in the body has no attachment to delete, so it falls through to blocking
      // the whole mail even with this setting on.
      if (inAttachment && m_settings.deleteAttachmentOnly) {
        *modified = true;
        // For MIME the replacement text is only queued: ScanRFC822Message adds it once the body is
        // written back, and drops it if that fails. A Notes attachment is replaced or deleted at
        // once.
        if (mime) {
          *entityRemoved = DeleteMimeEntity(parameters.entity);
          if (m_replaceRemovedAttachments) _queueReplacedTxtAttachment(parameters.attachmentName.c_str());
        } else if (parameters.attachment != nullptr) {
          if (m_replaceRemovedAttachments)
            _replaceAttachmentWithTxtFile(parameters.attachment, 0);
          else
            _deleteObject(*parameters.attachment);
        }
        KVLOG(2, "The attachment %s is deleted", parameters.attachmentName.c_str());
        // The outcome is only raised here, so a higher one from an earlier part is kept.
        if (*outcome < kOutcomeModified) *outcome = kOutcomeModified;
        actual = "HD";
        actionMessage = kMsgAttachmentDeleted;
        // The scan goes on, so the notification waits until its end or until a later part stops
        // the mail.
        m_notificationPending = 1;
        break;
      }
      *goOn = false;
      // A failure leaves actualAction empty, and HandleDetection then still writes the log record
      // but sends no notification.
      if (handle->BlockMail(mail) != 0) {
        KVLOG(0, "The mail could not be blocked: it stays held");
        *outcome = kOutcomeActionFailed;
        actual = "";
        actionMessage = kMsgActionFailed;
        break;
      }
      if (m_taskType == KvActionHandle::kRealTimeMail) {
        KVLOG(2, "The mail is blocked");
        actionMessage = kMsgBlocked;
      } else {
        KVLOG(2, "The mail is deleted");
        actionMessage = kMsgMailDeleted;
      }
      *outcome = kOutcomeBlocked;
      actual = "HB";
      break;
    case kActionQuarantine: {
      *goOn = false;
      KvActionHandle::QuarantineLogInfoItem quarantine;
      memset(&quarantine, 0, sizeof quarantine);
      kv_strncpy(quarantine.blockType, "UR", sizeof quarantine.blockType, 2);
      if (handle->QuarantineMail(mail, &quarantine, 1) != 0) {
        KVLOG(0, "The mail could not be quarantined: it stays held");
        *outcome = kOutcomeActionFailed;
        actual = "";
        actionMessage = kMsgActionFailed;
        break;
      }
      // The note id is read only after QuarantineMail has succeeded.
      Copy(record.quarantineId, sizeof record.quarantineId, quarantine.noteId);
      KVLOG(2, "The mail is quarantined");
      *outcome = kOutcomeQuarantined;
      actual = "HQ";
      actionMessage = kMsgQuarantined;
      break;
    }
    // Any action other than block or quarantine lands here, with the outcome left as it was and
    // the defaults "HP" and kMsgPassed still standing.
    default:
      KVLOG(2, "ZQV Scanner: The mail is passed");
      m_notificationPending = 1;
      break;
  }
  Copy(record.actualAction, sizeof record.actualAction, actual);
  const char* actionText = KvI18NMessage::GetMessage(actionMessage);
  Copy(record.actionText, sizeof record.actionText, actionText);
  // These tokens must be set before the expansion below, which replaces tokens in the message
  // templates.
  m_notifyTokens.SetItem(lmbcsTKN_ACTION, actionText, 0);
  m_notifyTokens.SetItem(lmbcsTKN_FINALACTION, actionText, 0);

  const struct {
    const std::string* text;
    char* out;
  } expansions[] = {{&m_settings.adminMessage, m_adminText},
                    {&m_settings.internalMessage, m_internalText},
                    {&m_settings.externalMessage, m_externalText},
                    {&m_settings.ownerMessage, m_ownerText}};
  for (size_t i = 0; i < 4; ++i) {
    // The owner text has to stay last in the table: real-time mail leaves the loop at index 3 and
    // so skips only that one.
    if (i == 3 && m_taskType == KvActionHandle::kRealTimeMail) break;
    expansions[i].out[0] = 0;
    m_notifyTokens.TokenReplaceEx(expansions[i].text->c_str(), expansions[i].out, kDetectionTextSize, 0);
  }
  m_notifyTokens.SetItemPointer(lmbcsTKN_ADMIN_DETECTED, m_adminText);
  m_notifyTokens.SetItemPointer(lmbcsTKN_INT_DETECTED, m_internalText);
  m_notifyTokens.SetItemPointer(lmbcsTKN_EXT_DETECTED, m_externalText);
}

// Returns true when the scan of this mail must stop; the callers keep that in m_stopped. The
// record is filled before the stamp is inserted, so the logged subject is the one without the
// stamp.
bool KvUrlScanner::HandleDetection(KvMailMessage* mail, const URLScanResult& result, bool inAttachment, bool mime,
                                   URLActionParas& parameters, uint16_t* outcome, bool* modified, int* entityRemoved) {
  // What the scanners before wrote is stored before the mail is acted on.
  mail->StorePendingSave();
  KvActionHandle::VirusLogInfoItem record;
  FillLogRecord(mail, result, inAttachment, mime, parameters.attachmentName, record);
  // m_stamped keeps a second detection from stamping the subject again. The stamp alone already
  // counts as a modification, even if the action then passes the mail.
  if (m_settings.stampEnabled && !m_settings.stampText.empty() && !m_stamped) {
    mail->InsertDisclaimer(KV_INSERT_BEFORE_SUBJECT, m_settings.stampText.c_str(),
                           static_cast<int>(m_settings.stampText.size()), nullptr);
    if (*outcome < kOutcomeModified) *outcome = kOutcomeModified;
    m_stamped = true;
  }
  // The notifications get the encoded URL, while the log record holds it as it was found.
  parameters.url = EncodeURL(result.maliciousUrls.empty() ? std::string() : result.maliciousUrls.front());
  bool goOn = true;
  DoURLAction(inAttachment, mime, parameters, outcome, record, modified, entityRemoved, &goOn);
  // A failed log write is only reported; the outcome and the return value stay the same.
  if (parameters.handle != nullptr && parameters.handle->WriteToVirusLog(&record) != 0)
    KVLOG(1, "the URL detection could not be written to the detection log");
  if (!goOn && *outcome != kOutcomeActionFailed && parameters.handle != nullptr) {
    // The scan of the mail ends here: its notifications go now.
    parameters.handle->Notification(&m_notifyTokens, mail, KvActionHandle::kURL);
    m_notificationPending = 0;
  }
  // This also cancels a notification still pending from an earlier part, such as a deleted
  // attachment.
  if (*outcome == kOutcomeActionFailed) m_notificationPending = 0;
  return !goOn;
}

// kv_attachment_scanner.cpp - the attachment filter's life and its scan of
// one mail: the engine instance, the detections (detail lines, detection
// log), the mail-level actions, the quarantine of a mail whose attachment was
// quarantined, and the subject stamp. The Notes and MIME walks are in
// kv_attachment_notes.cpp and kv_attachment_mime.cpp.
#include <string.h>

#include "KvActionHandle.h"
#include "KvAttachmentScanner.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvRWLock.h"
#include "dynNOKSI.h"
#include "notes/osenv.h"

namespace {

constexpr int kFilterName = 70002;
constexpr int kCauseSize = 70003;
constexpr int kCauseUnreadable = 70042;
constexpr int kFinalQuarantined = 70024;

}  // namespace

KvAttachmentScanner::KvAttachmentScanner() {
  _initMembers(KvI18NMessage::GetMessage(kFilterName));
  _initNotificationToken();
  m_extensions[0] = m_names[0] = m_exceptions[0] = '\0';
  strcpy(m_extensions, ",,");
  strcpy(m_names, ",,");
  strcpy(m_exceptions, ",,");
  m_stamp[0] = m_adminTemplate[0] = m_internalTemplate[0] = m_externalTemplate[0] = m_ownerTemplate[0] = '\0';
  m_detailTokens.Initialize(3, m_nlsInfo);
  m_detailTokens.AddOneToken("FILE");
  m_detailTokens.AddOneToken("CAUSE");
  m_detailTokens.AddOneToken("ACTION");

  if (dynamic_NKInit == nullptr || !NOKSI_is_loaded()) {
    KVLOG(-4097, "NKInit returned error: %d", -1);
    return;
  }
  KvMutexGuard guard(SimpleMutex::nk_lock);
  int status = dynamic_NKInit(0, "ZRN3.0", 0, &m_engine);
  if (status != 0) {
    KVLOG(-4097, "NKInit returned error: %d", status);
    m_engine = 0;
    return;
  }
  m_engineReady = 1;
  dynamic_NKSetSmartDecompressFlag(m_engine, 0);
  dynamic_NKSetProcessAllFileInArcFlag(m_engine, 1);
}

KvAttachmentScanner::~KvAttachmentScanner() {
  if (m_engineReady && NOKSI_is_loaded()) {
    KvMutexGuard guard(SimpleMutex::nk_lock);
    dynamic_NKQuit(m_engine);
  }
  _clearRealTypes();
}

bool KvAttachmentScanner::_sizeTriggered(uint64_t size) const {
  uint32_t value = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  switch (m_settings.sizeCompare) {
    case kEqual:
      return value == m_settings.sizeThreshold;
    case kLess:
      return value < m_settings.sizeThreshold;
    default:
      return value > m_settings.sizeThreshold;
  }
}

void KvAttachmentScanner::_prepareDetectedAndLog(const char* name, int cause, uint16_t action) {
  m_actionTaken = 1;
  m_notifyPending = 1;
  int actionId = _getActionIndex(action);
  m_detailTokens.CleanValue();
  m_detailTokens.SetItem("FILE", name, 0);
  m_detailTokens.SetItem("CAUSE", KvI18NMessage::GetMessage(cause), 0);
  m_detailTokens.SetItem("ACTION", KvI18NMessage::GetMessage(actionId), 0);
  m_detailTokens.TokenReplace(m_adminTemplate, m_adminText, sizeof(m_adminText), 1);
  m_detailTokens.TokenReplace(m_internalTemplate, m_internalText, sizeof(m_internalText), 1);
  m_detailTokens.TokenReplace(m_externalTemplate, m_externalText, sizeof(m_externalText), 1);
  m_detailTokens.TokenReplace(m_ownerTemplate, m_ownerText, sizeof(m_ownerText), 1);
  m_scannerLog.AddLog(name, KvI18NMessage::GetMessage(cause), actionId, cause == kCauseSize ? 'S' : 'T', nullptr,
                      'N');
}

int KvAttachmentScanner::_mailAction(uint16_t action, KvMailMessage* mail, uint16_t* outcome) {
  char blockType[] = "AB";
  return _doAction(action, mail, outcome, KvActionHandle::kAttachment, blockType);
}

uint16_t KvAttachmentScanner::_unreadableAction() const {
  uint16_t action = m_settings.typeCheck ? m_settings.typeAction : m_settings.sizeAction;
  // The part cannot be taken out of the mail on its own: a removing action
  // keeps the whole mail in quarantine instead.
  return action == 3 || action == 5 ? 5 : action;
}

int KvAttachmentScanner::_unreadable(const char* name, KvMailMessage* mail, uint16_t* outcome) {
  uint16_t action = _unreadableAction();
  KVLOG(-4097, "%s cannot be checked, action %d", name, action);
  _prepareDetectedAndLog(name, kCauseUnreadable, action);
  return _mailAction(action, mail, outcome);
}

void KvAttachmentScanner::_insertSubjectStamp(KvMailMessage* mail, uint16_t outcome) {
  if (outcome >= 2 || !m_stampOn || m_stamp[0] == '\0') return;
  int status = mail->InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, m_stamp, static_cast<int>(strlen(m_stamp)), nullptr);
  if (status != 0) KVLOG(-4097, "unable to stamp the subject, return %d", status);
}

int KvAttachmentScanner::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                                      KvActionHandle* handle) {
  if (outcome != nullptr) *outcome = 0;
  if (mail == nullptr || handle == nullptr || outcome == nullptr) {
    KVLOG(-4097, "invalid message handle in parameter");
    return mail == nullptr ? KV_ATT_ERR_NO_MAIL : KV_ATT_ERR_NO_HANDLE;
  }
  if (!m_loaded || (!m_settings.sizeCheck && !m_settings.typeCheck)) return 0;

  m_pMailMessage = mail;
  _initScanMembers(handle);
  _initTokens(mail, KvI18NMessage::GetMessage(kFilterName));
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);

  int status = mail->IsRFC822Message() ? _scanRFC822Message(mail, outcome) : _scanNotesMessage(mail, outcome);

  bool quarantineWhole = OSGetEnvironmentLong("ZRNAttQuarMail") != 0;
  if (m_notifyPending)
    _sendNotification(mail, KvActionHandle::kAttachment,
                      m_quarantinePending && quarantineWhole ? KvI18NMessage::GetMessage(kFinalQuarantined) : nullptr);
  if (m_quarantinePending && *outcome < 2) {
    KvActionHandle::QuarantineLogInfoItem record;
    memset(&record, 0, sizeof(record));
    memcpy(record.blockType, "AB", 3);
    if (quarantineWhole) {
      handle->SendNotification(mail, 0);
      int moved = handle->QuarantineMail(mail, &record, 1);
      if (moved == 0) {
        m_scannerLog.SetQID(record.noteId);
        *outcome = 3;
      } else {
        status = _actionFailed(mail, outcome, moved);
      }
    } else {
      int copied = _toQuarantineDeliverMsg(mail, record);
      if (copied == 0)
        *outcome = 6;
      else
        status = _actionFailed(mail, outcome, copied);
    }
  }
  m_scannerLog.WriteToDB(handle->GetTaskType());
  m_pMailMessage = nullptr;
  return status;
}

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

// Numbers of texts fetched through KvI18NMessage. A cause number also travels through _hit, where
// it selects the letter of the log entry.
constexpr int kFilterName = 70002;
constexpr int kCauseSize = 70003;
constexpr int kCauseUnreadable = 70042;
constexpr int kFinalQuarantined = 70024;

}  // namespace

// Sets up texts and tokens first and the engine last, so an object whose engine fails to start is
// still fully formed. Both failure paths return before m_engineReady is set to 1, and the
// destructor relies on that.
KvAttachmentScanner::KvAttachmentScanner() {
  _initMembers(KvI18NMessage::GetMessage(kFilterName));
  _initNotificationToken();
  m_extensions[0] = m_names[0] = m_exceptions[0] = '\0';
  strcpy(m_extensions, ",,");
  strcpy(m_names, ",,");
  strcpy(m_exceptions, ",,");
  m_stamp[0] = m_adminTemplate[0] = m_internalTemplate[0] = m_externalTemplate[0] = m_ownerTemplate[0] = '\0';
  m_filterName = KvI18NMessage::GetMessage(kFilterName);
  // The count must match the tokens added below, and _prepareDetectedAndLog fills them by these
  // same names.
  m_detectTokens.Initialize(3, m_charsetInfo);
  m_detectTokens.AddOneToken("FILE");
  m_detectTokens.AddOneToken("CAUSE");
  m_detectTokens.AddOneToken("ACTION");

  if (dynamic_NKInit == nullptr || !NOKSI_is_loaded()) {
    KVLOG(-4097, "NKInit returned error: %d", -1);
    return;
  }
  // The same lock guards NKQuit in the destructor, so handles are not made and ended at the same
  // moment. It is held to the end of the constructor, the two flag calls included.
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
  // The handle is ended only if it was made and the library is still loaded; after an unload the
  // function pointer would lead into a closed library.
  if (m_engineReady && NOKSI_is_loaded()) {
    KvMutexGuard guard(SimpleMutex::nk_lock);
    dynamic_NKQuit(m_engine);
  }
  _clearRealTypes();
}

bool KvAttachmentScanner::_sizeTriggered(uint64_t size) const {
  // Sizes beyond 32 bits are capped, not cut off. A size of 4294967301 would otherwise shrink to 5
  // and slip under a "greater" threshold; capped, it compares as 4294967295.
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

// Runs before any removal is tried, so the ACTION token carries the action asked for, even if _hit
// then falls back to quarantine. The log entry in _hit records the action taken.
void KvAttachmentScanner::_prepareDetectedAndLog(const char* name, int cause, uint16_t action) {
  // The first detection of the mail comes before anything is changed in it.
  _settleTokens();
  m_notificationPending = 1;
  // Values of the previous detection are cleared first, as one mail can have several hits.
  m_detectTokens.CleanValue();
  m_detectTokens.SetItem("FILE", name, 0);
  m_detectTokens.SetItem("CAUSE", KvI18NMessage::GetMessage(cause), 0);
  m_detectTokens.SetItem("ACTION", KvI18NMessage::GetMessage(_getActionIndex(action)), 0);
  m_detectTokens.TokenReplace(m_adminTemplate, m_adminText, sizeof(m_adminText), 1);
  m_detectTokens.TokenReplace(m_internalTemplate, m_internalText, sizeof(m_internalText), 1);
  m_detectTokens.TokenReplace(m_externalTemplate, m_externalText, sizeof(m_externalText), 1);
  m_detectTokens.TokenReplace(m_ownerTemplate, m_ownerText, sizeof(m_ownerText), 1);
  m_detected = true;
}

// Returns nonzero when the mail as a whole is dealt with and the caller must stop its walk. A
// removal that succeeds returns 0, so the walk goes on to the next attachment. An empty remove
// function means the item cannot be taken out alone.
int KvAttachmentScanner::_hit(const char* name, int cause, uint16_t action, KvMailMessage* mail, uint16_t* outcome,
                              const std::function<bool()>& remove) {
  _prepareDetectedAndLog(name, cause, action);
  uint16_t taken = action;
  int gone = 0;
  if (remove && _isToDelete(action)) {
    if (!remove()) {
      KVLOG(-4097, "unable to remove %s, the mail goes to quarantine", name);
      taken = kActionQuarantine;
      gone = _mailAction(taken, mail, outcome);
    }
  } else if (!remove && (action == kActionDelete || action == kActionQuarantine)) {
    // With nothing to remove singly, deleting is raised to quarantine of the whole mail.
    taken = kActionQuarantine;
    gone = _mailAction(taken, mail, outcome);
  } else {
    gone = _mailAction(action, mail, outcome);
  }
  // Logged after the action because the logged id depends on the final outcome. Every cause other
  // than size, unreadable content included, is logged as 'T'.
  m_scannerLog.AddLog(name, KvI18NMessage::GetMessage(cause), _loggedActionId(taken, *outcome),
                      cause == kCauseSize ? 'S' : 'T', nullptr, 'N');
  return gone;
}

// A failed action counts as final too: 1 stops the walk just as a completed mail-level action
// does.
int KvAttachmentScanner::_mailAction(uint16_t action, KvMailMessage* mail, uint16_t* outcome) {
  if (_doAction(action, mail, outcome, KvActionHandle::kAttachment, "AB") != 0) return 1;
  return *outcome == kOutcomeActionFailed ? 1 : 0;
}

// Used where no single check was triggered, as for unreadable content. The type action wins if
// both checks are on; PostsiftItem has already turned away the case where both are off.
uint16_t KvAttachmentScanner::_configuredAction() const {
  return m_settings.typeCheck ? m_settings.typeAction : m_settings.sizeAction;
}

int KvAttachmentScanner::_unreadable(const char* name, KvMailMessage* mail, uint16_t* outcome) {
  KVLOG(-4097, "%s cannot be checked", name);
  return _hit(name, kCauseUnreadable, _configuredAction(), mail, outcome, nullptr);
}

// A mail with an outcome of 2 or more gets no stamp. A failed stamp is only logged and does not
// change the outcome.
void KvAttachmentScanner::_insertSubjectStamp(KvMailMessage* mail, uint16_t outcome) {
  if (outcome >= 2 || !m_stampOn || m_stamp[0] == '\0') return;
  int status = mail->InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, m_stamp, static_cast<int>(strlen(m_stamp)), nullptr);
  if (status != 0) KVLOG(-4097, "unable to stamp the subject, return %d", status);
}

// Runs one mail through the walk for its format, then sends the notification, settles the
// quarantine and writes the log, in that order. The walks only record a quarantine as pending; it
// is carried out here, once they are done.
int KvAttachmentScanner::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                                      KvActionHandle* handle) {
  if (int error = _beginPostsift(mail, handle, outcome, {KV_ATT_ERR_NO_MAIL, KV_ATT_ERR_NO_HANDLE, -4097, true}))
    return error;
  if (!m_loaded || (!m_settings.sizeCheck && !m_settings.typeCheck)) return 0;

  m_pMailMessage = mail;
  m_detected = false;
  _initScanMembers(handle);
  // The tokens are settled by the first detection, before the mail is changed, and dropped at the
  // end.
  _deferTokens(mail, KvI18NMessage::GetMessage(kFilterName));
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);

  int status = mail->IsRFC822Message() ? _scanRFC822Message(mail, outcome) : _scanNotesMessage(mail, outcome);

  // Only a quarantined attachment asks whether the whole mail goes.
  const bool quarantineWhole = m_quarantineCopyPending && OSGetEnvironmentLong("ZRNAttQuarMail") != 0;
  if (m_notificationPending)
    _sendNotification(
        mail, KvActionHandle::kAttachment,
        m_quarantineCopyPending && quarantineWhole ? KvI18NMessage::GetMessage(kFinalQuarantined) : nullptr);
  // An outcome of 2 or more means a mail-level action has already decided, so a pending copy is
  // not handled again.
  if (m_quarantineCopyPending && *outcome < 2) {
    KvActionHandle::QuarantineLogInfoItem record;
    memset(&record, 0, sizeof(record));
    // Three bytes, so that the terminating zero is copied as well.
    memcpy(record.blockType, "AB", 3);
    if (quarantineWhole) {
      handle->SendNotification(mail, 0);
      int moved = handle->QuarantineMail(mail, &record, 1);
      if (moved == 0) {
        m_scannerLog.SetQID(record.noteId);
        *outcome = kOutcomeQuarantined;
      } else {
        // Nothing was moved: the mail keeps its attachment and stays held.
        KVLOG(-4097, "unable to quarantine the mail, return %d", moved);
        *outcome = kOutcomeActionFailed;
      }
    } else {
      // Only the attachment was quarantined: a copy is kept and the mail itself is delivered in
      // its changed form.
      int copied = _toQuarantineDeliverMsg(mail, record);
      if (copied == 0) {
        *outcome = kOutcomeModifiedQuarantineCopy;
      } else {
        // Without its quarantine copy the removed attachment would be lost:
        // the mail stays held, unchanged in its mail box.
        KVLOG(-4097, "unable to keep a quarantine copy, return %d", copied);
        *outcome = kOutcomeActionFailed;
      }
    }
  }
  // Written last, so that a quarantine id set above is part of the record.
  m_scannerLog.WriteToDB(handle->GetTaskType());
  _dropDeferredTokens();
  // The pointer is valid for this one call only, while the scanner object lives on.
  m_pMailMessage = nullptr;
  return status;
}

// kv_scanner.cpp - the scanner base: construction defaults, server settings,
// the per-mail reset and notification tokens, action letters to action codes
// and catalogue texts, mail-level actions with their notifications, the delay
// window and the quarantine copy of a mail that goes on to delivery.
//
// A mail-level action is checked: the notifications of block, quarantine,
// redirect and delay are queued before the action (their texts need the
// mail) and committed and sent only once the action succeeded; a failed
// action drops them, answers kOutcomeActionFailed and leaves the mail held.
#include "KvScanner.h"

#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvDateTimes.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvPathUtil.h"
#include "KvRegKey.h"
#include "KvScanText.h"
#include "KvText.h"
#include "KvZRNFileOpUtil.h"
#include "StringPool.h"
#include "notes/nsfdb.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

// Holds what a scanner keeps for one mail, from the reset to the log record. _initMembers and
// _loadServerSetting prepare the scanner; for each mail _initScanMembers clears the state and
// _initTokens or _deferTokens supplies the notification values. _doAction then acts on the whole
// mail or leaves a notification pending, and _isToDelete may leave a quarantine copy pending.
// _finishScan works off both flags and writes the log, so it has to come last.
NLS_PINFO KvScanner::msNLSstruct = nullptr;
int KvScanner::msInitialized = 0;
const char* const KvScanner::msFileNameToken = "%FILE_NAME%";
const char* const KvScanner::msFilterNameToken = "%FILTER_NAME%";

namespace {

// Message numbers for KvI18NMessage::GetMessage. _getActionIndex and _loggedActionId also return
// them to their callers, so they have to stay in step with the catalogue.
constexpr int kMsgNotAvailable = 70001;
constexpr int kMsgPassed = 70020;
constexpr int kMsgDeleted = 70021;
constexpr int kMsgBlocked = 70023;
constexpr int kMsgQuarantined = 70024;
constexpr int kMsgRedirected = 70025;
constexpr int kMsgDelayed = 70026;
constexpr int kMsgNoAction = 70027;
constexpr int kMsgAttachmentDeleted = 70062;

std::string JoinEntries(KvTextList& list) {
  std::string joined;
  for (WORD i = 0; i < list.GetCount(); ++i) {
    if (i) joined += LmbcsComma;
    joined += list[i];
  }
  return joined;
}

}  // namespace

// The environment setting is a negative one: unset reads as 0 and gives
// m_replaceRemovedAttachments = 1, while any other value gives 0.
KvScanner::KvScanner()
    : m_pMailMessage(nullptr),
      m_charsetInfo(nullptr),
      m_delayStart(),
      m_delayEnd(),
      m_delayWeekdays(),
      m_adminText(),
      m_internalText(),
      m_externalText(),
      m_ownerText(),
      m_actionTaken(0),
      m_notificationPending(0),
      m_quarantineCopyPending(0),
      m_pActionHandle(nullptr),
      m_replaceRemovedAttachments(OSGetEnvironmentLong("ZRKQNotReplaceRemovedAttaWithText") != 0 ? 0 : 1),
      m_patternVersion(),
      m_engineVersion(),
      m_tempDir(),
      m_inMemSize(kDefaultInMemSize),
      m_memBuffer(nullptr),
      m_charset() {}

KvScanner::~KvScanner() {
  delete[] m_memBuffer;
  m_memBuffer = nullptr;
}

// Has to run before _initNotificationToken, which uses m_charsetInfo, and before
// _loadServerSetting, whose values these defaults would overwrite. The old buffer is dropped
// because its size belonged to the previous m_inMemSize.
void KvScanner::_initMembers(const char* logEventName) {
  delete[] m_memBuffer;
  m_memBuffer = nullptr;
  m_inMemSize = kDefaultInMemSize;
  kv_strncpy(m_patternVersion, KvI18NMessage::GetMessage(kMsgNotAvailable), sizeof(m_patternVersion), 127);
  kv_strncpy(m_engineVersion, KvI18NMessage::GetMessage(kMsgNotAvailable), sizeof(m_engineVersion), 127);
  kv_strncpy(m_tempDir, "./", sizeof(m_tempDir), (size_t)-1);
  kv_strncpy(m_charset, "us-ascii", sizeof(m_charset), (size_t)-1);
  m_charsetInfo = OSGetLMBCSCLS();
  m_scannerLog.SetEvents(logEventName);
}

// Registers the tokens that every task uses. The database path and owner tokens are added later by
// BindDetectionTokens, and only in a database task.
void KvScanner::_initNotificationToken() {
  m_notifyTokens.Initialize(30, m_charsetInfo);
  for (const char* token : {lmbcsTKN_SENDER, lmbcsTKN_RECIPIENTS, lmbcsTKN_SUBJECT, lmbcsTKN_SEND_TIME,
                            lmbcsTKN_ADMIN_DETECTED, lmbcsTKN_INT_DETECTED, lmbcsTKN_EXT_DETECTED, lmbcsTKN_FINALACTION,
                            lmbcsTKN_FILTERNAME, lmbcsTKN_SCAN_TIME, lmbcsTKN_PATTERN_NUM, lmbcsTKN_ENGINE_VER})
    m_notifyTokens.AddOneToken(token);
}

// Each setting falls back on its own, so a null localSettings or a bad value still leaves a usable
// configuration, and the answer is 0 in every case.
int KvScanner::_loadServerSetting(KvRegKey* localSettings) {
  char dataDir[256] = {0};
  OSGetDataDirectory(dataDir);
  char chosen[257] = {0};
  kv_strncpy(chosen, dataDir, sizeof(chosen), (size_t)-1);

  char configured[256] = {0};
  uint32_t length = 0;
  if (localSettings &&
      localSettings->GetValue(PRK_LOCAL_MAILSCANTEMPDIR_STR, configured, KV_REG_TEXT, sizeof(configured) - 1,
                              &length) == 0 &&
      configured[0]) {
    // Ends the text at the reported length, held within the buffer should that length be 256 or
    // more.
    configured[length < sizeof(configured) ? length : sizeof(configured) - 1] = '\0';
    char combined[256] = {0};
    if (_IsAbsolutePath(configured))
      kv_strncpy(combined, configured, sizeof(combined), (size_t)-1);
    else
      _CreateFullDataPath(combined, configured);
    char full[257] = {0};
    bool usable = false;
    if (_MakeFullPath(combined, full, 256) != nullptr && full[0]) {
      if (KvZRNFileOpUtil::isDir(full)) {
        // An existing folder must be both readable and writable, otherwise the data directory
        // stays chosen.
        usable = access(full, R_OK | W_OK) == 0;
      } else {
        // lstat does not follow links, so a dangling link also counts as something present and no
        // folder is created there.
        struct stat info;
        // A path naming something that is not a folder is not replaced.
        usable = lstat(full, &info) != 0 && KvZRNFileOpUtil::createDir(full) == 0 && KvZRNFileOpUtil::isDir(full);
      }
    }
    if (usable) kv_strncpy(chosen, full, sizeof(chosen), (size_t)-1);
  }
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, chosen, static_cast<WORD>(strlen(chosen)), m_tempDir, 257);

  // The limit is also the default. A value outside 0 to the limit is ignored: on a 64-bit system
  // 80 and -1 both give 50 MB, that is 52428800 bytes, while 0 is accepted as it is.
  const int32_t cap = GetOSIf64Bit() ? 50 : 10;
  int32_t megabytes = cap;
  int32_t value = 0;
  if (localSettings &&
      localSettings->GetValue(PRK_LOCAL_MAILSCANMEMSIZE_STR, &value, KV_REG_NUMBER, sizeof(value), &length) == 0 &&
      value >= 0 && value <= cap)
    megabytes = value;
  m_inMemSize = static_cast<uint32_t>(megabytes) * 1048576u;

  char charset[257] = {0};
  if (localSettings &&
      localSettings->GetValue(PRK_LOCAL_ZRCHARSET_STR, charset, KV_REG_TEXT, sizeof(charset) - 1, &length) == 0) {
    charset[length < sizeof(charset) ? length : sizeof(charset) - 1] = '\0';
    // An empty or missing setting keeps the "us-ascii" put there by _initMembers.
    if (charset[0])
      OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, charset, static_cast<WORD>(strlen(charset)), m_charset, 128);
  }
  return 0;
}

void KvScanner::_resetDelayWindow() {
  memset(&m_delayStart, 0, sizeof(m_delayStart));
  memset(&m_delayEnd, 0, sizeof(m_delayEnd));
  // Nine bytes: eight '0' flags and the terminator. _parseDelayDays uses the day digit as index,
  // so slot 0 stays '0'.
  memcpy(m_delayWeekdays, "00000000", 9);
}

// Common entry check. outcome is a reference to the caller's pointer: when it is null it is
// pointed at m_scratchOutcome, so the caller can write through it afterwards, even after an error.
// A missing mail is reported first; a missing handle, or a missing outcome where one is required,
// gives noHandle.
int KvScanner::_beginPostsift(const KvMailMessage* mail, const KvActionHandle* handle, uint16_t*& outcome,
                              const PostsiftArgumentErrors& errors) {
  // Remembered here because outcome is no longer null after the next line.
  const bool outcomeMissing = outcome == nullptr;
  if (outcomeMissing) outcome = &m_scratchOutcome;
  *outcome = kOutcomePassed;
  if (mail != nullptr && handle != nullptr && !(outcomeMissing && errors.outcomeRequired)) return 0;
  KVLOG(errors.logLevel, "invalid message handle in parameter");
  return mail == nullptr ? errors.noMail : errors.noHandle;
}

// Clears what the previous mail left. A pending flag carried over would make _finishScan notify
// about, or quarantine, the wrong mail. The handle is only stored; the destructor does not delete
// it.
void KvScanner::_initScanMembers(KvActionHandle* handle) {
  m_adminText[0] = m_internalText[0] = m_externalText[0] = m_ownerText[0] = '\0';
  m_actionTaken = m_notificationPending = m_quarantineCopyPending = 0;
  m_pActionHandle = handle;
  m_queuedNotices.clear();
}

void KvScanner::_initTokens(KvMailMessage* mail, const char* filterName) {
  // Drops an earlier deferral, which a later _settleTokens would otherwise write over the values
  // filled here.
  m_deferredTokens.pending = false;
  _fillTokens(mail, filterName, time(nullptr));
}

// Puts off reading the mail's items until a notification or action needs them. The mail pointer is
// kept as it is, so the mail must outlive the call to _settleTokens; the filter name is copied.
// The scan time is taken now, so the token shows the time of the scan and not of the filling.
void KvScanner::_deferTokens(KvMailMessage* mail, const char* filterName) {
  m_notifyTokens.CleanValue();
  m_deferredTokens.pending = true;
  m_deferredTokens.mail = mail;
  m_deferredTokens.filterName = filterName ? filterName : "";
  m_deferredTokens.scanTime = time(nullptr);
}

// Does nothing unless a deferral is open, so _doAction, _sendNotification and _finishScan can each
// call it. It has to run before other token values are set, because _fillTokens begins with
// CleanValue.
void KvScanner::_settleTokens() {
  if (!m_deferredTokens.pending) return;
  m_deferredTokens.pending = false;
  _fillTokens(m_deferredTokens.mail, m_deferredTokens.filterName.c_str(), m_deferredTokens.scanTime);
}

// An item that cannot be read leaves its text empty and does not stop the rest. Without a mail the
// scan time, filter name and versions are still set.
void KvScanner::_fillTokens(KvMailMessage* mail, const char* filterName, time_t scanTime) {
  std::string subject, sender, recipients, sendTime;
  if (mail) {
    KvText subjectItem;
    if (mail->GetSubject(&subjectItem) == 0) subjectItem.GetValue(&subject);
    char senderBuffer[512] = {0};
    mail->GetSender(senderBuffer, sizeof(senderBuffer));
    sender = senderBuffer;
    KvTextList sendTo, copyTo;
    if (mail->GetSendTo(&sendTo) == 0) recipients = JoinEntries(sendTo);
    if (mail->GetCC(&copyTo) == 0 && copyTo.GetCount() > 0) {
      // The comma is added only between the two lists: A in SendTo with B and C in CC gives A,B,C,
      // while an empty SendTo gives B,C.
      if (!recipients.empty()) recipients += LmbcsComma;
      recipients += JoinEntries(copyTo);
    }
    KvDateTimes posted;
    if (posted.Initialize(mail->GetNotehandle(), "PostedDate", 0) == NOERROR) posted.GetText(&sendTime);
  }
  std::string scanText = KvScanText::LocalTimeLmbcs(scanTime);

  m_notifyTokens.CleanValue();
  m_notifyTokens.SetItem(lmbcsTKN_SUBJECT, subject.c_str(), 0);
  m_notifyTokens.SetItem(lmbcsTKN_SENDER, sender.c_str(), 0);
  m_notifyTokens.SetItem(lmbcsTKN_RECIPIENTS, recipients.c_str(), 0);
  m_notifyTokens.SetItem(lmbcsTKN_SEND_TIME, sendTime.c_str(), 0);
  m_notifyTokens.SetItem(lmbcsTKN_SCAN_TIME, scanText.c_str(), 0);
  m_notifyTokens.SetItem(lmbcsTKN_FILTERNAME, filterName ? filterName : "", 0);
  m_notifyTokens.SetItem(lmbcsTKN_PATTERN_NUM, m_patternVersion, 0);
  m_notifyTokens.SetItem(lmbcsTKN_ENGINE_VER, m_engineVersion, 0);
}

// Steps shared by _doAction and _sendNotification: the detection texts as
// borrowed token values, and the database tokens in a database task.
static void BindDetectionTokens(KvTokenManager& tokens, KvActionHandle* handle, KvMailMessage* mail, char* admin,
                                char* internal, char* external, char* owner) {
  tokens.SetItemPointer(lmbcsTKN_ADMIN_DETECTED, admin);
  tokens.SetItemPointer(lmbcsTKN_INT_DETECTED, internal);
  tokens.SetItemPointer(lmbcsTKN_EXT_DETECTED, external);
  // A missing handle counts as a mail task here, as it does in _doAction and _getActionIndex.
  if (handle && handle->GetTaskType() != KvActionHandle::kRealTimeMail) {
    char path[MAXPATH] = {0};
    if (mail) NSFDbPathGet(mail->GetDBhandle(), path, nullptr);
    // _initNotificationToken does not register these two tokens, so they are added before their
    // values are set.
    tokens.AddOneToken(lmbcsTKN_DATABASE);
    tokens.SetItem(lmbcsTKN_DATABASE, path, 0);
    tokens.AddOneToken(lmbcsTKN_OWNER_DETECTED);
    tokens.SetItemPointer(lmbcsTKN_OWNER_DETECTED, owner);
  }
}

// Hands the notification to the action handle with the final action text, or the "no action" text
// when none is given. Without a handle only the tokens are set.
void KvScanner::_sendNotification(KvMailMessage* mail, KvActionHandle::FilterType filterType,
                                  const char* finalActionText) {
  _settleTokens();
  BindDetectionTokens(m_notifyTokens, m_pActionHandle, mail, m_adminText, m_internalText, m_externalText, m_ownerText);
  m_notifyTokens.SetItem(lmbcsTKN_FINALACTION,
                         finalActionText ? finalActionText : KvI18NMessage::GetMessage(kMsgNoAction), 0);
  if (m_pActionHandle) m_pActionHandle->Notification(&m_notifyTokens, mail, filterType);
}

// Mail-level actions are carried out here and answer 1 whether they succeed or fail; outcome tells
// which. Other actions only set outcome and leave the notification to _finishScan. They answer 1
// for delete and none in a database task, and 0 otherwise.
int KvScanner::_doAction(uint16_t action, KvMailMessage* mail, uint16_t* outcome, KvActionHandle::FilterType filterType,
                         const char* blockType) {
  uint16_t ignored = 0;
  if (!outcome) outcome = &ignored;
  _settleTokens();
  m_actionTaken = 1;
  // A mail-level action queues its own notification below, so _finishScan must not send a second
  // one. Only the other branch sets this again.
  m_notificationPending = 0;
  const bool mailTask = !m_pActionHandle || m_pActionHandle->GetTaskType() == KvActionHandle::kRealTimeMail;
  BindDetectionTokens(m_notifyTokens, m_pActionHandle, mail, m_adminText, m_internalText, m_externalText, m_ownerText);

  const bool mailLevel =
      action == kActionBlock || action == kActionQuarantine || action == kActionRedirect || action == kActionDelay;
  if (!mailLevel) {
    int answer = 0;
    int text = kMsgNoAction;
    *outcome = kOutcomePassed;
    if (!mailTask && action == kActionDelete) {
      text = kMsgAttachmentDeleted;
      *outcome = kOutcomeDeleted;
      answer = 1;
    } else if (!mailTask && action == kActionNone) {
      text = kMsgPassed;
      answer = 1;
    }
    m_notifyTokens.SetItem(lmbcsTKN_FINALACTION, KvI18NMessage::GetMessage(text), 0);
    // _finishScan sends it later, and _sendNotification then replaces the final action text set
    // above.
    m_notificationPending = 1;
    return answer;
  }

  m_notifyTokens.SetItem(lmbcsTKN_FINALACTION, _prepareAction(action), 0);
  if (!m_pActionHandle || !mail) {
    KVLOG(1, "action %d without a mail or an action handle: the mail stays held", action);
    *outcome = kOutcomeActionFailed;
    return 1;
  }
  // Queued now (the texts need the mail), committed once the action is done.
  m_pActionHandle->Notification(&m_notifyTokens, mail, filterType);
  int status = 0;
  // Kept apart from outcome until the status is known, so a failed action never reports success.
  uint16_t done = kOutcomePassed;
  switch (action) {
    case kActionBlock:
      status = m_pActionHandle->BlockMail(mail);
      done = kOutcomeBlocked;
      break;
    case kActionQuarantine: {
      KvActionHandle::QuarantineLogInfoItem item;
      memset(&item, 0, sizeof(item));
      if (blockType) kv_strncpy(item.blockType, blockType, sizeof(item.blockType), 2);
      status = m_pActionHandle->QuarantineMail(mail, &item, 1);
      // QuarantineMail returns the note id in item; storing it ties the log record to the
      // quarantined mail.
      if (status == 0) m_scannerLog.SetQID(item.noteId);
      done = kOutcomeQuarantined;
      break;
    }
    case kActionRedirect:
      status = m_pActionHandle->RedirectMail(mail);
      done = kOutcomeRedirected;
      break;
    // mailLevel lets only four actions through, so this is kActionDelay. A further mail-level
    // action needs its own case or it would be delayed.
    default:
      status = m_pActionHandle->DelayMail(mail, m_delayStart, m_delayEnd, m_delayWeekdays);
      done = kOutcomeDelayed;
      break;
  }
  if (status != 0) {
    KVLOG(0, "mail action %d failed (%d): the mail stays held", action, status);
    m_pActionHandle->RemoveNotification();
    *outcome = kOutcomeActionFailed;
    return 1;
  }
  m_pActionHandle->SendNotification(mail, 0);
  *outcome = done;
  return 1;
}

// Unlike the quarantine action, this passes 0 as the last argument, for a mail that is still to be
// delivered. Outcome and queued notifications are left to the caller, which must handle a status
// other than 0.
int KvScanner::_toQuarantineDeliverMsg(KvMailMessage* mail, KvActionHandle::QuarantineLogInfoItem& item) {
  if (!m_pActionHandle || !mail) return KvActionResult(KV_ACT_ERR_NO_MAIL);
  int status = m_pActionHandle->QuarantineMail(mail, &item, 0);
  if (status != 0) {
    KVLOG(1, "quarantine copy failed (%d)", status);
    return status;
  }
  m_scannerLog.SetQID(item.noteId);
  return 0;
}

// The notification goes first, so that it is already queued when the quarantine step sends or
// removes it. A caller that passes no outcome learns of a failed quarantine only from the returned
// status.
int KvScanner::_finishScan(KvMailMessage* mail, uint16_t* outcome, KvActionHandle::FilterType filterType,
                           const char* blockType, const char* finalActionText) {
  uint16_t ignored = kOutcomePassed;
  if (!outcome) outcome = &ignored;
  _settleTokens();
  int status = 0;
  if (m_notificationPending) _sendNotification(mail, filterType, finalActionText);
  // Relies on the numeric order of the outcome codes: only a mail whose outcome lies below
  // kOutcomeBlocked is quarantined here.
  if (m_quarantineCopyPending && *outcome < kOutcomeBlocked && m_pActionHandle && mail) {
    KvActionHandle::QuarantineLogInfoItem item;
    memset(&item, 0, sizeof(item));
    if (blockType) kv_strncpy(item.blockType, blockType, sizeof(item.blockType), 2);
    // A setting other than 0 quarantines the mail itself, giving kOutcomeQuarantined; 0 or unset
    // stores a copy while the changed mail goes on, giving kOutcomeModifiedQuarantineCopy.
    if (OSGetEnvironmentLong("ZRNAttQuarMail") != 0) {
      status = m_pActionHandle->QuarantineMail(mail, &item, 1);
      if (status == 0) {
        m_pActionHandle->SendNotification(mail, 0);
        m_scannerLog.SetQID(item.noteId);
        *outcome = kOutcomeQuarantined;
      }
    } else {
      status = _toQuarantineDeliverMsg(mail, item);
      if (status == 0) *outcome = kOutcomeModifiedQuarantineCopy;
    }
    // Without its quarantine copy the removed attachment would be lost:
    // the mail stays held.
    if (status != 0) {
      KVLOG(0, "quarantine of the mail failed (%d): the mail stays held", status);
      m_pActionHandle->RemoveNotification();
      *outcome = kOutcomeActionFailed;
    }
  }
  // Written after a failure as well, and last, so that the record includes the quarantine id set
  // above.
  if (m_pActionHandle) m_scannerLog.WriteToDB(m_pActionHandle->GetTaskType());
  return status;
}

// Only the first letter counts, and only in upper case. A null, empty or unknown setting means no
// action.
uint16_t KvScanner::_transferAction(const char* letters) {
  switch (letters ? letters[0] : '\0') {
    case 'D':
      return kActionDelete;
    case 'Q':
      return kActionQuarantine;
    case 'B':
      return kActionBlock;
    default:
      return kActionNone;
  }
}

// Here the fallback is quarantine, not no action, so a missing or unknown setting holds the mail
// back. 'Q' gets there by the default too, and so does 'D', which _transferAction reads as delete.
uint16_t KvScanner::_transferMailAction(const char* letters) {
  switch (letters ? letters[0] : '\0') {
    case 'P':
      return kActionPass;
    case 'B':
      return kActionBlock;
    case 'R':
      return kActionRedirect;
    case 'S':
      return kActionDelay;
    default:
      return kActionQuarantine;
  }
}

// The same action has different texts by task: block gives 70023 for a mail task but 70021 in a
// database task, and delete gives 70021 and 70062.
int KvScanner::_getActionIndex(uint16_t action) const {
  const bool mailTask = !m_pActionHandle || m_pActionHandle->GetTaskType() == KvActionHandle::kRealTimeMail;
  switch (action) {
    case kActionDelete:
      return mailTask ? kMsgDeleted : kMsgAttachmentDeleted;
    case kActionBlock:
      return mailTask ? kMsgBlocked : kMsgDeleted;
    case kActionQuarantine:
      return kMsgQuarantined;
    case kActionRedirect:
      return kMsgRedirected;
    case kActionDelay:
      return kMsgDelayed;
    default:
      return kMsgPassed;
  }
}

const char* KvScanner::_prepareAction(uint16_t action) const {
  return KvI18NMessage::GetMessage(_getActionIndex(action));
}

// A failed action is logged as "no action" (70027), whichever action was asked for.
int KvScanner::_loggedActionId(uint16_t action, uint16_t outcome) const {
  return outcome == kOutcomeActionFailed ? kMsgNoAction : _getActionIndex(action);
}

// More than a query: for quarantine it also sets the flag that makes _finishScan quarantine the
// mail, so the removed attachment is kept. Call it only when the removal is really meant.
int KvScanner::_isToDelete(uint16_t action) {
  if (action == kActionQuarantine) {
    m_quarantineCopyPending = 1;
    return 1;
  }
  return action == kActionDelete ? 1 : 0;
}

// Sets a flag for each entry that begins with a digit from 1 to 7: entries 2 and 6 turn "00000000"
// into "00100010". Flags are only added, so _resetDelayWindow must clear those of an earlier rule.
// The answer counts all entries, ignored ones included.
int KvScanner::_parseDelayDays(KvTextList* days) {
  if (!days) return 0;
  for (WORD i = 0; i < days->GetCount(); ++i) {
    char first = (*days)[i].empty() ? '\0' : (*days)[i][0];
    if (first >= '1' && first <= '7') m_delayWeekdays[first - '0'] = '1';
  }
  m_delayWeekdays[8] = '\0';
  return days->GetCount();
}

// Answers 1 when a delay should not be applied: the mail is already a delayed one, which would
// otherwise be put off again, or __inRange accepts the weekdays and window. Any action other than
// delay answers 0.
int KvScanner::_skipDelayAction(KvMailMessage* mail, uint16_t action) {
  if (action != kActionDelay) return 0;
  if (mail && mail->IsDelayMsg()) return 1;
  const TIMEDATE window[2] = {m_delayStart, m_delayEnd};
  return __inRange(m_delayWeekdays, window) ? 1 : 0;
}

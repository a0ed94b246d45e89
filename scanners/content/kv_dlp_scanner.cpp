// kv_dlp_scanner.cpp - the DLP filter: which mails DLP applies to, the
// attachment names it never acts on, and the DLP action part by part on
// what the rule's content filter recorded: the header, the body, each
// triggered attachment (MIME entities walked in the content filter's order,
// so their keys match; Notes attachments by their stored file names), then
// the whole mail when some DLP filter joins rules on different parts.
#include "KvDLPScanner.h"

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "CDLPXMLPolicyManager.h"
#include "KvActionHandle.h"
#include "KvAttachment.h"
#include "KvCommonUtil.h"
#include "KvDateTimes.h"
#include "KvI18NMessage.h"
#include "KvLMBCS.h"
#include "KvLumbrinCalls.h"
#include "KvMIMEBody.h"
#include "KvMailMessage.h"
#include "KvMimeEntityWalk.h"
#include "KvScanText.h"
#include "KvText.h"
#include "StringPool.h"
#include "kvmsg/kvmsg.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

namespace {

// Applies the configured DLP action to the parts of a mail for which filter indexes were recorded
// beforehand. PostsiftItem takes header, body, attachments and whole mail in that order, and goes
// on to a later part only while the outcome is still "passed". Each triggered part goes through
// DoDLPAction, which fills the notification texts, carries out or requests the action and writes
// the log; its return value tells the attachment loops whether to go on, remove or stop.
// LoadSettings has to come first, since without a DLP part PostsiftItem does nothing. The records
// stay until ClearRecords empties them.
constexpr int kMsgHeader = 70014;
constexpr int kMsgPassed = 70020;
constexpr int kMsgNoAction = 70027;
constexpr int kMsgWholeMail = 70028;
constexpr int kMsgBody = 70041;
constexpr int kMsgRuleMatched = 70047;
constexpr int kMsgDocumentBody = 70049;
constexpr int kMsgFilter = 70056;
constexpr int kMsgAttachmentDeleted = 70062;

// These names are used both to register the tokens in the constructor and to set them in
// DoDLPAction, so the two places must stay in step.
const char kTokenPart[] = "MAILPART";
const char kTokenAction[] = "ACTION";
const char kTokenFilter[] = "DLP_FILTER_NAME";

const char* Message(int number) { return KvI18NMessage::GetMessage(number); }

}  // namespace

KvDLPScanner::KvDLPScanner() {
  _initMembers(Message(kMsgFilter));
  _initNotificationToken();
  m_filterName = Message(kMsgFilter);
  m_currentAction = 0;
  // The 3 is the number of tokens added just below; adding another token means raising it.
  m_detectTokens.Initialize(3, m_charsetInfo);
  m_detectTokens.AddOneToken(kTokenPart);
  m_detectTokens.AddOneToken(kTokenAction);
  m_detectTokens.AddOneToken(kTokenFilter);
  m_scannerLog.SetLogKind(KvScannerLog::kDLPLog);
}

KvDLPScanner::~KvDLPScanner() = default;

// Keeps a pointer into the setting instead of a copy, so the setting must outlive every scan made
// with it. A null setting leaves m_dlp null and DLP off.
int KvDLPScanner::LoadSettings(KvRegKey* localSettings, CKvLumbrinScanSetting* setting) {
  _loadServerSetting(localSettings);
  m_dlp = setting != nullptr ? &setting->GetDLPPart() : nullptr;
  m_enabled = m_dlp != nullptr && m_dlp->enabled;
  return 0;
}

// PostsiftItem does not clear the records itself. Unless this runs between mails, the filters
// recorded for one mail would trigger actions on the next.
void KvDLPScanner::ClearRecords() {
  m_headerFilters.clear();
  m_bodyFilters.clear();
  m_wholeFilters.clear();
  m_attachmentFilters.clear();
  m_attachmentTemplates.clear();
  m_headerTemplates.clear();
  m_bodyTemplates.clear();
}

// Database, manual and scheduled scans cover every document whatever its direction; for other
// tasks only outgoing mail counts, unless notes.ini widens it. A missing handle is treated as
// real-time mail.
bool KvDLPScanner::IsMailBoundNeedScan(KvMailMessage* mail, KvActionHandle* handle) const {
  KvActionHandle::TaskType type = handle != nullptr ? handle->GetTaskType() : KvActionHandle::kRealTimeMail;
  if (type == KvActionHandle::kRealTimeDatabase || type == KvActionHandle::kManualScan ||
      type == KvActionHandle::kScheduledScan)
    return true;
  // An absent variable reads as 0, so inbound mail is left out by default. The test comes before
  // the null check, so with the variable set even a null mail gives true.
  if (OSGetEnvironmentLong("ZRKQ_DLP_ENABLE_INBOUND_SCAN") == 1) return true;
  if (mail == nullptr) return false;
  // Local to all external (2) or local to mixed (3): outgoing mail.
  return mail->GetBound() == 2 || mail->GetBound() == 3;
}

bool KvDLPScanner::IsFileNameInExcludeList(const char* lmbcsName) const {
  return m_dlp != nullptr && m_dlp->IsFileNameInExcludeList(lmbcsName);
}

int KvDLPScanner::GetMsgHeaders(KvMailMessage* mail) {
  KvLumbrinCalls::SetHeaderTokens(&m_notifyTokens, KvLumbrinCalls::ReadHeaders(mail), Message(kMsgFilter),
                                  m_engineVersion);
  return 0;
}

// Gives the description of the first filter recorded for the part: with m_bodyFilters holding 3
// and then 1, that of filter 3. The key matters only for attachments.
std::string KvDLPScanner::GetTriggerReason(mail_part_t part, const std::string& key) const {
  int index = -1;
  if (part == MAIL_PART_HEADER && !m_headerFilters.empty()) index = m_headerFilters.front();
  if (part == MAIL_PART_BODY && !m_bodyFilters.empty()) index = m_bodyFilters.front();
  if (part == MAIL_PART_WHOLE && !m_wholeFilters.empty()) index = m_wholeFilters.front();
  if (part == MAIL_PART_ATTACHMENT) {
    auto found = m_attachmentFilters.find(key);
    if (found != m_attachmentFilters.end() && !found->second.empty()) index = *found->second.begin();
  }
  // An index of -1 means nothing was recorded for the part. The upper bound guards against an
  // index that does not fit the filter list now loaded; both cases give an empty reason.
  if (m_dlp == nullptr || index < 0 || static_cast<size_t>(index) >= m_dlp->filters.size()) return "";
  return m_dlp->filters[static_cast<size_t>(index)].description;
}

// Lists the display names of the triggered templates for the log. Collecting them in a set drops
// duplicates: for the whole mail, header {A, B} and body {B} give A and B once each. The order
// follows the internal names, not the display names.
std::string KvDLPScanner::_templateText(mail_part_t part, const std::string& key) const {
  std::set<std::string> names;
  if (part == MAIL_PART_HEADER) names = m_headerTemplates;
  if (part == MAIL_PART_BODY) names = m_bodyTemplates;
  if (part == MAIL_PART_ATTACHMENT) {
    auto found = m_attachmentTemplates.find(key);
    if (found == m_attachmentTemplates.end() || found->second.empty()) {
      KVLOG(-1, "there is no trigger templates for the attachment: %s with original name: %s", key.c_str(),
            key.c_str());
    } else {
      names = found->second;
    }
  }
  if (part == MAIL_PART_WHOLE) {
    names = m_headerTemplates;
    names.insert(m_bodyTemplates.begin(), m_bodyTemplates.end());
    for (const auto& entry : m_attachmentTemplates) names.insert(entry.second.begin(), entry.second.end());
  }
  std::string text;
  CDLPXMLPolicyManager& policy = CDLPXMLPolicyManager::getInstance();
  for (const std::string& name : names) {
    std::string display = policy.GetTemplateDisplayName(name);
    // A template without a display name is listed under its internal name, so it still shows up in
    // the log.
    text += (text.empty() ? "" : ", ") + (display.empty() ? name : display);
  }
  std::string lmbcs = KvScanText::Utf8ToLmbcs(text);
  // The limit of 1023 counts bytes of the converted text. If the conversion yields nothing, the
  // UTF-8 text is returned instead.
  if (lmbcs.size() > 1023) lmbcs.resize(1023);
  return lmbcs.empty() ? text : lmbcs;
}

// Returns kGoOn when the action is "none", kRemoveAttachment when the caller has to take the
// attachment out, and kStop when the action settles the whole mail. With "block" and
// deleteAttachment set, a triggered attachment is only deleted, while a triggered body still
// blocks the mail. Needs a non-null m_dlp, which PostsiftItem checks.
int KvDLPScanner::DoDLPAction(mail_part_t part, KvMailMessage* mail, uint16_t* outcome, const std::string& key,
                              const char* name) {
  // Reset on each call, because an earlier attachment may have turned the member into
  // kActionDelete. PostsiftItem reads it again afterwards for the final text.
  m_currentAction = m_dlp->action;
  int result = kGoOn;
  if (m_currentAction == kActionBlock && part == MAIL_PART_ATTACHMENT && m_dlp->deleteAttachment) {
    m_currentAction = kActionDelete;
    result = kRemoveAttachment;
  } else if (m_currentAction != kActionNone) {
    result = kStop;
  }
  // Decides only which final-action text is shown when no action is taken.
  const bool mailTask = m_pActionHandle == nullptr || m_pActionHandle->GetTaskType() == KvActionHandle::kRealTimeMail;
  std::string reason = GetTriggerReason(part, key);
  char detail[512];
  snprintf(detail, sizeof(detail), "%s - %s", Message(kMsgRuleMatched), reason.c_str());
  std::string partName = part == MAIL_PART_HEADER ? Message(kMsgHeader)
                         : part == MAIL_PART_BODY ? Message(mail->IsMail() ? kMsgBody : kMsgDocumentBody)
                         : part == MAIL_PART_WHOLE ? Message(kMsgWholeMail)
                                                   : (name != nullptr ? name : "");
  // The tokens must hold this part's values before the four templates are expanded, or the texts
  // would describe the part handled before.
  m_detectTokens.SetItem(kTokenAction, _prepareAction(m_currentAction), 0);
  m_detectTokens.SetItem(kTokenFilter, reason.c_str(), 0);
  m_detectTokens.SetItem(kTokenPart, partName.c_str(), 0);
  m_detectTokens.TokenReplaceEx(m_dlp->adminMessage.c_str(), m_adminText, kDetectionTextSize, 1);
  m_detectTokens.TokenReplaceEx(m_dlp->internalMessage.c_str(), m_internalText, kDetectionTextSize, 1);
  m_detectTokens.TokenReplaceEx(m_dlp->externalMessage.c_str(), m_externalText, kDetectionTextSize, 1);
  m_detectTokens.TokenReplaceEx(m_dlp->ownerMessage.c_str(), m_ownerText, kDetectionTextSize, 1);

  switch (m_currentAction) {
    // The outcome is left untouched here, so PostsiftItem goes on and the remaining triggered
    // parts are reported too.
    case kActionNone:
      m_actionTaken = 1;
      m_notificationPending = 1;
      m_notifyTokens.SetItem(lmbcsTKN_FINALACTION, Message(mailTask ? kMsgNoAction : kMsgPassed), 0);
      break;
    case kActionDelete:
      m_actionTaken = 1;
      m_notificationPending = 1;
      m_notifyTokens.SetItem(lmbcsTKN_FINALACTION, Message(kMsgAttachmentDeleted), 0);
      *outcome = kOutcomeDeleted;  // the caller removes the attachment
      break;
    default:
      // Block, quarantine ("DP"), redirect: notified once done; a failed
      // action leaves the mail held.
      _doAction(m_currentAction, mail, outcome, KvActionHandle::kDLP, "DP");
      break;
  }
  // Logged after the switch because the logged action id depends on the outcome the action
  // produced.
  std::string templates = _templateText(part, key);
  m_scannerLog.AddLog(partName.c_str(), detail, _loggedActionId(m_currentAction, *outcome), 'D', templates.c_str(),
                      'N');
  return *outcome == kOutcomeActionFailed ? kStop : result;
}

// The verdict on the mail travels in *outcome. The return value only reports errors: a failed
// precondition check, or the status of reading the Notes attachments.
int KvDLPScanner::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                               KvActionHandle* handle) {
  if (int error = _beginPostsift(mail, handle, outcome, {KV_DLP_ERR_NO_MAIL, KV_DLP_ERR_NO_HANDLE, -1})) return error;
  if (m_dlp == nullptr) return 0;
  const KvActionHandle::TaskType task = handle->GetTaskType();
  // The form list limits manual and scheduled scans only. Names are compared without regard to
  // case, so the entry "memo" covers a document with Form "Memo". A document without the item has
  // an empty form name and passes unscanned unless the list has an empty entry.
  if ((task == KvActionHandle::kManualScan || task == KvActionHandle::kScheduledScan) && m_dlp->formRestriction) {
    KvText formItem;
    std::string form;
    if (formItem.Initialize(mail->GetNotehandle(), "Form", 0) == NOERROR) formItem.GetValue(&form);
    bool listed = false;
    for (const std::string& entry : m_dlp->forms)
      if (strcasecmp(entry.c_str(), form.c_str()) == 0) listed = true;
    if (!listed) return 0;
  }
  m_currentAction = m_dlp->action;
  m_pMailMessage = mail;
  _initScanMembers(handle);
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);
  GetMsgHeaders(mail);
  if (!IsMailBoundNeedScan(mail, handle)) return 0;

  int result = 0;
  // A part handled with action "none" leaves the outcome at "passed", so the next part gets its
  // turn; a block or a deletion closes the tests below. The whole-mail step also needs multiRule.
  if (!m_headerFilters.empty()) DoDLPAction(MAIL_PART_HEADER, mail, outcome, "", nullptr);
  if (*outcome == kOutcomePassed && !m_bodyFilters.empty()) DoDLPAction(MAIL_PART_BODY, mail, outcome, "", nullptr);
  if (*outcome == kOutcomePassed && !m_attachmentFilters.empty())
    result = mail->IsRFC822Message() ? HandleRFC822Attachment(mail, outcome) : HandleNotesAttachment(mail, outcome);
  if (*outcome == kOutcomePassed && !m_wholeFilters.empty() && m_dlp->multiRule)
    DoDLPAction(MAIL_PART_WHOLE, mail, outcome, "", nullptr);

  // Stays null unless DoDLPAction or a helper marked a notification as pending, as actions "none"
  // and "delete" do.
  const char* finalText = m_notificationPending ? _prepareAction(m_currentAction) : nullptr;
  // Attachments removed: the changed mail goes on (the flow saves it).
  if (*outcome == kOutcomeDeleted) *outcome = kOutcomeModified;
  _finishScan(mail, outcome, KvActionHandle::kDLP, "DP", finalText);
  return result;
}

// Walks the MIME entities and looks each one up under the key "number-name", for example
// "2-report.doc" for the third entity visited. The number keeps two attachments of the same name
// apart. Returns 0 in every case; trouble shows in the outcome.
int KvDLPScanner::HandleRFC822Attachment(KvMailMessage* mail, uint16_t* outcome) {
  unsigned number = 0;
  auto visit = [&](const KvMimeEntityWalk::Part& part) {
    char name[256] = {0};
    _getAttachnameLMBCS(part.entity, name, sizeof(name));
    // 300 bytes hold the longest key: ten digits, the dash and 255 bytes of name.
    char key[300];
    snprintf(key, sizeof(key), "%u%c%s", number, '-', name);
    // Counted before any return, so untriggered and excluded entities use up a number too.
    // Counting only the handled ones would shift all later keys away from the recorded ones.
    ++number;
    if (m_attachmentFilters.find(key) == m_attachmentFilters.end()) return KvMimeEntityWalk::kNext;
    if (IsFileNameInExcludeList(name)) return KvMimeEntityWalk::kNext;  // left in place
    int action = DoDLPAction(MAIL_PART_ATTACHMENT, mail, outcome, key, name);
    if (action == kStop) return KvMimeEntityWalk::kStop;
    if (action != kRemoveAttachment) return KvMimeEntityWalk::kNext;
    if (part.inReading) return KvMimeEntityWalk::kCannotRemove;  // in another reading: the mail goes whole
    *part.deleteMode = DeleteMimeEntity(part.entity);
    // Only queued during the walk: the replacement texts are added once the walk has ended
    // normally, and dropped when it stopped or the rewrite failed.
    if (m_replaceRemovedAttachments) _queueReplacedTxtAttachment(name);
    return KvMimeEntityWalk::kRemoved;
  };
  auto write = [this](KvMIMEbody& body, int mode) { return _rewriteMIMEbody(body, mode); };
  switch (KvMimeEntityWalk::Walk(mail, visit, write)) {
    case KvMimeEntityWalk::kStopped:
      _dropQueuedTxtAttachments();
      break;
    // The removal could not be written back, so the whole mail is quarantined instead of going on
    // with the attachment.
    case KvMimeEntityWalk::kRewriteFailed:
      _dropQueuedTxtAttachments();
      _doAction(kActionQuarantine, mail, outcome, KvActionHandle::kDLP, "DP");
      break;
    default:
      _addQueuedTxtAttachments();
      if (*outcome == kOutcomePassed) HandleFilesBesideMime(mail, outcome);
      break;
  }
  return 0;
}

// Handles files attached to the note outside its MIME parts. Their records are keyed by the stored
// file name, not by the "number-name" key of the MIME walk. The visitor returns 1 once an action
// has settled the whole mail and 0 otherwise.
void KvDLPScanner::HandleFilesBesideMime(KvMailMessage* mail, uint16_t* outcome) {
  std::set<std::string> beside;
  KvAttachments attachments;
  if (mail->GetFilesBesideMime(&beside) != 0 || beside.empty() || mail->GetAttachments(&attachments) != 0) return;
  auto visit = [&](KvAttachment& /*attachment*/, KvNoteEntity& entity) -> int {
    // Only the names are needed from here on, so the entity's resources are given back before the
    // first return.
    _releaseResEntity(&entity);
    if (m_attachmentFilters.find(entity.name) == m_attachmentFilters.end()) return 0;
    if (IsFileNameInExcludeList(entity.originalName)) return 0;
    int part = DoDLPAction(MAIL_PART_ATTACHMENT, mail, outcome, entity.name, entity.originalName);
    if (part == kRemoveAttachment) {
      // A file of another reading cannot be taken out alone: the mail goes whole.
      _doAction(kActionQuarantine, mail, outcome, KvActionHandle::kDLP, "DP");
      return 1;
    }
    return part == kStop ? 1 : 0;
  };
  _visitFilesBesideMime(beside, attachments, visit);
}

// Goes through the note's attachments and removes triggered ones singly. A failure to read the
// list is returned and becomes PostsiftItem's result.
int KvDLPScanner::HandleNotesAttachment(KvMailMessage* mail, uint16_t* outcome) {
  KvAttachments attachments;
  int status = mail->GetAttachments(&attachments);
  if (status != 0) {
    KVLOG(-1, "can't get attachment: %d", status);
    return status;
  }
  for (size_t i = 0; i < attachments.GetItemCount(); ++i) {
    KvAttachment& attachment = attachments[static_cast<WORD>(i)];
    KvNoteEntity entity;
    memset(&entity, 0, sizeof(entity));
    if (_createEntity(&attachment, &entity) != 0) continue;
    _releaseResEntity(&entity);
    // Two names are in play: records are looked up by the stored name, while the exclude list and
    // the notification use the original one.
    if (m_attachmentFilters.find(entity.name) == m_attachmentFilters.end()) continue;
    KVLOG(-1, "attachment %s is triggered", entity.name);
    if (IsFileNameInExcludeList(entity.originalName)) continue;
    KVLOG(-1, "attachment %s is not in exclude list", entity.name);
    int part = DoDLPAction(MAIL_PART_ATTACHMENT, mail, outcome, entity.name, entity.originalName);
    // The loop carries on after a removal, so several triggered attachments can go in one pass.
    // PostsiftItem later turns the "deleted" outcome into "modified".
    if (part == kRemoveAttachment) {
      if (m_replaceRemovedAttachments)
        _replaceAttachmentWithTxtFile(&attachment, 0);
      else
        _deleteObject(attachment);
      if (*outcome == kOutcomePassed) *outcome = kOutcomeDeleted;
    } else if (part == kStop) {
      break;
    }
  }
  return status;
}

// kv_lumbrin_scanner.cpp - the content filter's scan of one mail: the scan
// section of the filtering library from opening to close, the header part,
// the reading of each part's results (content rules resolved into the
// filter's action, DLP rules recorded in the rule's DLP scanner), the action
// on the whole mail, and what happens to a mail the filter cannot scan.
//
// Outcome 7 (an attachment removed, the mail goes on) is the scan's own; the
// task's flow reads 7 as a mail that is gone, so the scan reports it as 1
// (modified): the changed mail is then saved and delivered.
#include "KvLumbrinScanner.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "CKvLumbrinScanSettingManager.h"
#include "KvActionHandle.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvDLPScanner.h"
#include "KvDateTimes.h"
#include "KvI18NMessage.h"
#include "KvLumbrinCalls.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvScanText.h"
#include "KvText.h"
#include "StringPool.h"
#include "lumbrin/api/kvlb.h"

namespace {

constexpr int kMsgFilter = 70013;
constexpr int kMsgHeader = 70014;
constexpr int kMsgPassed = 70020;
constexpr int kMsgNoAction = 70027;
constexpr int kMsgWholeMail = 70028;
constexpr int kMsgBody = 70041;
constexpr int kMsgRule = 70045;
constexpr int kMsgAttachmentDeleted = 70062;
constexpr int kMsgUnreadable = 70019;
// Used as a printf format with two string arguments, first the rule and then the problem, so a
// changed text has to keep both places in that order.
constexpr int kMsgCannotScan = 70091;

const char kTokenPart[] = "MAILPART";
const char kTokenAction[] = "ACTION";
const char kTokenFilter[] = "CONTENT_FILTER_NAME";

const char* Message(int number) { return KvI18NMessage::GetMessage(number); }

}  // namespace

KvLumbrinScanner::KvLumbrinScanner() {
  _initMembers(Message(kMsgFilter));
  _initNotificationToken();
  m_filterName = Message(kMsgRule);
  m_currentAction = 0;
  // The 3 is the number of tokens added below; a further token needs a higher number here.
  m_detectTokens.Initialize(3, m_charsetInfo);
  m_detectTokens.AddOneToken(kTokenPart);
  m_detectTokens.AddOneToken(kTokenAction);
  m_detectTokens.AddOneToken(kTokenFilter);
  m_passMarker = 0;
  m_scannerLog.SetLogKind(KvScannerLog::kContentFilterLog);
}

KvLumbrinScanner::~KvLumbrinScanner() = default;

// Takes over one rule's settings. Apart from the user filters, what is kept points into the
// setting, which is borrowed: it has to live until the next call here or as long as mails are
// scanned. A null setting empties the scanner, so that PostsiftItem either stops at the rule count
// of 0 or, with DLP on, treats the rule as one that cannot scan.
int KvLumbrinScanner::LoadSettings(KvRegKey* localSettings, CKvLumbrinScanSetting* setting) {
  _loadServerSetting(localSettings);
  m_setting = setting;
  m_unusable.clear();
  if (setting == nullptr) {
    m_scanOption = nullptr;
    m_dlpSetting = nullptr;
    m_added = nullptr;
    m_actionRecord = nullptr;
    m_userFilters.clear();
    m_ruleCount = 0;
    m_contentEnabled = false;
    m_needNames = m_needContent = false;
    return 0;
  }
  const CContentFilterSeting& content = setting->GetContentPart();
  const CDLPSetting& dlp = setting->GetDLPPart();
  m_scanOption = setting->GetScanOption();
  m_dlpSetting = &dlp;
  m_ruleCount = content.count;
  // Copied and not pointed to, because matchedMask in these entries is working state of the scan
  // and changes with the mail, while the setting stays as it was loaded.
  m_userFilters = content.userFilters;
  m_added = &content.addedFilters;
  m_actionRecord = &content;
  m_contentEnabled = content.enabled;
  // The content filter and the DLP filter share one scan, so a name or a content is wanted as soon
  // as one of the two is enabled and asks for it.
  m_needNames = (content.enabled && content.attachmentName) || (dlp.enabled && dlp.attachmentName);
  m_needContent = (content.enabled && content.attachmentContent) || (dlp.enabled && dlp.attachmentContent);
  m_dlpSizeLimit = CKvLumbrinScanSettingManager::getInstance()->GetDLPSizeLimit();
  return 0;
}

// Sorts a type code into 2, 1 or 0, where 0 means that the code is in none of the lists. The
// ranges leave gaps on purpose of the second test: 2008 gives 2, 2007 falls between the ranges and
// gives 1, and 2017 gives 0.
int KvLumbrinScanner::CheckGenericFileType(int code) {
  if ((code >= 1000 && code <= 1010) || (code >= 2001 && code <= 2006) || code == 2008 ||
      (code >= 2010 && code <= 2016) || (code >= 3000 && code <= 3016) || (code >= 4000 && code <= 4010) ||
      (code >= 5000 && code <= 5013))
    return 2;
  if (code == 2000 || code == 2007 || code == 2009) return 1;
  return 0;
}

// The name is cut to 251 bytes so that it makes 255 with the four of ".txt". The conversion can
// lengthen it, hence the second cut. A null name gives the bare extension.
std::string KvLumbrinScanner::GetTxtExtensionFileName(const char* lmbcsName) {
  std::string name(lmbcsName != nullptr ? lmbcsName : "");
  if (name.size() > 251) name.resize(251);
  std::string utf8 = KvScanText::LmbcsToUtf8(name + ".txt");
  if (utf8.size() > 255) utf8.resize(255);
  return utf8;
}

// Depends on m_pMailMessage, so it has to be set before the scan asks for the type; without one
// the answer is a document.
mail_type_t KvLumbrinScanner::_mailType() const {
  return m_pMailMessage != nullptr && m_pMailMessage->IsMail() ? MAIL_TYPE_MESSAGE : MAIL_TYPE_DOCUMENT;
}

// Reads the filter name back from the detection tokens, so it describes the user filter that
// _extractResult matched last.
std::string KvLumbrinScanner::_detail() const {
  std::string detail = std::string(Message(kMsgRule)) + " - " + m_detectTokens.GetItemValue(kTokenFilter);
  if (detail.size() > 255) detail.resize(255);
  return detail;
}

void KvLumbrinScanner::_logDetection(const char* name) {
  m_scannerLog.AddLog(name, _detail().c_str(), _getActionIndex(m_currentAction), 'N', nullptr, 'N');
}

// Runs in a fixed order: reasons not to scan, the scan section opened, the header, the body and
// attachments, the DLP check over the whole mail, the end of the scan, the section closed. The
// return value tells whether scanning worked; what became of the mail is in *outcome. A mail that
// cannot be scanned is handled through _cannotScan and still returns 0.
int KvLumbrinScanner::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey* ruleKey, uint16_t* outcome, uint32_t*,
                                   KvActionHandle* handle) {
  if (int error = _beginPostsift(mail, handle, outcome, {KV_LMBR_ERR_NO_MAIL, KV_LMBR_ERR_NO_HANDLE, -1})) return error;
  const bool mailTask = handle->GetTaskType() == KvActionHandle::kRealTimeMail;
  const bool dlpOn = m_dlp != nullptr && m_dlp->IsDLPEnabled();

  // A filter that is on but cannot scan: never a silent pass.
  std::string problem = m_unusable;
  // The first problem found is the one reported. A part that is switched off is not asked, so its
  // broken settings do not hold up mails.
  if (problem.empty() && m_setting != nullptr) {
    if (m_contentEnabled) problem = m_setting->ContentProblem();
    if (problem.empty() && dlpOn) problem = m_setting->DLPProblem();
  }
  // Without a setting the rule count is 0, and the mail would leave unscanned at the test further
  // down; with DLP on, this makes it a problem instead.
  if (problem.empty() && m_setting == nullptr && dlpOn) problem = "no DLP setting was built for the rule";
  if (!problem.empty()) {
    // The same two exceptions as on the normal path: a mail that would not have been scanned is
    // not held because of a problem in the rule.
    if (mailTask && !mail->IsMail()) return 0;
    if (!m_contentEnabled && dlpOn && !m_dlp->IsMailBoundNeedScan(mail, handle)) return 0;
    const std::string rule = ruleKey != nullptr ? ruleKey->GetPath() : (m_setting ? m_setting->GetName() : "");
    char text[1024];
    snprintf(text, sizeof(text), Message(kMsgCannotScan), rule.c_str(), problem.c_str());
    CKvLumbrinScanSettingManager::getInstance()->ReportOnce("rule:" + rule, text);
    // _cannotScan acts, notifies and logs through these members, and no header scan has filled the
    // tokens on this path, so they are prepared here first.
    m_pMailMessage = mail;
    _initScanMembers(handle);
    _initTokens(mail, Message(kMsgFilter));
    m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);
    _cannotScan(mail, outcome, problem);
    return 0;
  }

  if (m_ruleCount == 0) {
    KVLOG(-1, "no content filter initialized, skiped scanning");
    return 0;
  }
  // Matches gather over the parts of one mail and are judged together at the end. They are cleared
  // before the skips below, so that a skipped mail does not keep the records of the one before.
  m_mailMatches.clear();
  if (m_dlp != nullptr) m_dlp->ClearRecords();
  if (!m_contentEnabled && dlpOn && !m_dlp->IsMailBoundNeedScan(mail, handle)) {
    KVLOG(-1, "CF(disabled),DLP(enabled),mail Bound (not scan), skiped scanning");
    return 0;
  }
  if (mailTask && !mail->IsMail()) return 0;

  m_currentAction = m_actionRecord->action;
  m_pMailMessage = mail;
  _initScanMembers(handle);
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);
  // Header and body bits add up during a mail, and _extractResult clears just the attachment bits;
  // left standing, a header hit of the last mail could complete a filter on this one.
  for (CContentFilterSeting::UserFilter& user : m_userFilters) user.matchedMask = 0;
  m_keyNumber = 0;
  m_finalAction = false;

  KvlbErrorCode err = KvLumbrinCalls::kOk;
  LbSGlobalMsgInfo info = {0, 0};
  // From a successful opening on, the code runs to the single close at the end. An early return in
  // between would leave the section open.
  m_section = kvlb_hf_prepareScanSection(&err, m_scanOption, &info);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "kvlb_hf_prepareScanSection: %d", static_cast<int>(err));
    // A failed opening can still hand back a section. It is closed with an error word of its own,
    // so that err keeps the cause for the text below.
    if (m_section != 0) {
      KvlbErrorCode closeWord = KvLumbrinCalls::kOk;
      kvlb_hf_closeScanSection(&closeWord, m_section, nullptr, 0, nullptr);
      m_section = 0;
    }
    char text[80];
    snprintf(text, sizeof(text), "the scan section cannot be opened, error %08x", err);
    _initTokens(mail, Message(kMsgFilter));
    _cannotScan(mail, outcome, text);
    return 0;
  }

  int result = 0;
  const mail_type_t type = _mailType();
  bool done = false;
  if (mail->IsMail()) {
    result = _scanMsgHeaders(mail);
    int part = kPartNothing;
    if (result == 0) {
      // A match under the pass action and no match at all both come back as kPartNothing; the
      // marker, set by _extractResult, is what separates them for the log.
      m_passMarker = 0;
      result = _extractResult(MAIL_PART_HEADER, Message(kMsgHeader), &part, false, type, nullptr);
    }
    // An error in the header skips the body, but the scan is still finished and the section closed
    // below.
    if (result != 0) {
      done = true;
    } else if (part == kPartWholeMail) {
      // The header alone decided the mail: it is acted on at once, and neither the body nor the
      // DLP check over the whole mail follows.
      _doLumbrinAction(mail, outcome);
      m_scannerLog.AddLog(Message(kMsgHeader), _detail().c_str(), _loggedActionId(m_currentAction, *outcome), 'N',
                          nullptr, 'N');
      done = true;
    } else if (m_passMarker) {
      _logDetection(Message(kMsgHeader));
    }
  } else {
    // A document of the database tasks: its tokens for the detection log.
    _initTokens(mail, Message(kMsgFilter));
  }

  const char* finalText = nullptr;
  if (!done) {
    result = mail->IsRFC822Message() ? _scanRFC822Message(mail, outcome) : _scanNotesMessage(mail, outcome);
    if (*outcome == kOutcomeAttachmentRemoved)
      finalText = Message(kMsgAttachmentDeleted);
    else if (!mailTask && m_currentAction == kActionNone)
      finalText = Message(kMsgPassed);
    // Documents of the database scans are never notified about.
    if (!mail->IsMail()) m_notificationPending = 0;
    // Comes after the parts have been read, as m_mailMatches is complete only then.
    CheckDLPWholeMailTriggered(type);
  }
  // Changed this late because the choice of finalText above and _doLumbrinAction both test for the
  // removed value.
  if (*outcome == kOutcomeAttachmentRemoved) *outcome = kOutcomeModified;
  _finishScan(mail, outcome, KvActionHandle::kContent, "CT", finalText);

  err = KvLumbrinCalls::kOk;
  uint32_t count = kvlb_hf_getFilterNo(&err, m_scanOption);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "kvlb_hf_getFilterNo: %d", static_cast<int>(err));
    result = KV_LMBR_ERR_CLOSE;
    count = 0;
  }
  // One slot per filter for the library to fill on closing. With a count of 0, also after a failed
  // query, one slot remains, so that the close gets a usable pointer and is still made.
  std::vector<lb_outcome_t> outcomes(count != 0 ? count : 1, 0);
  err = KvLumbrinCalls::kOk;
  kvlb_hf_closeScanSection(&err, m_section, outcomes.data(), static_cast<uint32_t>(outcomes.size()), nullptr);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "kvlb_hf_closeScanSection: %d", static_cast<int>(err));
    // Replaces an earlier scan error in the return value; *outcome is not touched, so what was
    // done to the mail stands.
    result = KV_LMBR_ERR_CLOSE;
  }
  m_section = 0;
  return result;
}

// Hands the four address and subject fields to the library as a scan without content. The hits
// stay in the section until _extractResult reads them, so that call has to follow before another
// part is scanned.
int KvLumbrinScanner::_scanMsgHeaders(KvMailMessage* mail) {
  const KvLumbrinCalls::MailHeaders headers = KvLumbrinCalls::ReadHeaders(mail);
  // Set before the scan, so that the notifications have sender and subject even when the library
  // fails on the header.
  KvLumbrinCalls::SetHeaderTokens(&m_notifyTokens, headers, Message(kMsgFilter),
                                  CKvLumbrinScanSettingManager::getInstance()->GetFilterVersion().c_str());

  KvlbErrorCode err = KvLumbrinCalls::kOk;
  LbSAttachExportField* fields = kvlb_hf_allocExportedField(&err);
  if (KvLumbrinCalls::Failed(err) || fields == nullptr) {
    KVLOG(-1, "kvlb_hf_allocExportedField: %d", static_cast<int>(err));
    return KV_LMBR_ERR_HEADER_FIELDS;
  }
  const std::pair<const char*, std::string> fieldTexts[] = {
      {"From\t", headers.sender}, {"To\t", headers.to}, {"CC\t", headers.cc}, {"Subject\t", headers.subject}};
  for (const auto& header : fieldTexts) {
    std::string value = KvScanText::LmbcsToUtf8(header.second);
    // Keeps the field within its limit: the longest name, "Subject" with its tab, takes 8 bytes,
    // which makes at most 1032 of the 2047 allowed.
    if (value.size() > 1024) value.resize(1024);
    std::string field = header.first + value;
    if (field.size() > 2047) field.resize(2047);
    kvlb_hf_addHeaderField(&err, fields, field.c_str(), "");
    if (KvLumbrinCalls::Failed(err)) {
      KVLOG(-1, "kvlb_hf_addHeaderField: %d", static_cast<int>(err));
      // A field that could not be added is left out and the others are still scanned. Without the
      // reset its error would be taken for a failure of the calls that follow.
      err = KvLumbrinCalls::kOk;
    }
  }
  // The values are UTF-8: said so, the library matches keywords of several
  // bytes per character (Japanese, Chinese) inside a subject as it does in
  // bodies, instead of asking for word boundaries of a one-byte charset.
  kvlb_hf_addHeaderField(&err, fields, "Content-Type\ttext/plain", "charset\tUTF-8");
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "kvlb_hf_addHeaderField: %d", static_cast<int>(err));
    err = KvLumbrinCalls::kOk;
  }
  try {
    // An exception of the library must not leave this function, or the fields would not be freed
    // and the section not closed.
    kvlb_hf_scanContentM(&err, m_section, 1, fields, nullptr, 0, nullptr);
  } catch (...) {
    KVLOG(-1, "Error: catch an exception in LMbr");
    err = static_cast<KvlbErrorCode>(-1);
  }
  KvlbErrorCode freeWord = KvLumbrinCalls::kOk;
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "scan message headers: %d", static_cast<int>(err));
    kvlb_hf_freeExportedField(&freeWord, fields);
    return KV_LMBR_ERR_HEADER_SCAN;
  }
  kvlb_hf_freeExportedField(&freeWord, fields);
  return 0;
}

// Turns the hits of the part just scanned into a verdict. User filters set *partOutcome, the
// current action and the notification texts; DLP rules are just recorded for the DLP scanner and
// do not change *partOutcome. The caller carries out the action. On an error *partOutcome stays
// kPartNothing.
int KvLumbrinScanner::_extractResult(mail_part_t part, const char* partName, int* partOutcome, bool attachment,
                                     mail_type_t type, const char* attachmentKey) {
  *partOutcome = kPartNothing;
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  const LbSActionInfo** events = nullptr;
  size_t eventCount = 0;
  kvlb_hf_queryEvents(&err, m_section, &events, &eventCount, nullptr);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "scan message headers(kvlb_hf_queryEvents): %d", static_cast<int>(err));
    return KV_LMBR_ERR_RESULT;
  }
  const LbSScanResultDetail* chain = nullptr;
  kvlb_hf_queryScanResult(&err, m_section, &chain, nullptr);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "scan message headers(kvlb_hf_queryScanResult): %d", static_cast<int>(err));
    return KV_LMBR_ERR_RESULT;
  }
  // Each attachment is judged on its own; header and body hits add up.
  for (CContentFilterSeting::UserFilter& user : m_userFilters)
    user.matchedMask &= static_cast<uint16_t>(~(CContentFilterSeting::kPartAttachmentContent |
                                                CContentFilterSeting::kPartAttachmentName));

  RuleMatchSet partMatches;
  const bool dlpOn = m_dlp != nullptr && m_dlp->IsDLPEnabled();
  const size_t addedCount = m_added != nullptr ? m_added->size() : 0;
  for (const LbSScanResultDetail* record = chain; record != nullptr; record = record->pNext) {
    // Up to ten keys per record, ended early by a null. A key is the decimal index of an entry in
    // m_added: "12" stands for entry 12. An index outside the list drops the rest of this record,
    // and the next record is read.
    for (int k = 0; k < 10 && record->pszKeys[k] != nullptr; ++k) {
      uint16_t n = static_cast<uint16_t>(strtoul(record->pszKeys[k], nullptr, 10));
      if (n >= addedCount) break;
      const CContentFilterSeting::AddedFilter& added = (*m_added)[n];
      const uint16_t owner = added.owner;
      if (owner == CContentFilterSeting::kNoOwner) continue;
      // Owners are numbered with the user filters first and the DLP rules after them: with 3 user
      // filters, owner 5 is DLP rule 2.
      if (owner >= m_userFilters.size()) {
        if (!dlpOn) continue;
        RuleMatch match{static_cast<int64_t>(owner - m_userFilters.size()), part};
        // Two sets, because a DLP filter is judged on this part by itself and later on the whole
        // mail.
        m_mailMatches.insert(match);
        partMatches.insert(match);
        continue;
      }
      CContentFilterSeting::UserFilter& user = m_userFilters[owner];
      user.matchedMask |= added.partMask;
      // A filter over several parts fires once its bits are together: with a required mask of 0x5,
      // a hit worth 0x1 waits until one worth 0x4 arrives. Further hits leave the mask equal and
      // pass through here again, so the tokens name the filter that matched last.
      if (user.matchedMask != user.requiredMask) continue;
      m_actionTaken = 1;
      m_notificationPending = 1;
      // Read afresh for each match, since the branch for a removed attachment below overwrites it.
      m_currentAction = m_actionRecord->action;
      if (m_currentAction == kActionNone) {
        *partOutcome = kPartNothing;
        m_passMarker = 1;
      } else if (m_currentAction == kActionBlock && attachment && m_actionRecord->deleteAttachment) {
        *partOutcome = kPartRemoveAttachment;
        // Changed before the tokens are set, so that the texts and the log speak of a removal and
        // not of a block.
        m_currentAction = kActionDelete;
      } else {
        *partOutcome = kPartWholeMail;
      }
      // The four texts are expanded from these tokens, and _detail() reads the filter name from
      // them, so they have to be set first.
      m_detectTokens.SetItem(kTokenPart, partName != nullptr ? partName : "", 0);
      m_detectTokens.SetItem(kTokenFilter, user.name.c_str(), 0);
      m_detectTokens.SetItem(kTokenAction, _prepareAction(m_currentAction), 0);
      // With the pass action the texts keep the first header or body hit.
      if (!(m_adminText[0] != '\0' && !attachment && m_currentAction == kActionNone)) {
        m_detectTokens.TokenReplaceEx(m_actionRecord->adminMessage.c_str(), m_adminText, kDetectionTextSize, 1);
        m_detectTokens.TokenReplaceEx(m_actionRecord->internalMessage.c_str(), m_internalText, kDetectionTextSize, 1);
        m_detectTokens.TokenReplaceEx(m_actionRecord->externalMessage.c_str(), m_externalText, kDetectionTextSize, 1);
        m_detectTokens.TokenReplaceEx(m_actionRecord->ownerMessage.c_str(), m_ownerText, kDetectionTextSize, 1);
      }
    }
  }
  // Called after the whole chain, because a DLP filter may join several rules, whose hits can lie
  // in different records.
  CheckDLPMailPartTriggered(partMatches, part, attachmentKey, type);

  // Templates of the DLP events ("Template:" and the matched names).
  static const char kTemplate[] = "Template:";
  for (size_t i = 0; m_dlp != nullptr && events != nullptr && i < eventCount; ++i) {
    const LbSActionInfo* event = events[i];
    if (event == nullptr || event->pszExpression == nullptr ||
        strncmp(event->pszExpression, kTemplate, sizeof(kTemplate) - 1) != 0)
      continue;
    std::string rest = event->pszExpression + sizeof(kTemplate) - 1;
    std::set<std::string>* target = part == MAIL_PART_ATTACHMENT
                                        ? &m_dlp->AttachmentTemplates()[attachmentKey ? attachmentKey : ""]
                                    : part == MAIL_PART_BODY ? &m_dlp->BodyTemplates()
                                                             : &m_dlp->HeaderTemplates();
    size_t start = 0;
    // Splits at the commas and skips empty pieces: "A,,B" gives A and B, and the set drops
    // repeated names. The last piece ends at the end of the text, which puts start one past it and
    // stops the loop.
    while (start <= rest.size()) {
      size_t comma = rest.find(',', start);
      if (comma == std::string::npos) comma = rest.size();
      if (comma > start) target->insert(rest.substr(start, comma - start));
      start = comma + 1;
    }
  }
  // Done last, when chain and events have been read, so that the next part does not count these
  // hits again.
  kvlb_hf_resetScanSectionResult(&err, m_section);
  return 0;
}

// Records the first filter that triggers and stops, so the order of the filters is their priority.
// What is stored is the index into the DLP setting's filters, for attachments under the
// attachment's key; a null key counts as an empty one.
void KvLumbrinScanner::CheckDLPMailPartTriggered(const RuleMatchSet& matches, mail_part_t part, const char* key,
                                                 mail_type_t type) {
  if (m_dlp == nullptr || !m_dlp->IsDLPEnabled() || m_dlpSetting == nullptr || m_dlpSetting->filters.empty()) return;
  const std::vector<CDLPSetting::DLPFilter>& filters = m_dlpSetting->filters;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (!filters[i].IsTrigger(matches, part, type)) continue;
    if (part == MAIL_PART_HEADER) m_dlp->HeaderFilters().push_back(static_cast<int>(i));
    if (part == MAIL_PART_BODY) m_dlp->BodyFilters().push_back(static_cast<int>(i));
    if (part == MAIL_PART_ATTACHMENT) m_dlp->AttachmentFilters()[key ? key : ""].insert(static_cast<int>(i));
    return;
  }
}

// Finds filters that no single part satisfies, such as one asking for a hit in the header and
// another in the body. Here too the first that triggers is the one recorded.
void KvLumbrinScanner::CheckDLPWholeMailTriggered(mail_type_t type) {
  if (m_dlp == nullptr || !m_dlp->IsDLPEnabled() || m_dlpSetting == nullptr || m_mailMatches.empty()) return;
  const std::vector<CDLPSetting::DLPFilter>& filters = m_dlpSetting->filters;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (filters[i].IsTrigger(m_mailMatches, MAIL_PART_WHOLE, type)) {
      m_dlp->WholeMailFilters().push_back(static_cast<int>(i));
      return;
    }
  }
}

int KvLumbrinScanner::_doLumbrinAction(KvMailMessage* mail, uint16_t* outcome) {
  // Without a handle the call is treated as mail delivery, which affects just the wording of the
  // final action.
  const bool mailTask = m_pActionHandle == nullptr || m_pActionHandle->GetTaskType() == KvActionHandle::kRealTimeMail;
  switch (m_currentAction) {
    case kActionNone:
      m_actionTaken = 1;
      m_notificationPending = 1;
      m_notifyTokens.SetItem(lmbcsTKN_FINALACTION, Message(mailTask ? kMsgNoAction : kMsgPassed), 0);
      // An attachment removed earlier in this mail stays removed.
      if (*outcome != kOutcomeAttachmentRemoved) *outcome = kOutcomePassed;
      return 0;
    // Sets the outcome and the wording; the attachment itself is not taken out here.
    case kActionDelete:
      m_actionTaken = 1;
      m_notificationPending = 1;
      m_notifyTokens.SetItem(lmbcsTKN_FINALACTION, Message(kMsgAttachmentDeleted), 0);
      *outcome = kOutcomeAttachmentRemoved;
      return 0;
    default:
      // Block, quarantine ("CT") and redirect: the notifications go out only
      // once the action is done; a failed action leaves the mail held.
      _doAction(m_currentAction, mail, outcome, KvActionHandle::kContent, "CT");
      return 0;
  }
}

// Applies the rule's unscannable action to a part that could not be read, or to the whole mail
// when _cannotScan calls it. The cause replaces the four notification texts, including those of an
// earlier match.
void KvLumbrinScanner::_cannotScanPart(KvMailMessage* mail, uint16_t* outcome, const char* partName,
                                       const std::string& problem) {
  uint16_t action = m_unscannable.ActionFor(KvUnscannableSettings::kOther);
  // The part was not read: an action that removes one attachment takes the
  // whole mail out of the way instead.
  if (action == kActionDelete) action = kActionQuarantine;
  // The scan's own code for letting a mail go on is kActionNone, so a pass from the unscannable
  // settings is translated before logging.
  m_currentAction = action == kActionPass ? kActionNone : action;
  std::string cause = std::string(Message(kMsgUnreadable)) + ": " + problem;
  kv_strncpy(m_adminText, cause.c_str(), sizeof(m_adminText), (size_t)-1);
  kv_strncpy(m_internalText, cause.c_str(), sizeof(m_internalText), (size_t)-1);
  kv_strncpy(m_externalText, cause.c_str(), sizeof(m_externalText), (size_t)-1);
  kv_strncpy(m_ownerText, cause.c_str(), sizeof(m_ownerText), (size_t)-1);
  if (action == kActionPass) {
    // The mail goes on, but the administrator's settings can still lead to a notice that it was
    // not read.
    m_notificationPending = 1;
  } else {
    _doAction(action, mail, outcome, KvActionHandle::kContent, m_contentEnabled ? "CT" : "DP");
  }
  if (cause.size() > 254) cause.resize(254);
  m_scannerLog.AddLog(partName, cause.c_str(), _loggedActionId(m_currentAction, *outcome), 'N', nullptr, 'N');
}

// For mails where the scan stops altogether: it also finishes the scan, so the caller returns
// straight after it.
void KvLumbrinScanner::_cannotScan(KvMailMessage* mail, uint16_t* outcome, const std::string& problem) {
  _cannotScanPart(mail, outcome, Message(kMsgWholeMail), problem);
  _finishScan(mail, outcome, KvActionHandle::kContent, m_contentEnabled ? "CT" : "DP", nullptr);
}

// Returns true when the mail has been acted on as a whole and its other parts need no scan.
// Otherwise *removeIt tells the caller whether to take this attachment out; the removal is not
// made here. A causeText other than 0 replaces the usual cause of the reason.
bool KvLumbrinScanner::_unscannableAttachment(KvMailMessage* mail, uint16_t* outcome, const char* name,
                                              KvUnscannableSettings::Reason reason, bool* removeIt, int causeText) {
  *removeIt = false;
  const uint16_t action = m_unscannable.ActionFor(reason);
  const char* cause = Message(causeText != 0 ? causeText : KvUnscannableSettings::CauseOf(reason));
  KVLOG(-1, "attachment %s cannot be read for the content and DLP filters: %s", name, cause);
  m_notificationPending = 1;
  // An earlier text, from a match or from another unreadable attachment, is kept; this attachment
  // then shows in the log alone.
  if (m_adminText[0] == '\0') {
    std::string text = std::string(name) + ": " + cause;
    kv_strncpy(m_adminText, text.c_str(), sizeof(m_adminText), (size_t)-1);
    kv_strncpy(m_internalText, text.c_str(), sizeof(m_internalText), (size_t)-1);
    kv_strncpy(m_externalText, text.c_str(), sizeof(m_externalText), (size_t)-1);
    kv_strncpy(m_ownerText, text.c_str(), sizeof(m_ownerText), (size_t)-1);
  }
  bool gone = false;
  uint16_t logged = action;
  switch (action) {
    case kActionDelete:
      *removeIt = true;
      break;
    case kActionQuarantine:
      // Removed, and the whole mail kept in quarantine as it came.
      *removeIt = true;
      m_quarantineCopyPending = 1;
      break;
    case kActionBlock: {
      // The action starts from a passed outcome of its own, so an attachment removed earlier does
      // not enter into it; its result then replaces the earlier outcome.
      uint16_t mailOutcome = kOutcomePassed;
      _doAction(kActionBlock, mail, &mailOutcome, KvActionHandle::kContent, "CT");
      *outcome = mailOutcome;
      gone = true;
      break;
    }
    default:
      logged = kActionNone;
      break;
  }
  m_scannerLog.AddLog(name, cause, _loggedActionId(logged, *outcome), 'N', nullptr, 'N');
  return gone;
}

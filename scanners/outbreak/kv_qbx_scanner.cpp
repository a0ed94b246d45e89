// kv_qbx_scanner.cpp - the outbreak-prevention scanner: its engine handle,
// the scan of one mail (subject stage, then the MIME or Notes pass), the
// library scan section the texts are matched in, the true-type test of an
// attachment, and the block step.
//
// A mail meets the content criteria when every group the policy has
// matched: a subject text, a body text, an attachment name. The type
// criteria are per attachment: a name mask and/or a true file type.
#include "KvQBXScanner.h"

#include <string.h>

#include <vector>

#include "CKvLumbrinScanSettingManager.h"
#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvLumbrinCalls.h"
#include "KvMailMessage.h"
#include "KvRWLock.h"
#include "KvScanText.h"
#include "KvText.h"
#include "dynNOKSI.h"
#include "lumbrin/api/kvlb.h"

namespace {

constexpr int kMsgRules = 70039;
constexpr int kMsgBlockedByRule = 70040;

const char* Message(int number) { return KvI18NMessage::GetMessage(number); }

}  // namespace

// Opens an engine handle of the scanner's own, used for true file types. The constructor does not
// throw on failure: m_engineOpened stays unset, _typeMatch then meets no true-type criterion, and
// text and name matching work without the handle.
KvQBXScanner::KvQBXScanner() {
  _initMembers(Message(kMsgRules));
  _initNotificationToken();
  m_filterName = Message(kMsgRules);
  // The library must have been bound before the scanner is made. This is tested first, as the call
  // below goes through a pointer that binding fills in.
  if (dynamic_NKInit == nullptr || !NOKSI_is_loaded()) {
    KVLOG(-1, "NKInit returned error: %d", -1);
    return;
  }
  KvMutexGuard guard(SimpleMutex::nk_lock);
  int status = dynamic_NKInit(0, "ZRN3.0", 0, &m_engine);
  if (status != 0) {
    KVLOG(-1, "NKInit returned error: %d", status);
    // Whatever a failed call left in the handle is discarded, so that no later code takes it for
    // an open one.
    m_engine = 0;
    return;
  }
  m_engineOpened = true;
}

KvQBXScanner::~KvQBXScanner() {
  // Once the library is unbound the pointer can no longer be called, so the handle is ended only
  // while the binding stands. A scanner should therefore be destroyed before the engine's static
  // cleanup.
  if (m_engineOpened && NOKSI_is_loaded()) {
    KvMutexGuard guard(SimpleMutex::nk_lock);
    dynamic_NKQuit(m_engine);
  }
  // The scan option is given back only while the setting manager is started; otherwise the pointer
  // is just dropped.
  if (m_scanOption != nullptr && CKvLumbrinScanSettingManager::getInstance()->IsStarted()) {
    KvlbErrorCode err = KvLumbrinCalls::kOk;
    kvlb_hf_freeScanOption(&err, m_scanOption);
  }
  m_scanOption = nullptr;
  _clearRealTypes();
}

// Opens the section in which the subject and the body texts of one mail are matched. A policy with
// names or type criteria alone needs none, and m_section stays 0, which the body scans and
// _uninitScanSection test for.
void KvQBXScanner::_initScanSection() {
  if (m_settings.subjectItems.empty() && m_settings.bodyItems.empty()) return;
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  LbSGlobalMsgInfo info = {0, 0};
  m_section = kvlb_hf_prepareScanSection(&err, m_scanOption, &info);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "kvlb_hf_prepareScanSection: %d", static_cast<int>(err));
    // Without a section the content criteria are given up for this mail. PostsiftItem tests the
    // flag again after this call and goes on with the type criteria, if there are any.
    m_pending = false;
    // A handle given with a failure word must still be closed.
    if (m_section != 0) _uninitScanSection();
    m_section = 0;
  }
}

// Closes the section if one is open and does nothing otherwise, so it can be called at the end of
// every mail.
void KvQBXScanner::_uninitScanSection() {
  if (m_section == 0) return;
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  uint32_t count = kvlb_hf_getFilterNo(&err, m_scanOption);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "kvlb_hf_getFilterNo: %d", static_cast<int>(err));
    count = 0;
  }
  // The close call fills one outcome per filter. With no filters, or when their number is unknown,
  // one slot is still given so that the pointer is valid. The outcomes are not read: the verdict
  // comes from the events in _extractResult.
  std::vector<lb_outcome_t> outcomes(count != 0 ? count : 1, 0);
  err = KvLumbrinCalls::kOk;
  kvlb_hf_closeScanSection(&err, m_section, outcomes.data(), static_cast<uint32_t>(outcomes.size()), nullptr);
  if (KvLumbrinCalls::Failed(err)) KVLOG(-1, "kvlb_hf_closeScanSection: %d", static_cast<int>(err));
  m_section = 0;
}

// Tells whether the latest scan matched, by comparing the section's event count with the one seen
// before. If the subject raises it from 0 to 1, that is a match; a body that leaves it at 1 is
// none; one that raises it to 3 is. It must be called after each successful scan, or the events
// would be credited to the next one.
int KvQBXScanner::_extractResult(bool* matched) {
  *matched = false;
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  const LbSActionInfo** events = nullptr;
  size_t count = 0;
  kvlb_hf_queryEvents(&err, m_section, &events, &count, nullptr);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "scan message headers(kvlb_hf_queryEvents): %d", static_cast<int>(err));
    return -20126;
  }
  if (count > m_eventCount && events != nullptr) {
    *matched = true;
    m_eventCount = count;
  }
  return 0;
}

// Passes one content to the section. data is the bytes when inMemory is true and otherwise a file
// path, for which size is not used. Returns 0 or -1; the matches are fetched with _extractResult.
int KvQBXScanner::_scanContent(const char* data, size_t size, const void* fields, bool body, bool inMemory) {
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  const LbSAttachExportField* list = static_cast<const LbSAttachExportField*>(fields);
  // An exception from the library, or from allocating the copy, becomes an ordinary scan failure
  // and does not leave the mail's processing.
  try {
    if (inMemory) {
      // The library gets a private copy with a closing zero that size does not count, so the
      // caller's bytes need no terminator.
      std::vector<char> copy(data, data + size);
      copy.push_back('\0');
      kvlb_hf_scanContentM(&err, m_section, body ? 1 : 0, list, copy.data(), size, nullptr);
    } else {
      kvlb_hf_scanContentF(&err, m_section, body ? 1 : 0, list, data, nullptr);
    }
  } catch (...) {
    KVLOG(-1, "Error: catch an exception in LMbr");
    err = static_cast<KvlbErrorCode>(-1);
  }
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "failed to scan content: %d", static_cast<int>(err));
    return -1;
  }
  return 0;
}

// The first stage of the content criteria. Afterwards m_hit means that the subject alone decided,
// m_pending that body or names must still match, and neither that the content criteria cannot be
// met.
void KvQBXScanner::_scanMsgSubject(KvMailMessage* mail) {
  if (m_settings.subjectItems.empty()) {
    m_pending = !m_settings.bodyItems.empty() || !m_settings.attachmentNames.empty();
    return;
  }
  std::string subject;
  KvText item;
  if (mail->GetSubject(&item) == 0) item.GetValue(&subject);
  std::string header = "Subject\t" + KvScanText::LmbcsToUtf8(subject);
  // The field is held to 2047 bytes; "Subject" and the tab take 8 of them, which leaves 2039 for
  // the text.
  if (header.size() > 2047) header.resize(2047);
  KvlbErrorCode err = KvLumbrinCalls::kOk;
  LbSAttachExportField* fields = kvlb_hf_allocExportedField(&err);
  if (KvLumbrinCalls::Failed(err) || fields == nullptr) {
    KVLOG(-1, "kvlb_hf_allocExportedField: %d", static_cast<int>(err));
    m_pending = false;
    return;
  }
  kvlb_hf_addHeaderField(&err, fields, header.c_str(), "");
  // A failed header call skips the scan but not the release. err keeps the failure, and the test
  // after the release handles both calls.
  int status = KvLumbrinCalls::Failed(err) ? -1 : 0;
  if (status == 0) {
    try {
      kvlb_hf_scanContentM(&err, m_section, 1, fields, "", 1, nullptr);
    } catch (...) {
      KVLOG(-1, "Error: catch an exception in LMbr");
      err = static_cast<KvlbErrorCode>(-1);
    }
  }
  // A separate word, so that the release cannot overwrite the result of the scan.
  KvlbErrorCode freeWord = KvLumbrinCalls::kOk;
  kvlb_hf_freeExportedField(&freeWord, fields);
  if (KvLumbrinCalls::Failed(err)) {
    KVLOG(-1, "scan message headers: %d", static_cast<int>(err));
    m_pending = false;
    return;
  }
  bool matched = false;
  _extractResult(&matched);
  if (!matched) {
    m_pending = false;
    return;
  }
  // The subject group is met. Further groups keep the criteria waiting; for a policy with subject
  // texts alone the hit is complete.
  if (!m_settings.bodyItems.empty() || !m_settings.attachmentNames.empty())
    m_pending = true;
  else
    m_hit = true;
}

// An empty list matches no name here. That a policy without names counts the group as met is
// expressed by m_nameSatisfied instead.
bool KvQBXScanner::_nameMatches(const char* upperName) const {
  return !m_settings.attachmentNames.empty() && _matchedInList(m_settings.attachmentNames.c_str(), upperName);
}

// Tests one attachment against the type criteria. With masks alone the name decides, with true
// types alone the content does, and with both the name must match first and then the content. With
// neither there is no match.
bool KvQBXScanner::_typeMatch(const char* upperName, const char* source, int kind, uint32_t size, const char* name) {
  const bool masks = !m_settings.attachmentMasks.empty();
  const bool types = !m_settings.realTypes.empty();
  if (masks) {
    if (upperName == nullptr || upperName[0] == '\0' || !_matchedInList(m_settings.attachmentMasks.c_str(), upperName))
      return false;
    if (!types) return true;
  } else if (!types) {
    return false;
  }
  // Without an engine handle of its own the scanner cannot type a file: no
  // type criterion can be met then (the handle failure was logged).
  if (!m_engineOpened) return false;
  return _realtypeMatch(m_engine, const_cast<char*>(source), kind, size, m_settings.realTypes,
                        const_cast<char*>(name));
}

// Carries out the verdict on the whole mail and replaces outcome with the result. With backup the
// mail is quarantined, and deleteMail false keeps it in delivery with a copy in quarantine.
// Without backup it is blocked and deleteMail has no effect. A null name writes no log entry.
void KvQBXScanner::_toBlockMsg(KvMailMessage* mail, uint16_t* outcome, const char* name, bool deleteMail) {
  uint16_t action = kActionBlock;
  uint16_t done = kOutcomePassed;
  if (m_settings.backup) {
    action = kActionQuarantine;
    if (deleteMail) {
      _doAction(kActionQuarantine, mail, &done, KvActionHandle::kContent, "QB");
    } else {
      KvActionHandle::QuarantineLogInfoItem item;
      memset(&item, 0, sizeof(item));
      // Three bytes take in the terminating zero.
      memcpy(item.blockType, "QB", 3);
      done = _toQuarantineDeliverMsg(mail, item) == 0 ? kOutcomeModifiedQuarantineCopy : kOutcomeActionFailed;
    }
    if (done != kOutcomeActionFailed) KVLOG(-1, "QBX triggered and mail quarantined");
  } else {
    _doAction(kActionBlock, mail, &done, KvActionHandle::kContent, "QB");
    if (done != kOutcomeActionFailed) KVLOG(-1, "QBX triggered and mail blocked");
  }
  *outcome = done;
  if (name != nullptr)
    m_scannerLog.AddLog(name, Message(kMsgRules), _loggedActionId(action, done), 'B', nullptr, 'N');
}

// Runs one mail through the subject stage, then the MIME or Notes pass, then the pending
// quarantine copy. The state of the mail is kept in members, so calls on one object must not
// overlap.
int KvQBXScanner::PostsiftItem(KvMailMessage* mail, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*,
                               KvActionHandle* handle) {
  // Each mail gets a new section, so its events are counted from zero again.
  m_eventCount = 0;
  if (int error = _beginPostsift(mail, handle, outcome, {KV_QBX_ERR_ARGUMENTS, KV_QBX_ERR_ARGUMENTS, -1})) return error;
  if (!m_settings.loaded) return 0;
  m_pMailMessage = mail;
  _initScanMembers(handle);
  m_hit = false;
  _initTokens(mail, Message(kMsgRules));
  m_scannerLog.SetLogSection(handle, mail, &m_notifyTokens);

  m_typeCriteria = !m_settings.attachmentMasks.empty() || !m_settings.realTypes.empty();
  m_pending = !m_settings.subjectItems.empty() || !m_settings.bodyItems.empty() ||
              !m_settings.attachmentNames.empty();
  // A group the policy does not have counts as met from the start, so the passes can ask for both
  // flags without looking at the policy.
  m_nameSatisfied = m_settings.attachmentNames.empty();
  m_bodySatisfied = m_settings.bodyItems.empty();
  if (m_pending) {
    _initScanSection();
    // Tested again because _initScanSection clears the flag when no section could be opened.
    if (m_pending) _scanMsgSubject(mail);
  }
  if (m_hit) {
    _toBlockMsg(mail, outcome, Message(kMsgBlockedByRule), true);
  } else if (m_pending || m_typeCriteria) {
    if (mail->IsRFC822Message())
      _scanRFC822Message(mail, outcome);
    else
      _scanNotesMessage(mail, outcome);
    // Attachments were removed but the mail goes on, so one copy is quarantined now. A mail that
    // was blocked is left out by the comparison, which relies on the order of the outcome values.
    if (m_quarantineCopyPending && *outcome < kOutcomeBlocked) _toBlockMsg(mail, outcome, nullptr, false);
  }
  // Closed after the passes, which still scan body texts in the section.
  _uninitScanSection();
  m_scannerLog.WriteToDB(KvActionHandle::kRealTimeMail);
  return 0;
}

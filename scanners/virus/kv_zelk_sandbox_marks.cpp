// kv_zelk_sandbox_marks.cpp - the files the virus filter sets aside for the
// sandbox-analysis server: the sandbox test of one file, the true-type test
// that records type candidates, the advanced engine's file-information
// callback, and the X_ZELK_* items written on the note at the end of a scan.
//
// The items are the scan's own: items of that name already on an incoming
// note (written by whoever sent it) are removed before the scan, so the
// sandbox task never trusts a sender's file list or notification texts.
#include <string.h>
#include <strings.h>

#include <set>
#include <string>

#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvZELKHelper.h"
#include "KvZELKScanner.h"
#include "notes/console.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

// AddZELKXHeader writes these four items and _clearZELKItems removes them before the scan. A new
// item has to be added in both places, or a copy that came with the mail would survive.
const char* const kSuspiciousFile = "X_ZELK_SUSPICIOUSFILE";
const char* const kSuspiciousFileEx = "X_ZELK_SUSPICIOUSFILE_EX";
const char* const kRuleSetting = "X_ZELK_RULE_SETTING";
const char* const kScanType = "X_ZELK_SCAN_TYPE";

// This is compared with a record's type, while kExecutableFileType is compared with its fileType.
// The equal numbers belong to two different fields and must not be merged.
constexpr uint32_t kLayerBeginRecord = 7;
constexpr uint32_t kExecutableFileType = 7;
constexpr uint32_t kComTypeLimit = 71680;

// Expects the extension without its dot and already in upper case: "JS" is found, "js" is not. The
// callback converts it first.
bool IsScriptExtension(const std::string& upper) {
  static const std::set<std::string> kScripts = {"VBS", "JS", "VBE", "JSE", "WSF", "PS1"};
  return kScripts.count(upper) != 0;
}

// Compares whole entries byte for byte. The text is built from the returned length, not from a
// terminator, and a missing item has no entries, so the answer is false.
bool HasTextEntry(NOTEHANDLE note, const char* item, const std::string& value) {
  WORD count = NSFItemGetTextListEntries(note, item);
  for (WORD i = 0; i < count; ++i) {
    char buffer[65536];
    WORD length = NSFItemGetTextListEntry(note, item, i, buffer, sizeof(buffer) - 1);
    if (std::string(buffer, length) == value) return true;
  }
  return false;
}

// The append call needs an existing item, so the first value creates the list. allowDuplicates
// matters only from the second value on.
void AppendText(NOTEHANDLE note, const char* item, const std::string& value, bool allowDuplicates) {
  if (!NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item)))) {
    NSFItemCreateTextList(note, item, value.c_str(), static_cast<WORD>(value.size()));
    return;
  }
  NSFItemAppendTextList(note, item, value.c_str(), static_cast<WORD>(value.size()), allowDuplicates ? TRUE : FALSE);
}

std::string KeyText(KvRegKey* key, const char* name) {
  if (key == nullptr) return "";
  char buffer[1024] = {0};
  if (key->GetValue(name, buffer, KV_REG_TEXT, sizeof(buffer), nullptr) != 0) return "";
  return buffer;
}

}  // namespace

// The first two tests are gates that hold for every file; after them either of two reasons is
// enough: a heuristic finding with both of its switches on, or a recorded true type. The second
// works only once _realtypeMatch has run for the file.
bool KvZELKScanner::IsNeedSendFileToZELKServer(const std::string& name, bool heuristic) const {
  const KvZELKScanSettings& s = m_settings;
  if (!s.zelkProberServerEnabled || m_resend || !s.zelkEnabled || !m_zelkServerUp) return false;
  // The direction limit applies to mail scans alone; other scanner types pass here whatever
  // m_bound holds.
  if (m_scannerType == kMailScan && s.zelkOnlyInbound && m_bound != 4 && m_bound != 6) return false;
  if (s.zelkAttachmentRecommended && s.zelkAttachmentPLOM && heuristic) return true;
  if (!s.zelkAttachmentFileType) return false;
  for (const ScanFileInfo& candidate : m_trueTypeCandidates) {
    if (candidate.fileName == name) return true;
  }
  return false;
}

// Takes the size from m_currentFileSize, so it must be called while that file is still the current
// one. Repeated calls add repeated entries; AddZELKXHeader drops those with equal encoded name and
// size.
void KvZELKScanner::_recordTrueTypeCandidate(const char* name, int type, int subtype) {
  ScanFileInfo candidate;
  candidate.fileName = name;
  candidate.size = m_currentFileSize;
  candidate.type = type;
  candidate.subtype = subtype;
  m_trueTypeCandidates.push_back(candidate);
}

// Answers whether the data's real type is in `types`. On the way it also tests the type against
// the rule's sandbox types and records a candidate, so a call has an effect even when the answer
// is false.
bool KvZELKScanner::_realtypeMatch(long engineHandle, char* source, int resourceKind, uint32_t length,
                                   const RealTypeList& types, char* fileName) {
  KvScanEngine* engine = m_runningEngine != nullptr ? m_runningEngine : m_noksi.get();
  if (engine == nullptr || source == nullptr) return false;
  NKDTYPE type;
  memset(&type, 0, sizeof(type));
  int result;
  if (resourceKind == kResourceMemory) {
    // The engine types the `length` bytes it is given (a zero-padded copy of
    // a small part types the same bytes); the engine wrapper asks once per
    // part and mail.
    result = engine->DataType(engineHandle, source, static_cast<int>(length), &type);
  } else {
    result = engine->ResourceDataType(engineHandle, source, 0, 0, length, &type);
  }
  if (result < 0) {
    KVLOG(2, "failed to get real data type: %d", result);
    return false;
  }
  short mainType = static_cast<short>(type.type);
  short subType = static_cast<short>(type.subtype);
  // Small data of main type 5 keeps that type only if its name ends in .com. For example, 5000
  // bytes named "a.txt" become type 18 with subtype -1, "a.com" stays 5, and 71681 bytes stay 5
  // under any name.
  if (mainType == 5 && length <= kComTypeLimit) {
    // A null name counts as length 0, and the minimum of 4 keeps the pointer to the last four
    // characters inside the name.
    size_t nameLength = fileName != nullptr ? strlen(fileName) : 0;
    bool comName = nameLength >= 4 && strcasecmp(fileName + nameLength - 4, ".com") == 0;
    if (!comName) {
      mainType = 18;
      subType = -1;
    }
  }
  if (m_settings.zelkAttachmentFileType && fileName != nullptr && fileName[0] != '\0') {
    std::vector<RealTypeItem> storage;
    RealTypeList sandboxTypes;
    for (const KvZELKTypeEntry& entry : m_settings.zelkRealTypes) {
      storage.push_back({static_cast<int16_t>(entry.type), static_cast<int16_t>(entry.subtype)});
    }
    // Pointers are taken only after storage is complete, because a further push_back could move
    // its elements and leave earlier pointers dangling.
    for (RealTypeItem& item : storage) sandboxTypes.push_back(&item);
    // A part of type 18 or 28 that carries the name from message 70012 is not recorded as a
    // candidate. A file of the same type under another name still is.
    bool body = (mainType == 18 || mainType == 28) && strcmp(fileName, KvI18NMessage::GetMessage(70012)) == 0;
    if (!body && _typeTriggered(mainType, subType, sandboxTypes)) {
      _recordTrueTypeCandidate(fileName, mainType, subType);
    }
  }
  // The caller's list is tested with the adjusted type from above, independent of whether a
  // sandbox candidate was recorded.
  return _typeTriggered(mainType, subType, types);
}

// Walks the linked list of records and adds matching files to the afiFindings of the ParaInfo
// passed as user data. Unusable records are skipped one by one, and the result is 0 on every path.
int KvZELKScanner::_afi_callback(NKCONTEXT handle, _NKAFIH* records, void* user) {
  (void)handle;
  ParaInfo* para = static_cast<ParaInfo*>(user);
  if (para == nullptr || para->owner == nullptr) return 0;
  const KvZELKScanSettings& s = para->owner->m_settings;
  for (_NKAFIH* record = records; record != nullptr; record = record->next) {
    if (record->type >= 24) {
      KVLOG(3, "Unsupported AFI");
      continue;
    }
    if (record->status == 0) {
      KVLOG(3, "Invalid AFI");
      continue;
    }
    // The size is tested before the file name, file type and layer are read, so those come only
    // from records at least as large as the structure used here.
    if (record->size < sizeof(_NKAFIH) || record->version < 1) {
      KVLOG(3, "Data too small");
      continue;
    }
    // Status 0 was logged above; other values than 1 are passed over silently.
    if (record->status != 1) continue;
    if (record->type != kLayerBeginRecord) continue;
    KVLOG(3, "_afi_callback:AFI event is AFI_LAYER_BGN_ID.");
    std::string name = record->fileName != nullptr ? record->fileName : "";
    bool add = record->fileType == kExecutableFileType && s.zelkAttachmentExe;
    // The last dot decides, so "report.txt.js" counts as JS. A name without a dot can be added
    // only through its executable file type.
    size_t dot = name.rfind('.');
    if (!add && dot != std::string::npos && s.zelkAttachmentScript) {
      std::string extension = name.substr(dot + 1, 256);
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which bytes above 127 can give.
      for (char& c : extension) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      add = IsScriptExtension(extension);
    }
    if (add) {
      ScanInfo finding;
      finding.fileName = name;
      finding.layer = record->layer;
      para->afiFindings.push_back(finding);
    }
  }
  return 0;
}

// Has to run before AddZELKXHeader for the same mail, since it removes the items by name and
// cannot tell the scan's own marks from those that came with the mail.
void KvZELKScanner::_clearZELKItems(KvMailMessage* mail) {
  // Once per mail: the virus filters of further rules on this thread add
  // their marks to those of the first.
  static thread_local const KvMailMessage* clearedMail = nullptr;
  static thread_local NOTEID clearedId = 0;
  NOTEHANDLE note = mail->GetNotehandle();
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  // The pointer alone is not enough, as a later mail object can get the address of a freed one;
  // the note ID tells them apart. An ID of 0 identifies no note, so it never counts as already
  // cleared.
  if (clearedMail == mail && clearedId == id && id != 0) return;
  clearedMail = mail;
  clearedId = id;
  for (const char* item : {kSuspiciousFile, kSuspiciousFileEx, kRuleSetting, kScanType}) {
    if (NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item)))) {
      KVLOG(2, "removing %s that the mail brought along", item);
      NSFItemDelete(note, item, static_cast<WORD>(strlen(item)));
    }
  }
}

// Fills the token values first, then the rule's configuration with the expanded templates, then
// the file lists, and saves the note last. Returns the status of that save, or 0 for a null mail.
uint16_t KvZELKScanner::AddZELKXHeader(KvMailMessage* mail) {
  if (mail == nullptr) return 0;
  _settleTokens();
  NOTEHANDLE note = mail->GetNotehandle();
  KvZELKHelper::SCAN_INFO info;
  KvZELKHelper::RULE_CFG& cfg = info.ruleCfg;

  // Tokens the sandbox task fills in later stay as they are.
  static const char* const kKept[] = {"SCAN_TIME",
                                      "MATCHING_FILTER",
                                      "FINAL_ACTION",
                                      "ADMIN_FILTER_INFORMATION",
                                      "INTERNAL_FILTER_INFORMATION",
                                      "EXTERNAL_FILTER_INFORMATION",
                                      "OWNER_FILTER_INFORMATION"};
  // Each token gets its own marker as its value, for example SCAN_TIME gets "%SCAN_TIME%", so the
  // replacement below puts the same marker back into the text.
  for (const char* token : kKept) m_notifyTokens.SetItem(token, (std::string("%") + token + "%").c_str(), 0);
  char server[MAXUSERNAME + 1] = {0};
  SECKFMGetUserName(server);
  m_notifyTokens.AddOneToken("SERVER");
  m_notifyTokens.SetItem("SERVER", server, 0);
  // Runs after the loop above on purpose: outside real-time mail the owner text is already known
  // and replaces the marker just set for OWNER_FILTER_INFORMATION.
  if (m_pActionHandle != nullptr && m_pActionHandle->GetTaskType() != KvActionHandle::kRealTimeMail) {
    char path[1024] = {0};
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    if (db != NULLHANDLE) NSFDbPathGet(db, path, nullptr);
    m_notifyTokens.SetItem("DATABASE", path, 0);
    m_notifyTokens.SetItem("OWNER_FILTER_INFORMATION", m_settings.zelkOwnerMessage.c_str(), 0);
  }
  auto replace = [this](const std::string& tmpl) {
    char out[4096] = {0};
    if (!tmpl.empty()) m_notifyTokens.TokenReplaceEx(tmpl.c_str(), out, sizeof(out), 0);
    std::string text = out;
    // 4093 characters plus the line end make 4095, which with a terminator fits 4096 bytes. An
    // empty template yields just the line end.
    return text.substr(0, 4093) + "\r\n";
  };
  cfg.ruleName = KeyText(m_ruleKey, "RuleName");
  int32_t priority = 0;
  if (m_ruleKey != nullptr) m_ruleKey->GetValue("RulePriority", &priority, KV_REG_NUMBER, sizeof(priority), nullptr);
  cfg.rulePriority = std::to_string(priority);
  // The low four bits hold one action: 5 becomes 8, 4 stays 4, 2 becomes 1 and anything else 2.
  // The notification flags start at 0x10, so they cannot collide. Action 5 with the administrator
  // and external sender flags gives 8 + 0x10 + 0x80 = 152, stored as the decimal text "152".
  int word = m_settings.zelkAction == 5 ? 8 : (m_settings.zelkAction == 4 ? 4 : (m_settings.zelkAction == 2 ? 1 : 2));
  if (m_settings.zelkAdminNotify) word |= 0x10;
  if (m_settings.zelkIntSenderNotify) word |= 0x20;
  if (m_settings.zelkIntRecipientNotify) word |= 0x40;
  if (m_settings.zelkExtSenderNotify) word |= 0x80;
  if (m_settings.zelkExtRecipientNotify) word |= 0x100;
  if (m_settings.zelkOwnerNotify) word |= 0x200;
  if (m_settings.zelkManagerNotificationDisabled) word |= 0x400;
  cfg.zelkAction = std::to_string(word);
  // The indexes follow the order of kNotifyTemplateKeys in the settings reader; changing one side
  // alone would swap texts between recipients.
  const std::string* t = m_settings.notifyTemplates;
  cfg.adminSubject = replace(t[0]);
  cfg.adminBody = replace(t[1]);
  cfg.internalSubject = replace(t[2]);
  cfg.internalBody = replace(t[3]);
  cfg.externalSubject = replace(t[4]);
  cfg.externalBody = replace(t[5]);
  cfg.safeStampEnabled = m_settings.zelkSafeStampInfoEnabled ? "1" : "0";
  cfg.subjectSafeStampMessage = m_settings.zelkSubjectSafeStampMessage;
  cfg.ownerSubject = replace(t[6]);
  cfg.ownerBody = replace(t[7]);
  cfg.zelkAdminMessage = m_settings.zelkAdminMessage;
  cfg.zelkInternalMessage = m_settings.zelkInternalMessage;
  cfg.zelkExternalMessage = m_settings.zelkExternalMessage;
  cfg.zelkOwnerMessage = m_settings.zelkOwnerMessage;
  info.engineVersion = m_engineVersion;
  info.patternVersion = m_patternVersion;

  std::set<std::string> listed;
  for (const ScanFileInfo& candidate : m_detectionCandidates) {
    KvZELKHelper::TriggeredFileInfo file;
    file.fileName = candidate.fileName;
    file.detectionName = candidate.detectionName;
    file.fileSize = static_cast<int32_t>(candidate.size);
    file.riskLevel = m_settings.zelkRiskLevel;
    info.files.push_back(file);
    std::string encoded = EncodeFileName(candidate.fileName, static_cast<int32_t>(candidate.size));
    // Both lists allow duplicates so that each file adds one entry to each of them, even when two
    // files share a name.
    AppendText(note, kSuspiciousFile, candidate.fileName, true);
    AppendText(note, kSuspiciousFileEx, encoded, true);
    listed.insert(encoded);
  }
  for (const ScanFileInfo& candidate : m_trueTypeCandidates) {
    std::string encoded = EncodeFileName(candidate.fileName, static_cast<int32_t>(candidate.size));
    // A file already listed as a detection is skipped here, so it keeps its detection name instead
    // of the generic true-type one. This depends on the detection loop running first.
    if (!listed.insert(encoded).second) continue;
    KvZELKHelper::TriggeredFileInfo file;
    file.fileName = candidate.fileName;
    file.detectionName = KvZELKHelper::kTrueTypeDetectionName;
    file.fileSize = static_cast<int32_t>(candidate.size);
    file.riskLevel = m_settings.zelkRiskLevel;
    info.files.push_back(file);
    AppendText(note, kSuspiciousFile, candidate.fileName, true);
    AppendText(note, kSuspiciousFileEx, encoded, true);
  }
  KvZELKHelper helper;
  const std::string& record = helper.SerializeScanInfo(info).Output();
  // Several rules can each add their record to one note, but an identical record is not stored
  // twice.
  if (!HasTextEntry(note, kRuleSetting, record)) AppendText(note, kRuleSetting, record, false);
  // One character is enough only while the scanner type is between 0 and 9.
  char scanType[2] = {static_cast<char>('0' + m_scannerType), '\0'};
  NSFItemSetText(note, kScanType, scanType, 1);
  // The forced update saves the note even if another process changed it since it was opened. A
  // failure is logged and handed to the caller.
  STATUS status = NSFNoteUpdate(note, UPDATE_FORCE);
  if (status != NOERROR) KVLOG(0, "saving the sandbox marks failed (%d)", status);
  return status;
}

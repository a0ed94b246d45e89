// ZELKActionHandler - the verdict road of one parked mail: reading what the
// scanners and the upload stored, running the rules, and disposing of the
// mail (see the header). Attachment removal, quarantine and stamp are in
// ZelkAttachmentRemoval.cpp; detection log and notifications in
// ZelkVerdictLog.cpp.
//
// Return pending: before the sandbox items leave a mail that goes back, a
// small companion document (Form "ZELK", stage "R") records the parked
// note, its origin, its form and its UNID. The copy back then runs from the
// companion: a crash or a failed copy leaves the companion, which the next
// reprocess pass finds, and a copy that was already stored (the mail lies in
// its mailbox, or left it after the companion was made) is not made again.
#include "ZelkActionHandler.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailHold.h"
#include "KvMailMessage.h"
#include "ZelkSettings.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/timedate.h"

// Applies stored scan verdicts to one parked note and then sends it back, cleans its original in
// place, or deletes it. The constructor copies the sandbox items of the note into members, so
// later steps still have these values once the items are stripped. DoAction then either runs the
// rules in order or, when there is nothing to judge, goes straight to the pass road. Rules share
// two lists: m_logItems holds the files of the current rule only, while m_removed grows across
// rules so that a file is not taken out twice. A mail's way back is written down in a companion
// note before anything is stripped, and RetryCopyBack works from that note alone, so it can be
// started over after any step.
const char* const ZELKActionHandler::kReturnPendingStage = "R";
const char* const ZELKActionHandler::kUnratedFileMark = "42EB6346-63D0-f143-5A67-8DB9E4A757EB";

namespace {

// Both StripForReturn and DeleteZELKXHeader walk this list, so a sandbox item missing from it
// would stay on the returned mail or the database document. The items named by a SHA-1 cannot be
// listed here because their names differ per mail; they come from X_ZELK_SHA1_LIST.
const char* const kZelkXHeaders[] = {
    "X_ZELK_SUSPICIOUSFILE",         "X_ZELK_SUSPICIOUSFILE_EX",       "X_ZELK_STAGE",
    "X_ZELK_UNTRIGGERED_RESULT",     "X_ZELK_TRIGGERED_RESULT",        "X_ZELK_ORIG_DB",
    "X_ZELK_ORIG_NOTEID",            "X_ZELK_SCAN_TYPE",               "X_ZELK_ACTION_TO_TAKE",
    "X_ZELK_NOTIF_ADMIN_SUBJECT",    "X_ZELK_NOTIF_INT_SUBJECT",       "X_ZELK_NOTIF_EXT_SUBJECT",
    "X_ZELK_NOTIF_ADMIN_BODY",       "X_ZELK_NOTIF_INT_BODY",          "X_ZELK_NOTIF_EXT_BODY",
    "X_ZELK_NOTIF_OWNER_SUBJECT",    "X_ZELK_NOTIF_OWNER_BODY",        "X_ZELK_NOTIF_DB_MANAGER_SUBJECT",
    "X_ZELK_NOTIF_DB_MANAGER_BODY",  "X_ZELK_NOTIF_SENDER",            "X_ZELK_NOTIF_ADMIN_ADDR",
    "X_ZELK_SHA1_LIST",              "X_ZELK_POLICY_NAME",             "X_ZELK_RULE_PRIORITY",
    "X_ZELK_RULE_NAME",              "X_ZELK_VIRUS_NAME",              "X_ZELK_ENABLE_SAFE_STAMP",
    "X_ZELK_SAFE_STAMP_PREFIX",      "X_ZELK_ENABLE_CONSOLE_LOG",      "X_ZELK_ORIG_FORM",
    "X_ZELK_RULE_SETTING",           "X_ZELK_REPLACED_NUM",            "X_ZELK_DUPLICATED_NAME",
    "X_ZELK_ERROR_REPROCESS",        "ZRN_Skip_Mail"};

// Items of the companion document of a mail whose copy back is pending.
const char kReturnNoteId[] = "X_ZELK_RETURN_NOTEID";
// Holds the 32 hex digits that UnidText writes and UnidFromText reads back.
const char kReturnUnid[] = "X_ZELK_RETURN_UNID";
// The origin's note of the mail's UNID before the first copy (0: none).
const char kReturnHolder[] = "X_ZELK_RETURN_HOLDER";

const int kMsgPass = 70020;
const int kMsgDelete = 70021;
const int kMsgBlock = 70023;
const int kMsgQuarantine = 70024;
const int kMsgUnknownDetection = 90064;
const int kMsgNotAnalysedDetection = 90206;

STATUS RemoveItem(NOTEHANDLE note, const char* name);

// What leaves a mail before it goes back: the sandbox items, the items
// named by its sample SHA-1s, RoutingState and the product's hold (the mail
// was held when it was parked; it goes back released); its own form comes
// back. Not saved here.
void StripForReturn(NOTEHANDLE note, const std::vector<std::string>& sha1List, const std::string& form) {
  for (const char* name : kZelkXHeaders) RemoveItem(note, name);
  for (const std::string& sha1 : sha1List) RemoveItem(note, sha1.c_str());
  RemoveItem(note, "RoutingState");
  RemoveAppLock(note);
  NSFItemSetText(note, "Form", form.c_str(), static_cast<WORD>(form.size()));
}

// Deletes until no item of that name is left, which covers a name that occurs more than once. A
// failed delete must end the loop, since the item would still be present and the loop would not
// finish. An absent item counts as success.
STATUS RemoveItem(NOTEHANDLE note, const char* name) {
  WORD length = static_cast<WORD>(strlen(name));
  STATUS status = NOERROR;
  while (NSFItemIsPresent(note, name, length)) {
    status = NSFItemDelete(note, name, length);
    if (status != NOERROR) break;
  }
  return status;
}

// Deletes a note for good: no document of the queue comes back.
STATUS DeleteForGood(DBHANDLE db, NOTEID id) {
  // The hard delete runs only after the ordinary delete succeeded, and its own status is not
  // passed on: NOERROR here speaks for the first delete.
  STATUS status = NSFNoteDelete(db, id, UPDATE_FORCE);
  if (status == NOERROR) NSFNoteHardDelete(db, id, 0);
  return status;
}

// Writes the four words as eight hex digits each, high word first: a File.Innards[1] of 0x1A
// starts the text with "0000001A". UnidFromText depends on this exact order and width.
std::string UnidText(const UNID& unid) {
  char text[40];
  snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0], unid.Note.Innards[1],
           unid.Note.Innards[0]);
  return text;
}

// Reverse of UnidText. A text that is not 32 characters long leaves the UNID untouched, which is
// why RetryCopyBack zeroes it first.
bool UnidFromText(const std::string& text, UNID* unid) {
  if (text.size() != 32) return false;
  DWORD parts[4];
  for (int i = 0; i < 4; ++i) parts[i] = static_cast<DWORD>(strtoul(text.substr(i * 8, 8).c_str(), nullptr, 16));
  unid->File.Innards[1] = parts[0];
  unid->File.Innards[0] = parts[1];
  unid->Note.Innards[1] = parts[2];
  unid->Note.Innards[0] = parts[3];
  return true;
}

}  // namespace

// If the note cannot be opened, the members keep their defaults and DoAction returns the open
// status before using them.
ZELKActionHandler::ZELKActionHandler(DBHANDLE db, NOTEID id) : m_db(db), m_id(id) {
  m_document.reset(new CNotesDocument(db, id));
  CNotesDocument& note = *m_document;
  if (note.IsOpen()) {
    m_originDb = note.GetItemStringValue("X_ZELK_ORIG_DB");
    m_originForm = note.GetItemStringValue("X_ZELK_ORIG_FORM");
    m_originNoteId = static_cast<NOTEID>(strtoul(note.GetItemStringValue("X_ZELK_ORIG_NOTEID").c_str(), nullptr, 10));
    m_policyName = note.GetItemStringValue("X_ZELK_POLICY_NAME");
    std::string scanType = note.GetItemStringValue("X_ZELK_SCAN_TYPE");
    // "1" becomes 0, "2" becomes 1, "3" becomes 2, and anything else, an empty item included,
    // becomes 3. Only 0 is treated as a mail that is copied back; every other value means a
    // document that is changed where it lies.
    m_scanType = scanType == "1" ? 0 : scanType == "2" ? 1 : scanType == "3" ? 2 : 3;
    m_adminAddress = note.GetItemStringValue("X_ZELK_NOTIF_ADMIN_ADDR");
    m_consoleLog = note.GetItemStringValue("X_ZELK_ENABLE_CONSOLE_LOG") == "1";
    m_replacedNumber = static_cast<int>(strtol(note.GetItemStringValue("X_ZELK_REPLACED_NUM").c_str(), nullptr, 10));
    std::vector<std::string> settings;
    note.GetTextListValue("X_ZELK_RULE_SETTING", &settings);
    // The order of the list is kept: it is the order in which the rules run, and the position is
    // the rule index stored in each log item.
    for (const std::string& entry : settings) {
      KvZELKHelper::SCAN_INFO rule;
      KvZELKHelper::DeSerializeScanInfo(entry.c_str(), &rule);
      m_rules.push_back(rule);
    }
    ReadAnalysedResults();
    m_errorReprocess = note.GetItemLongValue("X_ZELK_ERROR_REPROCESS") == 1;
    note.GetTextListValue("X_ZELK_SHA1_LIST", &m_sha1List);
  }
  // The setting is a negative one: when it is absent the call yields 0, so replacement by text is
  // on unless a nonzero value turns it off.
  m_replaceWithText = OSGetEnvironmentLong("ZRKQNotReplaceRemovedAttaWithText") == 0;
  KvActionHandle::InitMailBoxsNumber();
}

ZELKActionHandler::~ZELKActionHandler() = default;

// Follows two levels: X_ZELK_TRIGGERED_RESULT lists SHA-1s, and each SHA-1 is in turn the name of
// an item holding serialized records. Records are grouped by file name, so two samples with the
// same name share one entry and are told apart later by size.
void ZELKActionHandler::ReadAnalysedResults() {
  std::vector<std::string> triggered;
  m_document->GetTextListValue("X_ZELK_TRIGGERED_RESULT", &triggered);
  for (const std::string& sha1 : triggered) {
    std::vector<std::string> records;
    m_document->GetTextListValue(sha1.c_str(), &records);
    for (const std::string& entry : records) {
      KvZELKHelper::TriggeredFileInfo record;
      KvZELKHelper::DeSerializeTriggeredFileInfo(entry.c_str(), &record);
      m_analysed[record.fileName].push_back(record);
      m_analysedNames.insert(record.fileName);
    }
  }
}

STATUS ZELKActionHandler::DoAction() {
  KVLOG(3, "ZELKActionHandler::DoAction() Enter");
  if (!m_document->IsOpen()) {
    // Tried again by the next reprocess pass.
    KVLOG(0, "ZELKActionHandler::DoAction() cannot open document (%d): %s", static_cast<int>(m_id),
          GetNotesError(m_document->OpenStatus()).c_str());
    return m_document->OpenStatus();
  }
  STATUS status = NOERROR;
  // An unanalysed mail must reach the rules even with no records, because there the rules' own
  // file lists decide. Without that mark, an empty m_analysed means no rule could match, so the
  // rules are skipped.
  if (m_errorReprocess || !m_analysed.empty()) {
    KvMailMessage mail;
    mail.Initialize(m_document->Handle());
    status = RunRules(&mail);
  } else {
    KVLOG(3,
          "ZELKActionHandler::DoAction() Leave , there is notriggered attachment in document (%d), deliver this mail.",
          static_cast<int>(m_id));
    status = DoPassAction();
  }
  KVLOG(3, "ZELKActionHandler::DoAction() Leave , err= %d", status);
  return status;
}

// For a database document nothing has to be copied back: the original still lies in its database,
// so it only loses its sandbox items and regains its form. A mail has to travel and takes the road
// through ReturnToOrigin.
STATUS ZELKActionHandler::DoPassAction() {
  if (m_scanType != 0) {
    CNotesDatabase origin(m_originDb.c_str());
    if (origin.Handle() != NULLHANDLE) {
      CNotesDocument document(origin.Handle(), m_originNoteId);
      if (document.IsOpen()) DeleteZELKXHeader(document.Handle());
    }
    m_document->Discard();
    DeleteForGood(m_db, m_id);
    return NOERROR;
  }
  return ReturnToOrigin();
}

// Stops at the first rule that blocks; later rules are then neither run nor notified. The 1
// returned in that case is a plain marker, not a Notes status.
STATUS ZELKActionHandler::RunRules(KvMailMessage* mail) {
  for (size_t i = 0; i < m_rules.size(); ++i) {
    bool blocked = RunOneRule(m_rules[i], static_cast<int>(i));
    // Has to come before the next rule, because RunOneRule clears m_logItems, and before the
    // blocked branches, because they give up the document.
    SendNotification(mail, static_cast<int>(i));
    // QuarantineWhole also ends in blocked, so this flag must be tested first; otherwise the
    // branch below would delete a mail whose quarantine copy was not stored.
    if (blocked && m_keepParked) {
      // Neither delivered nor stored elsewhere: tried again by the next pass.
      m_document->Discard();
      return 1;
    }
    if (blocked) {
      // Not delivered: the parked mail goes, nothing is copied back.
      m_document->Discard();
      DeleteForGood(m_db, m_id);
      return 1;
    }
  }
  if (m_scanType == 0) return ReturnToOrigin();
  STATUS status = DeleteZELKXHeader(m_document->Handle());
  m_document->Discard();
  DeleteForGood(m_db, m_id);
  return status;
}

// The bits are tested in the order 1, 8, 2, and the first one set wins. A code of 10 (8 + 2) gives
// quarantine, 3 (2 + 1) gives pass. With none of them set, as for 0 or 4, the action is block,
// which is also the result for a rule without a readable number.
void ZELKActionHandler::GetMailAction(int code, int* action, std::string* codeText, std::string* actionText) {
  if (code & 1) {
    *action = kPass, *codeText = "EP", *actionText = CatalogueText(kMsgPass);
  } else if (code & 8) {
    *action = kQuarantine, *codeText = "EQ", *actionText = CatalogueText(kMsgQuarantine);
  } else if (code & 2) {
    *action = kDelete, *codeText = "ED", *actionText = CatalogueText(kMsgDelete);
  } else {
    *action = kBlock, *codeText = "EB", *actionText = CatalogueText(kMsgBlock);
  }
}

// Only "Q" and "B" are recognised; any other setting, an empty one included, lets the mail pass.
// Delete cannot be chosen here.
void ZELKActionHandler::GetZELKActionONUNANALYZED(int* action, std::string* codeText, std::string* actionText) const {
  std::string setting = ZELKSettingManager::GetACTIONONUNANALYZED();
  KVLOG(3, "ZELKSettingManager::GetACTIONONUNANALYZED().c_str()is %s", setting.c_str());
  if (setting == "Q") {
    *action = kQuarantine, *codeText = "EQ", *actionText = CatalogueText(kMsgQuarantine);
  } else if (setting == "B") {
    *action = kBlock, *codeText = "EB", *actionText = CatalogueText(kMsgBlock);
  } else {
    *action = kPass, *codeText = "EP", *actionText = CatalogueText(kMsgPass);
  }
}

// Looks for a record with the same name and size first. Without a usable name there, an unanalysed
// mail gets the "not analysed" text if the given rule lists the file and an empty string if it
// does not; an analysed mail gets the "unknown" text.
std::string ZELKActionHandler::GetVirusName(const std::string& fileName, int32_t size, int ruleIndex) const {
  auto found = m_analysed.find(fileName);
  if (found != m_analysed.end()) {
    for (const KvZELKHelper::TriggeredFileInfo& record : found->second) {
      if (record.fileSize == size) {
        if (!record.detectionName.empty()) return record.detectionName;
        // The first record of this size decides: if its detection name is empty, later records are
        // not searched and the fallback texts below apply.
        break;
      }
    }
  }
  if (m_errorReprocess && ruleIndex >= 0 && ruleIndex < static_cast<int>(m_rules.size())) {
    for (const KvZELKHelper::TriggeredFileInfo& file : m_rules[ruleIndex].files) {
      // Case is ignored here, unlike in the lookup in m_analysed above, which needs the exact
      // name.
      if (strcasecmp(file.fileName.c_str(), fileName.c_str()) == 0 && file.fileSize == size)
        return CatalogueText(kMsgNotAnalysedDetection);
    }
    return std::string();
  }
  return CatalogueText(kMsgUnknownDetection);
}

// Size counts only for names that have analysis records. With a.doc of 100 bytes in the list, a
// query for a.doc of 200 bytes is false if the name was analysed, but true if it was not, since
// the name alone then decides.
bool ZELKActionHandler::IsAttachemntNameExist(const std::vector<KvZELKHelper::TriggeredFileInfo>& list,
                                              const std::string& fileName, int32_t size) const {
  bool analysed = m_analysedNames.count(fileName) != 0;
  for (const KvZELKHelper::TriggeredFileInfo& record : list) {
    if (record.fileName == fileName && (!analysed || record.fileSize == size)) return true;
  }
  return false;
}

// Picks the files this rule condemns, then carries out its one action on all of them. True means
// the mail must not go on: it was blocked or handed to QuarantineWhole, and RunRules decides from
// m_keepParked what happens to the parked copy.
bool ZELKActionHandler::RunOneRule(const KvZELKHelper::SCAN_INFO& rule, int ruleIndex) {
  int action = kPass;
  std::string codeText, actionText;
  if (m_errorReprocess)
    GetZELKActionONUNANALYZED(&action, &codeText, &actionText);
  else
    GetMailAction(static_cast<int>(strtol(rule.ruleCfg.zelkAction.c_str(), nullptr, 10)), &action, &codeText,
                  &actionText);
  m_logItems.clear();
  std::vector<KvZELKHelper::TriggeredFileInfo> condemned;
  for (const KvZELKHelper::TriggeredFileInfo& file : rule.files) {
    std::string detection = GetVirusName(file.fileName, file.fileSize, ruleIndex);
    // Files carrying the mark for unrated files are left alone by the rule, so they are neither
    // logged nor removed.
    if (!m_errorReprocess && detection == kUnratedFileMark) continue;
    int riskLevel = 0;
    bool found = false;
    auto analysed = m_analysed.find(file.fileName);
    if (analysed != m_analysed.end()) {
      for (const KvZELKHelper::TriggeredFileInfo& record : analysed->second) {
        // The rule's file entry holds the threshold and the record holds the rating: with a
        // threshold of 2, a record rated 3 condemns the file and one rated 1 does not. The sizes
        // must match too, so a namesake of another size is not judged by this record.
        if (record.fileSize == file.fileSize && record.riskLevel >= file.riskLevel) {
          found = true;
          riskLevel = record.riskLevel;
          break;
        }
      }
    }
    // For an unanalysed mail the file stays condemned without a matching record, and its log entry
    // keeps risk level 0.
    if (!found && !m_errorReprocess) continue;
    // A file that an earlier rule took out is skipped, so it is not logged or removed a second
    // time.
    if (IsAttachemntNameExist(m_removed, file.fileName, file.fileSize)) continue;
    LOG_ITEM item;
    item.fileName = file.fileName;
    item.ruleIndex = ruleIndex;
    item.size = file.fileSize;
    item.riskLevel = riskLevel;
    item.action = action;
    item.actionCode = codeText;
    item.actionText = actionText;
    m_logItems.push_back(item);
    condemned.push_back(file);
  }
  // Only delete and quarantine take a file out. After a rule that passes, the file is still in the
  // mail, and a later rule may still act on it.
  if (action == kDelete || action == kQuarantine) m_removed.insert(m_removed.end(), condemned.begin(), condemned.end());
  // A rule without condemned files has no effect at all: even a blocking rule lets the mail go on
  // to the next rule.
  if (m_logItems.empty()) return false;

  // Works on the original document in its own database, not on the parked copy. It returns false
  // on every path, because there is no delivery to stop.
  if (m_scanType != 0) {
    CNotesDatabase origin(m_originDb.c_str());
    if (origin.Handle() == NULLHANDLE) return false;
    CNotesDocument document(origin.Handle(), m_originNoteId);
    if (!document.IsOpen()) return false;
    KvMailMessage originMail;
    originMail.Initialize(document.Handle());
    // The quarantine copy has to be made before DeleteAttachment, or it would lack the very files
    // it is kept for.
    if (action == kQuarantine) CopyToQuarDB(&originMail);
    GenerateZELKLog(&originMail);
    // Here block removes the files as well, since the document itself stays where it is.
    if (action != kPass) DeleteAttachment(&originMail, condemned);
    // This also saves the changed document. Its sandbox items are gone after the first rule that
    // gets here, which does not hurt later rules because they work from the members.
    DeleteZELKXHeader(document.Handle());
    return false;
  }
  KvMailMessage mail;
  mail.Initialize(m_document->Handle());
  if (action == kBlock) {
    GenerateZELKLog(&mail);
    return true;
  }
  // Asked before anything is changed: if a single condemned file cannot be taken out alone, no
  // file is removed and the whole mail is handled instead.
  if ((action == kDelete || action == kQuarantine) && !AllInTheParts(&mail, condemned)) {
    QuarantineWhole(&mail);
    return true;
  }
  if (action == kQuarantine) CopyToQuarDB(&mail);
  GenerateZELKLog(&mail);
  if (action == kDelete || action == kQuarantine) DeleteAttachment(&mail, condemned);
  // Reached by pass, delete and quarantine alike, but only if the rule condemned at least one
  // file.
  InsertSafeStamp(&mail);
  return false;
}

// Unlike StripForReturn, this leaves RoutingState and the hold alone and saves the note itself. A
// null handle is accepted and does nothing.
STATUS ZELKActionHandler::DeleteZELKXHeader(NOTEHANDLE note) {
  if (note == NULLHANDLE) return NOERROR;
  for (const char* name : kZelkXHeaders) RemoveItem(note, name);
  for (const std::string& sha1 : m_sha1List) RemoveItem(note, sha1.c_str());
  NSFItemSetText(note, "Form", m_originForm.c_str(), static_cast<WORD>(m_originForm.size()));
  return NSFNoteUpdate(note, UPDATE_FORCE);
}

// The order carries the guarantee: first the companion is saved, then the parked mail is stripped
// and saved, then the copy runs from the two note ids. If the mail were stripped first, a crash in
// between would leave it without its origin path and with no record of it.
STATUS ZELKActionHandler::ReturnToOrigin() {
  // The companion that carries the copy back through any failure.
  UNID unid = NoteUnid(m_document->Handle());
  NOTEID companionId = 0;
  STATUS status = NOERROR;
  {
    NOTEHANDLE companion = NULLHANDLE;
    status = NSFNoteCreate(m_db, &companion);
    const std::pair<const char*, std::string> items[] = {{"Form", "ZELK"},
                                                         {"X_ZELK_STAGE", kReturnPendingStage},
                                                         {"X_ZELK_ORIG_DB", m_originDb},
                                                         {"X_ZELK_ORIG_FORM", m_originForm},
                                                         {kReturnNoteId, std::to_string(m_id)},
                                                         {kReturnUnid, UnidText(unid)}};
    // The first failure stays in status and skips all later writes, so an incomplete companion is
    // not saved.
    for (const auto& item : items) {
      if (status == NOERROR)
        status = NSFItemSetText(companion, item.first, item.second.c_str(), static_cast<WORD>(item.second.size()));
    }
    // The SHA-1 list travels along so that RetryCopyBack can strip the parked mail on its own if
    // that step was not reached. TRUE permits duplicate entries.
    for (const std::string& sha1 : m_sha1List) {
      if (status == NOERROR)
        status = NSFItemAppendTextList(companion, "X_ZELK_SHA1_LIST", sha1.c_str(), static_cast<WORD>(sha1.size()),
                                       TRUE);
    }
    if (status == NOERROR) status = NSFNoteUpdate(companion, UPDATE_FORCE);
    if (companion != NULLHANDLE) {
      // The id must be read while the note is still open; it is all that RetryCopyBack gets to
      // find the companion.
      NSFNoteGetInfo(companion, _NOTE_ID, &companionId);
      NSFNoteClose(companion);
    }
  }
  if (status != NOERROR) {
    // Nothing changed yet on the parked mail: it stays at stage "3".
    KVLOG(0, "ZELKActionHandler: cannot record the return of document (%d): %s", static_cast<int>(m_id),
          GetNotesError(status).c_str());
    return status;
  }
  StripForReturn(m_document->Handle(), m_sha1List, m_originForm);
  status = NSFNoteUpdate(m_document->Handle(), UPDATE_FORCE);
  m_document->Discard();
  // A failed save is only logged, because RetryCopyBack opens the stored note again, still finds
  // X_ZELK_STAGE on it, and repeats the stripping and the save.
  if (status != NOERROR) {
    KVLOG(0, "ZELKActionHandler: saving document (%d) for its return failed: %s", static_cast<int>(m_id),
          GetNotesError(status).c_str());
  }
  return RetryCopyBack(m_db, companionId);
}

// Takes the id of the companion, not of the parked mail, and reads everything else from it. On an
// error the companion stays, so a later call begins again at the top, and the checks below skip
// what was already done.
STATUS ZELKActionHandler::RetryCopyBack(DBHANDLE db, NOTEID companionId) {
  CNotesDocument companion(db, companionId);
  if (!companion.IsOpen()) return companion.OpenStatus();
  std::string originPath = companion.GetItemStringValue("X_ZELK_ORIG_DB");
  std::string form = companion.GetItemStringValue("X_ZELK_ORIG_FORM");
  NOTEID parkedId = static_cast<NOTEID>(strtoul(companion.GetItemStringValue(kReturnNoteId).c_str(), nullptr, 10));
  std::vector<std::string> sha1List;
  companion.GetTextListValue("X_ZELK_SHA1_LIST", &sha1List);
  UNID unid;
  memset(&unid, 0, sizeof unid);
  UnidFromText(companion.GetItemStringValue(kReturnUnid), &unid);
  // Presence is tested apart from the value because "0" is a valid record: it says the origin knew
  // no note of this UNID before the first copy.
  const bool holderKnown = NSFItemIsPresent(companion.Handle(), kReturnHolder, sizeof kReturnHolder - 1);
  const NOTEID holderBefore =
      static_cast<NOTEID>(strtoul(companion.GetItemStringValue(kReturnHolder).c_str(), nullptr, 10));
  companion.Discard();

  {
    // A return that stopped before the parked mail was stripped and saved.
    CNotesDocument parked(db, parkedId);
    // StripForReturn removes X_ZELK_STAGE, so finding it in the stored note shows that the
    // stripping was not saved. The mail must not be copied in that state, or its sandbox items
    // would reach the mailbox.
    if (parked.IsOpen() && NSFItemIsPresent(parked.Handle(), "X_ZELK_STAGE", 12)) {
      StripForReturn(parked.Handle(), sha1List, form);
      parked.MarkModified();
      STATUS saved = parked.Close();
      if (saved != NOERROR) return saved;
    } else if (!parked.IsOpen()) {
      // The parked mail went after its copy was stored; only the companion
      // was left.
      KVLOG(1, "ZELKActionHandler: document (%d) of a pending return is gone", static_cast<int>(parkedId));
      DeleteForGood(db, companionId);
      return NOERROR;
    }
  }
  CNotesDatabase origin(originPath.c_str());
  if (origin.Handle() == NULLHANDLE) {
    KVLOG(0, "ZELKActionHandler::DoPassAction copy document to %s fail! %s", originPath.c_str(),
          GetNotesError(origin.OpenStatus()).c_str());
    return origin.OpenStatus();
  }
  // Stored already? The note of the mail's UNID in the origin says it, not
  // the times the processes stamp: a live one is our copy (the hand-off left
  // only a stub), and a copy always lands under a note id of its own, so a
  // stub under another id than the one seen before the first copy is our
  // copy gone on. Anything unproven is copied again: the router delivers
  // no second copy of a UNID a mail file holds.
  NOTEID holder = 0;
  STATUS there = NSFDbGetNoteInfoByUNID(origin.Handle(), &unid, &holder, nullptr, nullptr, nullptr);
  if (there == ERR_SA_NOTE_NOT_FOUND) {
    holder = 0;
  } else if (there != NOERROR && there != ERR_SA_NOTE_DELETED) {
    KVLOG(0, "ZELKActionHandler: cannot look for document (%d) in %s: %s", static_cast<int>(parkedId),
          originPath.c_str(), GetNotesError(there).c_str());
    return there;
  }
  // Example: the recorded holder is 2318. If the lookup now reports a deleted note with id 2350,
  // the copy was stored and has since gone; if it still reports 2318, nothing new arrived and the
  // copy is made. A live note counts as the copy without any record.
  bool copied = there == NOERROR || (holderKnown && holder != 0 && holder != holderBefore);
  // Recorded once and saved before the first copy. Written later or overwritten by a retry, it
  // could name the stub of our own copy, and the comparison above would no longer recognise it.
  if (!copied && !holderKnown) {
    STATUS recorded = RecordHolder(db, companionId, holder);
    if (recorded != NOERROR) {
      KVLOG(0, "ZELKActionHandler: cannot record the return of document (%d): %s", static_cast<int>(parkedId),
            GetNotesError(recorded).c_str());
      return recorded;
    }
  }
  if (!copied) {
    STATUS status = CopyDocToOriginDB(db, parkedId, originPath);
    if (status != NOERROR) {
      KVLOG(0, "ZELKActionHandler::DoPassAction copy document to %s fail! %s", originPath.c_str(),
            GetNotesError(status).c_str());
      return status;
    }
  }
  // The companion goes last: while the parked mail is there, the next
  // pass must find the return still pending.
  STATUS deleted = DeleteForGood(db, parkedId);
  // On failure both notes stay. The next call finds the live copy in the origin, skips copying and
  // only tries the delete again.
  if (deleted != NOERROR) {
    KVLOG(0, "ZELKActionHandler: document (%d) was returned but cannot be deleted: %s", static_cast<int>(parkedId),
          GetNotesError(deleted).c_str());
    return deleted;
  }
  // The status can be ignored: a companion left behind finds its parked mail gone on the next call
  // and is removed there.
  DeleteForGood(db, companionId);
  return NOERROR;
}

// Opens the companion anew, as RetryCopyBack has already let go of it. The result of Close is
// returned because the copy may only start once this record is stored.
STATUS ZELKActionHandler::RecordHolder(DBHANDLE db, NOTEID companionId, NOTEID holder) {
  CNotesDocument companion(db, companionId);
  if (!companion.IsOpen()) return companion.OpenStatus();
  std::string text = std::to_string(holder);
  STATUS status = NSFItemSetText(companion.Handle(), kReturnHolder, text.c_str(), static_cast<WORD>(text.size()));
  if (status != NOERROR) {
    companion.Discard();
    return status;
  }
  companion.MarkModified();
  return companion.Close();
}

STATUS ZELKActionHandler::CopyDocToOriginDB(DBHANDLE db, NOTEID id, const std::string& originPath) {
  CNotesDatabase origin(originPath.c_str());
  if (origin.Handle() == NULLHANDLE) {
    KVLOG(3, "ZELKActionHandler::CopyDocToOriginalDB cannot open %s: %s", originPath.c_str(),
          GetNotesError(origin.OpenStatus()).c_str());
    return origin.OpenStatus();
  }
  // The new note id is received but not passed on; whether a copy exists is later decided by
  // looking up the UNID.
  NOTEID copy = 0;
  STATUS status = NSFDbCopyNote(db, nullptr, nullptr, id, origin.Handle(), nullptr, nullptr, &copy, nullptr);
  if (status != NOERROR)
    KVLOG(0, "ZELKActionHandler::CopyDocToOriginalDB Leave NSFDbCopyNote %d error: %s.", status,
          GetNotesError(status).c_str());
  return status;
}

// kv_action_records.cpp - the documents the actions leave behind: the
// quarantine items on a quarantined copy, the suspended return receipt and
// the detection-log documents of form "Events" in zrn/zrvlog.nsf.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <type_traits>

#include "KvActionEffects.h"
#include "KvActionHandle.h"
#include "KvDetectionLogDb.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvRegKey.h"
#include "KvRichText.h"
#include "StringPool.h"
#include "kv_action_internal.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

using kvaction::DbGuard;
using kvaction::NoteGuard;

namespace {

// The Notes item calls take a length as a WORD, and the terminating null isn't counted in it.
WORD Len(const char* text) { return static_cast<WORD>(strlen(text)); }

STATUS SetText(NOTEHANDLE note, const char* name, const char* value) {
  return NSFItemSetText(note, name, value, Len(value));
}
// NSFItemSetNumber reads the value through a pointer to a NUMBER, so it needs a variable of that
// type. Callers pass integer fields, which convert to double on the way in.
STATUS SetNumber(NOTEHANDLE note, const char* name, double value) {
  NUMBER number = value;
  return NSFItemSetNumber(note, name, &number);
}
// Native text converted to LMBCS (at most size - 1 bytes).
std::string ToLmbcs(const char* native, size_t size) {
  // OSTranslate writes raw bytes and returns how many it wrote, so the string is sized first and
  // cut to that count afterwards. With a size of 41, at most 40 bytes remain.
  std::string out(size, '\0');
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, native, Len(native), &out[0], static_cast<WORD>(size - 1));
  out.resize(n);
  return out;
}
// Never returns null: the result goes straight into a "%s" format and into GetPolicySetting as a
// text argument, so a missing message becomes empty text.
const char* Catalogue(int number) {
  const char* text = KvI18NMessage::GetMessage(number);
  return text ? text : "";
}

}  // namespace

// Every field empty or 0: a record names only what its writer sets.
KvActionHandle::VirusLogInfoItem::VirusLogInfoItem() {
  // Zeroing an object with memset is only sound for plain data. Adding a member such as
  // std::string to the record stops the build here instead of having its internals overwritten at
  // run time.
  static_assert(std::is_trivially_copyable<VirusLogInfoItem>::value, "a record of plain fields");
  memset(static_cast<void*>(this), 0, sizeof *this);
}

// Turns a pending receipt request into a marker on the note: a value starting with "1" sets
// IN_HasReturnReceipt to 1 and then IN_ReturnReceipt to "0". The marker goes first, so if setting
// it fails the request is still intact. Returns 0 when there is nothing to suspend, otherwise the
// Notes status. The note is changed in memory only.
int KvActionHandle::SetReturnReceiptFlag(NOTEHANDLE note) {
  char value[65] = {0};
  if (!NSFItemIsPresent(note, IN_ReturnReceipt, IN_ReturnReceipt_LEN)) return 0;
  NSFItemGetText(note, IN_ReturnReceipt, value, sizeof(value));
  if (value[0] != '1') return 0;
  STATUS status = SetNumber(note, IN_HasReturnReceipt, 1);
  if (status == NOERROR) status = SetText(note, IN_ReturnReceipt, "0");
  return status;
}

// Sets the quarantine items on an already open copy and doesn't save it, so the caller must update
// the note afterwards. Each step runs only while status is NOERROR, so the first failure skips the
// rest. The record is also an output: its task letter and server name are filled in here.
int KvActionHandle::WriteToQuarantineLog(NOTEHANDLE copy, QuarantineLogInfoItem* record) {
  if (!record) return KvActionResult(KV_ACT_ERR_ITEM);
  STATUS status = SetReturnReceiptFlag(copy);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  std::string noteId = ToLmbcs(record->noteId, 41);
  snprintf(record->taskLetter, sizeof(record->taskLetter), "%d", static_cast<int>(m_taskType));
  kvaction::ServerName(record->serverName, sizeof(record->serverName));
  // For real-time mail the item is left as the copy has it.
  if (status == NOERROR && m_taskType != kRealTimeMail) status = SetText(copy, ZRN_I_DbName, record->sourceDb);
  if (status == NOERROR) status = SetText(copy, ZRN_I_OrgNoteId, noteId.c_str());
  if (status == NOERROR) status = NSFItemSetTime(copy, ZRN_QuarantineTime, &now);
  if (status == NOERROR) status = SetNumber(copy, ZRN_I_Count, record->count);
  if (status == NOERROR) status = SetNumber(copy, ZRN_I_Archive, record->archive);
  if (status == NOERROR) status = SetText(copy, ZRN_I_Blocktype, record->blockType);
  if (status == NOERROR) status = SetText(copy, ZRN_I_Scanner, record->taskLetter);
  if (status == NOERROR) status = SetText(copy, ZRN_I_ServerName, record->serverName);
  if (status == NOERROR) {
    // The copy may already carry the activation item, so any value other than "1" removes it. The
    // presence test comes first because deleting an item that isn't there returns an error, which
    // would fail the whole call.
    if (strcmp(record->activate, "1") == 0)
      status = SetText(copy, ZRN_Activate, "1");
    else if (NSFItemIsPresent(copy, ZRN_Activate, ZRN_Activate_LEN))
      status = NSFItemDelete(copy, ZRN_Activate, ZRN_Activate_LEN);
  }
  // The caller learns only that an item failed; the Notes status itself is not passed on.
  return status == NOERROR ? 0 : KvActionResult(KV_ACT_ERR_ITEM);
}

// Builds one detection-log document in memory and saves it with a single update near the end, so a
// failure before that leaves no partial entry in the log. It also fills in fields of the caller's
// record: date, time, server, program, task letter and, where a policy or rule is set, their
// names.
int KvActionHandle::WriteToVirusLog(VirusLogInfoItem* r) {
  if (!r) return KvActionResult(KV_ACT_ERR_ITEM);
  // A detection of this document that an interrupted run logged already is
  // not logged again.
  std::string effectKey = m_effects ? m_effects->NextKey(KvActionEffects::kLog) : std::string();
  NOTEID logged = 0;
  // Without an effects object the key stays empty, and both this lookup and the recording after
  // the save are skipped. On a hit the function returns 0 before touching the record, so its date
  // and server fields stay as the caller left them.
  if (!effectKey.empty() && m_effects->Find(effectKey, &logged)) {
    KVLOG(2, "WriteToVirusLog: logged before as note %X (%s)", logged, effectKey.c_str());
    return 0;
  }
  time_t seconds = time(nullptr);
  struct tm local;
  localtime_r(&seconds, &local);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  // The stamp has fixed columns: year at 0, month at 5, day at 8, clock time at 11. The precision
  // in the format cuts out the date's 10 or the time's 8 characters. atoi reads base ten, so a day
  // of "09" gives 9.
  snprintf(r->startDate, sizeof(r->startDate), "%.10s", stamp);
  snprintf(r->time, sizeof(r->time), "%.8s", stamp + 11);
  r->day = atoi(std::string(stamp + 8, 2).c_str());
  r->month = atoi(std::string(stamp + 5, 2).c_str());
  r->year = atoi(std::string(stamp, 4).c_str());
  kvaction::ServerName(r->serverName, sizeof(r->serverName));

  DBHANDLE opened = NULLHANDLE;
  STATUS status = KvDetectionLogDb::Open(&opened);
  if (status != NOERROR) {
    KvCommonUtil::PrintAPIError(status);
    return KvActionResult(KV_ACT_ERR_OPEN_DB);
  }
  // The guard takes over the open handle, so every return below closes the database. It must be
  // declared before the note guard: locals are destroyed in reverse order, which closes the note
  // before its database.
  DbGuard logDb;
  logDb.Adopt(opened);
  NoteGuard note;
  status = NSFNoteCreate(logDb.Get(), note.Out());
  if (status != NOERROR) {
    KvDetectionLogDb::ReportWriteFailure(status);
    return KvActionResult(status);
  }
  NOTEHANDLE n = note.Get();

  if (m_effectivePolicy)
    GetPolicySetting(m_effectivePolicy, PRK_POLICY_NAME_STR, KV_REG_TEXT, r->policyName, sizeof(r->policyName),
                     Catalogue(80002), 0);
  // A manual scan reads no rule, so the rule fields keep what the caller put there.
  if (m_taskType != kManualScan && m_rule) {
    GetPolicySetting(m_rule, PRK_RULE_NAME_STR, KV_REG_TEXT, r->ruleDescription, sizeof(r->ruleDescription), "", 0);
    int32_t priority = 0;
    GetPolicySetting(m_rule, PRK_RULE_PRIORITY_STR, KV_REG_NUMBER, &priority, sizeof(priority), nullptr, 0);
    r->ruleNumber = priority;
  }
  // Manual and scheduled scans have their own program text; every other task type shares 20101.
  int program = m_taskType == kManualScan ? 20102 : m_taskType == kScheduledScan ? 20103 : 20101;
  snprintf(r->program, sizeof(r->program), "%s", Catalogue(program));
  std::string orgNoteId = ToLmbcs(r->quarantineId, 41);
  char unid[40];
  // Innards[1] is the high half of each time stamp and so comes first. Padding to 8 hex digits
  // keeps the text at 32 characters: a File pair of 0x1A (high) and 0x2B (low) gives
  // "0000001A0000002B".
  snprintf(unid, sizeof(unid), "%.8X%.8X%.8X%.8X", r->unid.File.Innards[1], r->unid.File.Innards[0],
           r->unid.Note.Innards[1], r->unid.Note.Innards[0]);
  snprintf(r->taskLetter, sizeof(r->taskLetter), "%d", static_cast<int>(m_taskType));

  // From here on each item is set only while status is NOERROR, so the first error falls through
  // to the report at the end.
  if (status == NOERROR) status = SetText(n, ZRN_I_Policy, r->policyName);
  if (status == NOERROR) status = SetNumber(n, ZRN_I_RuleNumber, r->ruleNumber);
  if (status == NOERROR) status = SetText(n, ZRN_I_RuleDescription, r->ruleDescription);
  if (status == NOERROR) status = SetText(n, ZRN_Events, r->event);
  // Holds the date alone; the clock time goes into ZRN_I_Zeit.
  if (status == NOERROR) status = SetText(n, ZRN_StartTime, r->startDate);
  if (status == NOERROR) status = SetText(n, ZRN_FinishTime, r->finish);
  if (status == NOERROR) status = SetText(n, "Form", "Events");
  if (status == NOERROR) status = SetText(n, ZRN_I_Actual_Action, r->actualAction);
  if (status == NOERROR) status = SetText(n, ZRN_I_Actual_SubFilter, r->actualSubFilter);
  if (status == NOERROR) status = SetText(n, ZRN_I_Actual_Action_First, r->firstAction);
  if (status == NOERROR) status = SetText(n, ZRN_I_Action, r->actionText);
  if (status == NOERROR) status = SetText(n, ZRN_I_Empfaenger, r->recipients);
  if (status == NOERROR) status = SetText(n, "IsCFLog", r->isCFLog ? "1" : "0");
  if (status == NOERROR) status = SetText(n, "IsDLPLog", r->isDLPLog ? "1" : "0");
  if (status == NOERROR) status = SetText(n, ZRN_I_ScanEngine, r->scanEngine);
  // Unlike its neighbours, this item is left out altogether when the text is empty.
  if (status == NOERROR && r->templateDisplay[0]) status = SetText(n, "TemplateDisplay", r->templateDisplay);
  if (status == NOERROR) status = SetText(n, ZRN_I_EventsProgramm, r->program);
  if (status == NOERROR) status = SetText(n, ZRN_I_Infectfilename, r->fileName);
  if (status == NOERROR) status = SetNumber(n, ZRN_I_Tag, r->day);
  if (status == NOERROR) status = SetNumber(n, ZRN_I_Monat, r->month);
  if (status == NOERROR) status = SetNumber(n, ZRN_I_Jahr, r->year);
  if (status == NOERROR) status = SetText(n, ZRN_I_Zeit, r->time);
  if (status == NOERROR) status = SetText(n, "I_RiskLevel", r->riskLevel);
  if (status == NOERROR) status = SetText(n, ZRN_I_OrgNoteID, orgNoteId.c_str());
  if (status == NOERROR) status = SetText(n, ZRN_I_Servername, r->serverName);
  // A database task's entry names its database in the item the quarantine
  // copy uses for it; the user and recipient fields keep the path too, as
  // the document link and the management server's upload read them.
  if (status == NOERROR && r->user[0] != '\0' &&
      (m_taskType == kRealTimeDatabase || m_taskType == kManualScan || m_taskType == kScheduledScan))
    status = SetText(n, ZRN_I_DbName, r->user);
  if (status == NOERROR) status = SetText(n, ZRN_I_UNID, unid);
  if (status == NOERROR) status = SetText(n, ZRN_I_UserName, r->user);
  if (status == NOERROR) status = SetText(n, ZRN_I_VirusName, r->detectionName);
  if (status == NOERROR) status = SetNumber(n, ZRN_I_SpywareType, r->spywareType);
  if (status == NOERROR) status = SetText(n, ZRN_I_Description, r->description);
  if (status == NOERROR) status = SetNumber(n, ZRN_I_Score, r->score);
  // Ids of 0 or less mark unused slots. With 5, 0, 12, 0 as the ids, the list grows to "5,12," and
  // loses its last comma; the number items are I_Category_0 = 5 and I_Category_2 = 12, since the
  // suffix is the slot's index, not a running count.
  if (status == NOERROR) {
    std::string ids;
    for (int32_t id : r->categoryIds)
      if (id > 0) ids += std::to_string(id) + ",";
    if (!ids.empty()) {
      ids.pop_back();
      status = SetText(n, "I_ZQV_CategoryIDList", ids.c_str());
    }
    for (int i = 0; i < 4 && status == NOERROR; ++i) {
      if (r->categoryIds[i] <= 0) continue;
      char name[32];
      snprintf(name, sizeof(name), "%s_%d", "I_Category", i);
      status = SetNumber(n, name, r->categoryIds[i]);
    }
  }
  if (status == NOERROR) status = SetNumber(n, "I_KQCA", r->kqca);
  if (status == NOERROR) status = SetNumber(n, "I_Mail_Direction", r->mailDirection);
  // The id must read "NT" plus hex digits: "NT000012AB" gives note 0x12AB. Text in another form
  // just leaves the link out, but a failure to open the quarantine database or create the link
  // stops the entry from being saved.
  if (status == NOERROR && r->quarantineId[0]) {
    NOTEID copyId = 0;
    DbGuard quarantine;
    status = quarantine.Open(ZRNQUARATINEDBNAME);
    if (status == NOERROR && sscanf(r->quarantineId, "NT%x", &copyId) == 1) {
      KvRichText link;
      link.Initialize(n, ZRN_LinkedUnidCopy, 1);
      status = link.CreateDocumentLink(quarantine.Get(), copyId, nullptr);
    }
  }
  // The source database is named in the user field, which real-time tasks
  // fill with the sender: follow it only for database tasks and only to a
  // local database path.
  if (status == NOERROR && r->sourceNoteId != 0 && m_taskType != kRealTimeMail && !strstr(r->user, "!!")) {
    DbGuard source;
    STATUS linked = source.Open(r->user);
    if (linked == NOERROR) {
      KvRichText link;
      link.Initialize(n, ZRN_LinkedUnidOrg, 1);
      linked = link.CreateDocumentLink(source.Get(), r->sourceNoteId, nullptr);
    }
    // A database without a default view takes no document link: the
    // detection is logged all the same, without the link.
    if (linked != NOERROR)
      KVLOG(1, "no link to note %X of %s in the detection log (%d)", r->sourceNoteId, r->user, linked);
  }
  if (status == NOERROR) status = SetText(n, "Scanner", r->taskLetter);
  if (status == NOERROR) status = SetText(n, "Server", r->server);
  if (status == NOERROR) status = SetText(n, "I_Action_StoredForm", r->storedFormAction);
  if (status == NOERROR) status = SetText(n, "I_StoredForm", r->storedForm);
  if (status == NOERROR) status = SetText(n, "I_storedform_Keyword", r->storedFormKeyword);
  if (status == NOERROR) status = SetText(n, "I_Storedform_Title", r->storedFormTitle);
  if (status == NOERROR) status = SetText(n, "I_Action_RTF", r->rtfAction);
  if (status == NOERROR) status = SetText(n, "I_RTF", r->rtf);
  if (status == NOERROR) status = SetText(n, "I_RTF_Keyword", r->rtfKeyword);
  if (status == NOERROR) status = SetText(n, "I_Script", r->script);
  if (status == NOERROR) status = SetText(n, "Subject", r->subject);
  // The key is stored in the entry itself, so one update saves both: an entry can't reach the log
  // without the key that identifies it.
  if (status == NOERROR && !effectKey.empty()) {
    status = SetText(n, KvActionEffects::kItem, effectKey.c_str());
    if (status == NOERROR) status = SetText(n, KvActionEffects::kRunItem, m_effects->RunPart().c_str());
  }
  if (status == NOERROR) {
    // The note is checked before it is written, and a failed check skips the update.
    status = NSFNoteCheck(n);
    if (status != NOERROR)
      KVLOG(2, "NSFNoteCheck failed! notehandle = %x", n);
    else
      status = NSFNoteUpdateExtended(n, UPDATE_FORCE);
  }
  // Must follow the update, because a new note gets its id only when it is first saved. That id is
  // then recorded under the key looked up at the start.
  if (status == NOERROR && !effectKey.empty()) {
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    m_effects->Recorded(effectKey, id);
  }
  // Every failure after the note was created arrives here, whether from an item, the quarantine
  // link, the check or the update.
  if (status != NOERROR) {
    KvCommonUtil::PrintAPIError(status);
    KvDetectionLogDb::ReportWriteFailure(status);
  }
  return KvActionResult(status);
}

// kv_scanner_log.cpp - a scanner's detections of one mail and the
// detection-log documents they become.
//
// The mail-wide values (event, quarantine id, UNID, sender or database,
// subject, recipients) are filled once into one record; each detection then
// overwrites its own values in that record and writes it as one document.
#include <string.h>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailMessage.h"
#include "KvScannerLog.h"
#include "KvTaskGlobals.h"
#include "KvTokenManager.h"
#include "StringPool.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

// Collects the detections of one scan in memory and hands them to an action handle as log entries
// later. SetLogSection starts a section and drops what the last one held, so SetQID and AddLog
// must follow it; the event name survives it and may be set earlier. AddLog stores each detection
// with its action letters already worked out. WriteToDB takes the mail-wide values from the tokens
// or from the database path, depending on the task type. Writing does not empty the list, so a
// second call writes the same detections again.
constexpr int kMsgRealTimeProgram = 20101;

// A null source becomes an empty string, so the setters and token lookups here can pass on a
// missing value unchecked.
void Copy(char* destination, size_t size, const char* source) {
  kv_strncpy(destination, source ? source : "", size, (size_t)-1);
}

}  // namespace

KvScannerLog::KvScannerLog()
    : m_eventName(), m_pActionHandle(nullptr), m_pMail(nullptr), m_pTokens(nullptr), m_qid(), m_logKind(kOrdinaryLog) {}

KvScannerLog::~KvScannerLog() { Clear(); }

// The list owns its items. They are deleted before the pointers are dropped, and the emptied list
// lets the destructor call this again without a double delete.
void KvScannerLog::Clear() {
  for (ScannerLogItem* item : m_items) delete item;
  m_items.clear();
}

// A null name keeps the event set before instead of blanking it.
void KvScannerLog::SetEvents(const char* name) {
  if (name) Copy(m_eventName, sizeof(m_eventName), name);
}

// The three pointers are only borrowed: handle, mail and tokens must stay valid until WriteToDB
// has run. The log kind is left as it was.
void KvScannerLog::SetLogSection(KvActionHandle* handle, KvMailMessage* mail, KvTokenManager* tokens) {
  Clear();
  m_pActionHandle = handle;
  m_pMail = mail;
  m_pTokens = tokens;
  m_qid[0] = '\0';
}

void KvScannerLog::SetQID(const char* qid) { Copy(m_qid, sizeof(m_qid), qid); }

// Several message ids share a letter, for example 70021 and 70062 both give 'D'. An id not listed
// gives 'N', which _generate_I_Actual_Action takes as no action to record.
char KvScannerLog::_generate_Action(unsigned actionMessageId) {
  switch (actionMessageId) {
    case 70020:
    case 70027:
      return 'P';
    case 70021:
    case 70062:
      return 'D';
    case 70022:
      return 'C';
    case 70023:
    case 70063:
      return 'B';
    case 70024:
      return 'Q';
    case 70025:
      return 'R';
    default:
      return 'N';
  }
}

// Builds a two-letter code, kind first and action second, so out needs three bytes. Kind 'S' with
// 70024 gives "SQ"; an id without an action letter leaves out empty.
void KvScannerLog::_generate_I_Actual_Action(char kindLetter, unsigned actionMessageId, char* out) {
  out[0] = '\0';
  const char action = _generate_Action(actionMessageId);
  if (action == 'N') return;
  // strchr also finds the terminating zero, so a zero kind letter has to be ruled out first; it
  // becomes 'N', as an unlisted letter does.
  out[0] = kindLetter && strchr("BDGHILMOPSTW", kindLetter) ? kindLetter : 'N';
  out[1] = strchr("BDPQR", action) ? action : 'C';
  out[2] = '\0';
}

void KvScannerLog::AddLog(const char* name, const char* detail, unsigned actionMessageId, char kindLetter,
                          const char* extraText, char subFilterLetter) {
  ScannerLogItem* item = new ScannerLogItem;
  // The zeroed item leaves both kind flags off and the extra text empty unless the log kind below
  // sets them.
  memset(item, 0, sizeof(*item));
  Copy(item->name, sizeof(item->name), name);
  Copy(item->detail, sizeof(item->detail), detail);
  item->actionMessageId = actionMessageId;
  _generate_I_Actual_Action(kindLetter, actionMessageId, item->actionLetters);
  item->subFilterLetter = subFilterLetter;
  if (m_logKind == kContentFilterLog) item->isCFLog = 1;
  // The kind is fixed when the detection is added, so a later change of m_logKind does not affect
  // it. Extra text is kept for this kind alone.
  if (m_logKind == kDLPLog) {
    item->isDLPLog = 1;
    Copy(item->extraText, sizeof(item->extraText), extraText);
  }
  m_items.push_back(item);
}

// Returns how many entries could not be written. 0 also covers an empty list or a null handle,
// where nothing is attempted.
int KvScannerLog::WriteToDB(KvActionHandle::TaskType taskType) {
  if (m_items.empty() || !m_pActionHandle) return 0;
  m_pActionHandle->SetTaskType(taskType);

  KvActionHandle::VirusLogInfoItem record;
  // Values that a branch below does not fill, such as the program for a database task or the UNID
  // without a note, go out as zero or empty.
  memset(static_cast<void*>(&record), 0, sizeof(record));
  Copy(record.event, sizeof(record.event), m_eventName);
  Copy(record.quarantineId, sizeof(record.quarantineId), m_qid);
  NOTEHANDLE note = m_pMail ? m_pMail->GetNotehandle() : NULLHANDLE;
  if (note != NULLHANDLE) {
    ORIGINATORID oid;
    memset(&oid, 0, sizeof(oid));
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    record.unid.File = oid.File;
    record.unid.Note = oid.Note;
  }
  // This is a range test on the enumerators, so it depends on their order: a task type added
  // between these two would count as a database task.
  const bool databaseTask = taskType >= KvActionHandle::kRealTimeDatabase && taskType <= KvActionHandle::kScheduledScan;
  if (!databaseTask) {
    const char* empty = "";
    Copy(record.user, 256, m_pTokens ? m_pTokens->GetItemValue(lmbcsTKN_SENDER) : empty);
    Copy(record.subject, 255, m_pTokens ? m_pTokens->GetItemValue(lmbcsTKN_SUBJECT) : empty);
    Copy(record.recipients, 2048, m_pTokens ? m_pTokens->GetItemValue(lmbcsTKN_RECIPIENTS) : empty);
    Copy(record.program, sizeof(record.program), KvI18NMessage::GetMessage(kMsgRealTimeProgram));
  } else if (m_pMail) {
    char path[MAXPATH] = {0};
    NSFDbPathGet(m_pMail->GetDBhandle(), path, nullptr);
    Copy(record.user, sizeof(record.user), path);
    Copy(record.recipients, sizeof(record.recipients), path);
    NOTEID id = m_pMail->GetNoteID();
    // The note is asked for its id only when the mail has none to give.
    if (id == 0 && note != NULLHANDLE) NSFNoteGetInfo(note, _NOTE_ID, &id);
    record.sourceNoteId = id;
    // The document is named by its subject (an administrator otherwise
    // finds only the database path and a note id in the entry); the QA
    // flag that alone did so before is no longer needed for it.
    if (note != NULLHANDLE && taskType != KvActionHandle::kRealTimeDatabase)
      NSFItemGetText(note, "Subject", record.subject, sizeof record.subject);
  }

  int failed = 0;
  for (const ScannerLogItem* item : m_items) {
    // Every per-detection field is written on each pass, empty values included, because the record
    // still holds those of the detection before.
    Copy(record.fileName, 255, item->name);
    Copy(record.detectionName, 255, item->detail);
    Copy(record.actionText, sizeof(record.actionText),
         KvI18NMessage::GetMessage(static_cast<int>(item->actionMessageId)));
    Copy(record.actualAction, sizeof(record.actualAction), item->actionLetters);
    record.actualSubFilter[0] = item->subFilterLetter;
    record.actualSubFilter[1] = '\0';
    record.isCFLog = static_cast<int32_t>(item->isCFLog);
    record.isDLPLog = static_cast<int32_t>(item->isDLPLog);
    Copy(record.templateDisplay, sizeof(record.templateDisplay), item->extraText);
    // A failed entry is counted and the loop goes on, so one failure does not cost the remaining
    // detections their entries.
    if (m_pActionHandle->WriteToVirusLog(&record) != 0) {
      KVLOG1("writing a detection-log document failed for %s", item->name);
      ++failed;
    }
  }
  return failed;
}

// EUQThread - the end-user-quarantine thread: takes the records of delivered
// tagged mail from KV_EUQ_QUEUE and moves each mail from the user's inbox
// into the junk folder unless the user approved its sender or keeps that
// graymail kind.
#include <string.h>

#include <string>
#include <vector>

#include "CEuqMailHandler.h"
#include "CNoteDocument.h"
#include "EventInfo.h"
#include "KvCommonUtil.h"
#include "KvScanThread.h"
#include "KvServerTaskContext.h"
#include "KvThreadinfoArray.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/runtime.h"

namespace {

// Closes the database when the record's work ends.
class DbScope {
 public:
  DbScope() : m_hDb(NULLHANDLE) {}
  ~DbScope() {
    if (m_hDb != NULLHANDLE) NSFDbClose(m_hDb);
  }
  // A copy would close the same database handle a second time.
  DbScope(const DbScope&) = delete;
  DbScope& operator=(const DbScope&) = delete;
  STATUS Open(const char* path) { return NSFDbOpen(path, &m_hDb); }
  DBHANDLE get() const { return m_hDb; }

 private:
  DBHANDLE m_hDb;
};

}  // namespace

// Works through one record: parse it, open the database and the note, test the tags, then decide.
// An approved sender wins over the graymail choice, and that choice is looked at only for
// gray-tagged mail. Whatever fails before the tags are read ends as KV_EUQ_DROPPED.
KvEuqOutcome KvEuqRecordHandler::Handle(const char* message, WORD length) {
  // The shortest accepted record is a note id plus one byte, 5 bytes in all.
  if (message == nullptr || length < sizeof(NOTEID) + 1 || length >= KV_SCAN_RECORD_ROOM) return KV_EUQ_DROPPED;
  ScanEventInfo event;
  memset(&event, 0, sizeof event);
  if (GetScanEventInfo(message, &event, length) == 0 || event.dbPath[0] == '\0') return KV_EUQ_DROPPED;

  // Declared before doc and so destroyed after it: the database handle outlives the note holder.
  DbScope db;
  if (db.Open(event.dbPath) != NOERROR) {
    KVLOG(3, "EUQThread: failed to open database %s", event.dbPath);
    return KV_EUQ_DROPPED;
  }
  CNoteDocument doc(db.get(), event.noteId);
  if (doc.Open(KV_EUQ_OPEN_RAW_MIME) != NOERROR) {
    KVLOG(3, "EUQThread: failed to open document %d", static_cast<int>(event.noteId));
    return KV_EUQ_DROPPED;
  }
  NOTEHANDLE note = doc.GetNoteHandle();
  bool spamTagged = false, grayTagged = false;
  if (!CEuqMailHandler::IsEUQMail(note, spamTagged, grayTagged)) {
    KVLOG(3, "EUQThread: not a EUQ mail");
    return KV_EUQ_NOT_TAGGED;
  }

  KvEuqOutcome outcome;
  std::string sender = CEuqMailHandler::GetMailSender(note);
  std::vector<std::string> approved;
  // The result can be ignored: without a profile the list stays empty, and an empty list approves
  // nobody.
  CEuqMailHandler::GetApprovedSenderList(db.get(), KV_EUQ_APPROVED_LIST, approved);
  std::string kind;
  if (CEuqMailHandler::IsSenderInApprovedList(sender, approved)) {
    outcome = KV_EUQ_APPROVED;
  } else if (grayTagged && (CEuqMailHandler::LoadGrayMailType(note, kind),
                            CEuqMailHandler::IsGrayMailSubTypeEnabled(db.get(), kind))) {
    outcome = KV_EUQ_GRAY_KEPT;
  } else if (CEuqMailHandler::MoveMailToJunkFolder(db.get(), event.noteId)) {
    // Taken out of the inbox only after the junk folder has accepted it, so a failed add leaves
    // the mail where the user can find it.
    CEuqMailHandler::RemoveNoteFromInBox(db.get(), event.noteId);
    outcome = KV_EUQ_MOVED;
  } else {
    KVLOG(3, "EUQThread: failed to move mail to junk folder");
    outcome = KV_EUQ_MOVE_FAILED;
  }
  // Only the open copy loses its tag: the stored note keeps it, so saving
  // never looks like a new delivery to the hook.
  CEuqMailHandler::RemoveEUQTagItem(note);
  return outcome;
}

// Polls the queue until its pool record is gone or its state is 0. The record is read before each
// message, so a quit request goes ahead of waiting mail but never interrupts a record in progress.
// Each way out passes NotesTermThread, to pair with NotesInitThread.
extern "C" void* EUQThreadProc(void* serverTaskContext) {
  KvServerTaskContext* context = static_cast<KvServerTaskContext*>(serverTaskContext);
  NotesInitThread();
  KvThreadinfoArray* pool = context != nullptr ? context->GetThreadPool() : nullptr;
  if (pool == nullptr) {
    NotesTermThread();
    return nullptr;
  }
  pthread_t self = pthread_self();
  pool->SetStatus(self, KV_THREAD_IDLE);
  bool busy = false;
  for (;;) {
    KvThreadInfo record;
    if (pool->Get(self, record) != 0) {
      KVLOG(3, "The Thread ID doesn't exist in Thread Pool!");
      break;
    }
    if (record.state == 0) {
      KVLOG(3, "Received Quit command");
      break;
    }
    char message[KV_SCAN_RECORD_ROOM];
    WORD length = 0;
    STATUS status = MQGet(context->GetEUQQueueHandle(), message, sizeof message, 0, 0, &length);
    // MQGet is told not to wait, so an empty queue returns at once. The busy flag limits status
    // updates to the changes between idle and working.
    if (ERR(status) == ERR_MQ_EMPTY) {
      if (busy) pool->SetStatus(self, KV_THREAD_IDLE);
      busy = false;
      AddInIdle();
      continue;
    }
    if (status != NOERROR) continue;
    if (length >= KV_SCAN_RECORD_ROOM) continue;  // longer than a scan record
    // The length check above keeps this zero byte inside the buffer.
    message[length] = '\0';
    if (!busy) pool->SetStatus(self, KV_THREAD_WORKING);
    busy = true;
    KvEuqRecordHandler::Handle(message, length);
  }
  NotesTermThread();
  return nullptr;
}

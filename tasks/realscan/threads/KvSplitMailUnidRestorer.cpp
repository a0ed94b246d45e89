// KvSplitMailUnidRestorer - gives held split-mail copies the UNID of their
// source mail once that has left the mailbox, and releases them.
//
// The held copy is deleted only after its replacement was saved, so a failed
// save never loses the mail; a copy that is no longer held (no RoutingState)
// is never copied again, so no mail goes out twice.
#include "KvSplitMailUnidRestorer.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "KvCommonUtil.h"
#include "KvServerTaskContext.h"
#include "KvThreadinfoArray.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"

namespace {

// MQGet is offered 256 of the 257 bytes, which leaves room for the terminator. A message of
// exactly 256 bytes still arrives whole and is dropped by the length check; a longer one comes
// back as truncated.
constexpr WORD kRecordRoom = 257;
constexpr WORD kMaxRecord = 255;

// Closes what it holds when it goes out of scope.
class KvOpenNote {
 public:
  KvOpenNote() = default;
  ~KvOpenNote() {
    if (handle != NULLHANDLE) NSFNoteClose(handle);
  }
  // A copied object would close the same handle a second time.
  KvOpenNote(const KvOpenNote&) = delete;
  KvOpenNote& operator=(const KvOpenNote&) = delete;
  NOTEHANDLE handle = NULLHANDLE;
};

// RestoreOne declares this before its notes, so it is destroyed last and the database stays open
// until they are closed.
class KvOpenDb {
 public:
  KvOpenDb() = default;
  ~KvOpenDb() {
    if (handle != NULLHANDLE) NSFDbClose(handle);
  }
  KvOpenDb(const KvOpenDb&) = delete;
  KvOpenDb& operator=(const KvOpenDb&) = delete;
  DBHANDLE handle = NULLHANDLE;
};

}  // namespace

// Returns true when the record is finished, whether released or dropped, and false when it should
// be tried again later. Until the save succeeds nothing in the database has changed, so each false
// return can simply be repeated.
bool KvSplitMailUnidRestorer::RestoreOne(const std::string& entry) {
  unsigned noteId = 0;
  char path[256] = {0};
  // A record is a hexadecimal note id and a database path: "1A2 mail/user.nsf" gives 418 and
  // "mail/user.nsf". The width 255 leaves the last byte of path for the terminator.
  if (sscanf(entry.c_str(), "%x %255s", &noteId, path) != 2) {
    KVLOG(1, "checkexistedUNID: malformed record \"%s\" dropped", entry.c_str());
    return true;
  }
  KvOpenDb db;
  STATUS status = NSFDbOpen(path, &db.handle);
  if (status != NOERROR) {
    KVLOG(1, "checkexistedUNID: can't open %s: %d; kept for a later pass", path, status);
    return false;
  }
  KvOpenNote copy;
  status = NSFNoteOpen(db.handle, noteId, 0, &copy.handle);
  if (status != NOERROR) {
    KVLOG(1, "checkexistedUNID: copy %x in %s is gone (%d); record dropped", noteId, path, status);
    return true;
  }
  if (!NSFItemIsPresent(copy.handle, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN))) {
    // Released by someone else meanwhile: a new copy would deliver it twice.
    KVLOG(1, "checkexistedUNID: copy %x in %s is no longer held; record dropped", noteId, path);
    return true;
  }
  char unidText[255] = {0};
  NSFItemGetText(copy.handle, ZRKQ_OriginalUNID, unidText, sizeof(unidText));
  if (unidText[0] == '\0') {
    KVLOG(1, "checkexistedUNID: copy %x in %s has no %s; it stays held, record dropped", noteId, path,
          ZRKQ_OriginalUNID);
    return true;
  }
  UNID source = {};
  convertStringToUNID(unidText, &source);
  {
    // While the source can be opened its UNID is in use, so the record waits. The inner block
    // closes the note again before the copy is made.
    KvOpenNote sourceMail;
    if (NSFNoteOpenByUNID(db.handle, &source, 0, &sourceMail.handle) == NOERROR) {
      KVLOG(1, "checkexistedUNID: source %s of copy %x is still in %s", unidText, noteId, path);
      return false;
    }
  }
  KvOpenNote restored;
  status = NSFNoteCopy(copy.handle, &restored.handle);
  if (status != NOERROR) {
    KVLOG(1, "checkexistedUNID: can't copy %x: %d", noteId, status);
    return false;
  }
  // Note id 0 makes the update create a new note; with the copied id it would write to the held
  // one.
  NOTEID newId = 0;
  NSFNoteSetInfo(restored.handle, _NOTE_ID, &newId);
  ORIGINATORID oid = {};
  // The originator id is read first and only its File and Note parts, which form the UNID, are
  // replaced; the sequence data stays as copied.
  NSFNoteGetInfo(restored.handle, _NOTE_OID, &oid);
  oid.File = source.File;
  oid.Note = source.Note;
  NSFNoteSetInfo(restored.handle, _NOTE_OID, &oid);
  // Removes the hold item from the copy in memory only. The copy must not be saved with it, or a
  // second held mail would appear.
  status = NSFItemDelete(restored.handle, KV_MESSAGE_HOLD_NAME, static_cast<WORD>(KV_MESSAGE_HOLD_NAME_LEN));
  if (status != NOERROR) {
    KVLOG(1, "checkexistedUNID: can't release the copy of %x: %d", noteId, status);
    return false;
  }
  status = NSFNoteUpdate(restored.handle, UPDATE_FORCE);
  if (status != NOERROR) {
    KVLOG(1, "checkexistedUNID: can't save %x under %s: %d; the held copy stays", noteId, unidText, status);
    return false;
  }
  // The held note is closed before it is deleted, and the handle is cleared so that the destructor
  // does not close it again.
  NSFNoteClose(copy.handle);
  copy.handle = NULLHANDLE;
  status = NSFNoteDelete(db.handle, noteId, UPDATE_FORCE);
  if (status != NOERROR) {
    // The mail went out under its UNID; the held copy stays held for good.
    KVLOG(1, "checkexistedUNID: released %x under %s but can't delete the held copy: %d", noteId, unidText, status);
  } else {
    KVLOG(1, "checkexistedUNID: released %x in %s under %s", noteId, path, unidText);
  }
  // Also true after a failed delete: another try would release the mail a second time.
  return true;
}

// erase returns the entry after the removed one, so the walk goes on without skipping any, and the
// records kept stay in order.
void KvSplitMailUnidRestorer::CheckPending(std::vector<std::string>* pending) {
  for (auto it = pending->begin(); it != pending->end();) {
    if (RestoreOne(*it)) {
      it = pending->erase(it);
    } else {
      ++it;
    }
  }
}

void checkexistedUNID(std::vector<std::string>* pending) { KvSplitMailUnidRestorer::CheckPending(pending); }

void KvSplitMailUnidRestorer::Run(KvThreadinfoArray* registry, MQHANDLE queue) {
  pthread_t self = pthread_self();
  std::vector<std::string> pending;
  registry->SetStatus(self, KV_THREAD_IDLE);
  bool busy = false;
  for (;;) {
    KvThreadInfo record;
    // The registry record steers the loop: a missing record or state 0 ends it. It is read anew
    // each round, so a quit is noticed between two messages or two passes over the pending list.
    if (registry->Get(self, record) != 0) {
      KVLOG(1, "AdjustUNIDProc: The Thread ID doesn't exist in Thread Pool...");
      return;
    }
    if (record.state == 0) {
      KVLOG(1, "AdjustUNIDProc: Received Quit command...");
      return;
    }
    char message[kRecordRoom] = {0};
    WORD length = 0;
    // Called without the wait option, so an empty queue returns at once and the idle branch gets
    // its turn.
    STATUS status = MQGet(queue, message, kRecordRoom - 1, 0, 0, &length);
    if (status == ERR_SA_MQ_MSG_TRUNCATED) continue;  // longer than a record: dropped
    if (status != NOERROR) {  // empty (or no queue): work the pending list
      // The status is written only when it changes, not on every idle round.
      if (busy) registry->SetStatus(self, KV_THREAD_IDLE);
      busy = false;
      AddInIdle();
      // Waiting records are tried only once the queue has been drained, and again on each idle
      // round until RestoreOne finishes them.
      if (!pending.empty()) CheckPending(&pending);
      continue;
    }
    if (length > kMaxRecord) continue;
    message[length] = '\0';
    if (!busy) registry->SetStatus(self, KV_THREAD_WORKING);
    busy = true;
    pending.emplace_back(message);
  }
}

void* AdjustUNIDProc(void* serverTaskContext) {
  KvServerTaskContext* context = static_cast<KvServerTaskContext*>(serverTaskContext);
  if (context == nullptr) return nullptr;
  // Pairs with NotesTermThread on the same thread. Run comes back here on both of its exits, and
  // the null check returns before the thread is initialized.
  NotesInitThread();
  KvSplitMailUnidRestorer::Run(context->GetThreadPool(), context->GetAdjustUNIDQueueHandle());
  NotesTermThread();
  return nullptr;
}

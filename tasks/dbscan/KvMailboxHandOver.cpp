// KvDbScanner::ScanServerMailBox: hands the mail a server mailbox holds for
// the product back to the real-time task. Every held document of the
// mailbox becomes a record {u32 note id, mailbox name, zero} on
// KV_MAIL_QUEUE (priority 1); dead mail and documents without "RoutingState"
// are left alone.
//
// A mail whose "ZRN_Skip_Mail" reads "Crash_Sample" was being scanned when
// the real-time task ended. That end may have been a kill or a stop that
// had nothing to do with the mail, so the mail is scanned again: its rescan
// mark counts such ends, the skip mark becomes "Handed_Over" (the mail now
// only waits; its next scan sets "Crash_Sample" again) and it goes on the
// queue. A mail whose scan ended the task kCrashLimit times is taken as one
// that makes the scan crash; it is not released unscanned but stays held
// for the administrator, with a log line naming it. A mail that a scan has
// in hand at this moment (its mark is on KV_SCANNED_OID_QUEUE, or it was
// stored again since it was read here) is left to that scan.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvDbScanner.h"
#include "KvEventQueue.h"
#include "KvI18NMessage.h"
#include "KvLMBCS.h"
#include "KvMailHold.h"
#include "KvScanCrashRecord.h"
#include "KvZRNInit.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/idtable.h"
#include "notes/mq.h"
#include "notes/nls.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/timedate.h"

namespace {

const size_t kNameRoom = 256;  // mailbox name bytes in a record
const WORD kHandOverPriority = 1;
const int kCrashLimit = 3;  // ends of the task during the mail's scan

// Closes what the hand-over opened, in any order of failure.
class HandOverResources {
 public:
  ~HandOverResources() {
    if (table != NULLHANDLE) IDDestroyTable(table);
    if (db != NULLHANDLE) NSFDbClose(db);
    if (queue != NULLHANDLE) MQClose(queue, 0);
  }
  MQHANDLE queue = NULLHANDLE;
  DBHANDLE db = NULLHANDLE;
  DHANDLE table = NULLHANDLE;
};

class NoteCloser {
 public:
  explicit NoteCloser(NOTEHANDLE note) : m_note(note) {}
  ~NoteCloser() { NSFNoteClose(m_note); }
  NoteCloser(const NoteCloser&) = delete;
  NoteCloser& operator=(const NoteCloser&) = delete;

 private:
  NOTEHANDLE m_note;
};

void LogCatalogue(int number, const char* name) {
  AddInLogMessageText(KvI18NMessage::GetMessage(number), NOERROR, name);
}

bool HasItem(NOTEHANDLE note, const char* name, size_t length) {
  return NSFItemIsPresent(note, name, static_cast<WORD>(length)) != 0;
}

// The ends of the task during the mail's scan so far (its rescan mark).
int RescanCount(NOTEHANDLE note) {
  if (!HasItem(note, KV_ZRN_SKIP_MAIL_RESCAN, KV_ZRN_SKIP_MAIL_RESCAN_LEN)) return 0;
  char text[16] = {0};
  WORD length = NSFItemGetText(note, KV_ZRN_SKIP_MAIL_RESCAN, text, sizeof(text) - 1);
  text[length < sizeof text ? length : sizeof text - 1] = 0;
  int count = atoi(text);
  return count > 0 ? count : kCrashLimit;  // a mark that is no count: as many as allowed
}

// True when the skip mark says a scan of the mail was running.
bool InScanWhenTheTaskEnded(NOTEHANDLE note) {
  if (!HasItem(note, KV_ZRN_SKIP_MAIL, KV_ZRN_SKIP_MAIL_LEN)) return false;
  char text[64] = {0};
  WORD length = NSFItemGetText(note, KV_ZRN_SKIP_MAIL, text, sizeof(text) - 1);
  text[length < sizeof text ? length : sizeof text - 1] = 0;
  return strcmp(text, KV_ZRN_SKIP_MAIL_HANDED_OVER) != 0;
}

// True when the note was stored again after it was opened here.
bool ChangedSinceOpened(DBHANDLE db, NOTEID id, NOTEHANDLE note) {
  TIMEDATE opened;
  TIMEDATE stored;
  NSFNoteGetInfo(note, _NOTE_MODIFIED, &opened);
  if (NSFDbGetNoteInfo(db, id, nullptr, &stored, nullptr) != NOERROR) return true;
  return TimeDateCompare(&opened, &stored) != 0;
}

}  // namespace

int IsDeadMail(NOTEHANDLE note) {
  char state[64] = {0};
  WORD length = NSFItemGetText(note, KV_MESSAGE_HOLD_NAME, state, sizeof(state) - 1);
  state[length < sizeof state ? length : sizeof state - 1] = 0;
  return strlen(state) == 4 && strncasecmp(state, "DEAD", 4) == 0 ? 1 : 0;
}

extern "C" STATUS CBGetNote2Vec(void* vector, DWORD noteId) {
  if (vector != nullptr && (noteId & 0x80000000u) == 0)
    static_cast<std::vector<uint32_t>*>(vector)->push_back(static_cast<uint32_t>(noteId));
  return NOERROR;
}

int KvDbScanner::ScanServerMailBox(const char* mailbox) {
  LogCatalogue(21410, mailbox);
  HandOverResources open;
  std::vector<uint32_t> ids;
  if (MQOpen(KV_MAIL_QUEUE, 0, &open.queue) != NOERROR) {
    open.queue = NULLHANDLE;
    AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(21514));
  } else if (NSFDbOpen(mailbox, &open.db) != NOERROR) {
    open.db = NULLHANDLE;
    LogCatalogue(21512, mailbox);
  } else {
    TIMEDATE since;
    TimeConstant(TIMEDATE_MINIMUM, &since);
    TIMEDATE until;
    STATUS status = NSFDbGetModifiedNoteTable(open.db, NOTE_CLASS_DOCUMENT, since, &until, &open.table);
    if (status != NOERROR) open.table = NULLHANDLE;
    if (status != NOERROR || IDEntries(open.table) == 0 || IDEnumerate(open.table, &CBGetNote2Vec, &ids) != NOERROR)
      ids.clear();
  }

  char record[4 + kNameRoom + 1];
  nls_strncpy(record + 4, kNameRoom + 1, mailbox, strlen(mailbox), kNameRoom, nullptr);
  size_t nameLength = strlen(record + 4);
  const WORD recordLength = static_cast<WORD>(4 + nameLength + 1);
  int queued = 0;
  for (uint32_t id : ids) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteOpenExt(open.db, id, OPEN_RAW_MIME, &note);
    if (status != NOERROR) {
      KVLOG(1, "ScanServerMailBox cannot open note %X of %s: %d", id, mailbox, static_cast<int>(status));
      continue;
    }
    NoteCloser closer(note);
    if (IsDeadMail(note)) continue;
    bool held = HasItem(note, KV_MESSAGE_HOLD_NAME, KV_MESSAGE_HOLD_NAME_LEN);
    if (!held) continue;
    if (InScanWhenTheTaskEnded(note)) {
      // The mark may be that of a scan running now in a real-time task
      // that started meanwhile: that scan decides the mail, and a write of
      // the copy read here would undo what it stores.
      if (IsNoteBeingScanned(id, mailbox) || ChangedSinceOpened(open.db, id, note)) {
        KVLOG(1, "ScanServerMailBox note %X of %s is in scan; left to that scan", id, mailbox);
        continue;
      }
      // Only a crash the scan process recorded counts: a kill or a stop
      // says nothing about the mail.
      bool crashed = KvScanCrashRecord::Crashed(gZRNInit.tempDir, mailbox, id);
      int crashes = RescanCount(note) + (crashed ? 1 : 0);
      if (crashes >= kCrashLimit) {
        KVLOG0("ScanServerMailBox note %X of %s ended the scan %d times; it stays held for the administrator", id,
               mailbox, crashes);
        AddInLogMessageText("zrndbs: mail %X of %s stopped the real-time scan %d times and stays held", NOERROR, id,
                            mailbox, crashes);
        continue;
      }
      char count[16];
      kv_snprintf(count, sizeof count, "%d", crashes);
      status = crashes > 0 ? NSFItemSetText(note, KV_ZRN_SKIP_MAIL_RESCAN, count, static_cast<WORD>(strlen(count)))
                           : NOERROR;
      if (status == NOERROR)
        status = NSFItemSetText(note, KV_ZRN_SKIP_MAIL, KV_ZRN_SKIP_MAIL_HANDED_OVER,
                                static_cast<WORD>(KV_ZRN_SKIP_MAIL_HANDED_OVER_LEN));
      if (status == NOERROR) status = NSFNoteUpdate(note, 0);
      if (status != NOERROR) {
        KVLOG0("ScanServerMailBox cannot mark note %X of %s for its rescan (%d); it stays held", id, mailbox,
               static_cast<int>(status));
        continue;
      }
      KVLOG(1, "ScanServerMailBox note %X of %s was in scan when the task ended; scanned again", id, mailbox);
    }
    uint32_t noteId = id;
    memcpy(record, &noteId, sizeof noteId);
    if (MQPut(open.queue, kHandOverPriority, record, recordLength, 0) == NOERROR) ++queued;
  }
  if (open.db != NULLHANDLE) KvScanCrashRecord::Consumed(gZRNInit.tempDir, mailbox);
  KVLOG(1, "ScanServerMailBox %d held mails of %s handed over", queued, mailbox);
  LogCatalogue(21411, mailbox);
  return 0;
}

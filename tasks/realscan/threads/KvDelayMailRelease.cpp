// KvDelayMailRelease - returning delayed mail to the mail queue in its send
// window, one task instance at a time.
#include "KvDelayMailRelease.h"

#include <string.h>
#include <time.h>

#include "KvCommonUtil.h"
#include "KvMailHold.h"
#include "KvPolicyReadError.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/mq.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/timedate.h"

namespace {

// Local hour * 60 + minute of a time item; 0 when missing.
int MinuteOfDay(NOTEHANDLE note, const char* item) {
  TIMEDATE stored = {};
  if (!NSFItemGetTime(note, item, &stored)) return 0;
  TIME local = {};
  GetLocalTimeFromGMT(&local, &stored);
  return local.hour * 60 + local.minute;
}

// The pass's entry time; instances compare it only with each other.
int64_t NowSeconds() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace

// A slot queue of 0 turns each pass into a no-op; a mail or scanned queue of 0 is merely left out
// when looking for mail that is already queued.
KvDelayMailRelease::KvDelayMailRelease(MQHANDLE slotQueue, MQHANDLE mailQueue, MQHANDLE scannedQueue)
    : m_slot(slotQueue), m_mail(mailQueue), m_scanned(scannedQueue) {}

STATUS KvDelayMailRelease::Process() {
  return Process(static_cast<DWORD>(KvGetCurrentProcessId()), NowSeconds());
}

// A pass announces itself in the slot queue, checks for an instance that goes first, lets
// NSFSearch hand each document to MQ_DelayMail_SendMail, and finally removes its own records.
STATUS KvDelayMailRelease::Process(DWORD processId, int64_t now) {
  if (m_slot == 0) return NOERROR;
  KvDelaySlotRecord mine = {};
  mine.processId = processId;
  mine.enteredAt = now;
  // The record goes in before the check. If both instances looked first, each could find the queue
  // empty and go ahead.
  MQPut(m_slot, 1, &mine, sizeof(mine), 0);

  STATUS status = NOERROR;
  // MQ_DelayMail_Check answers NOERROR to a record that doesn't stand in the way, so a scan that
  // reaches the end gives ERR_MQ_EMPTY and the pass may work. Its 100 ends the scan early, and
  // this pass releases nothing but still returns NOERROR.
  if (MQScan(m_slot, nullptr, 0, 0, &MQ_DelayMail_Check, &mine, nullptr) == ERR_MQ_EMPTY) {
    DBHANDLE db = NULLHANDLE;
    status = NSFDbOpen(lmbcs_DBName_DelayMail, &db);
    if (status == NOERROR) {
      KvDelaySearchContext context = {m_slot, m_mail, m_scanned, db};
      // No formula and no start time are given, so the search goes over all documents; the choice
      // is made in the callback.
      status =
          NSFSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, &MQ_DelayMail_SendMail, &context, nullptr);
      NSFDbClose(db);
    } else {
      KVLOG(1, "Can't open the delay database %s: %d", lmbcs_DBName_DelayMail, status);
    }
    // A delay database that cannot be read keeps its mail: nothing of it is
    // released or dropped, and each pass says so.
    if (status != NOERROR)
      AddInLogMessageText("ZRN: the delay database %s cannot be read: %s; delayed mail stays in it", NOERROR,
                          lmbcs_DBName_DelayMail, KvPolicyReadError::ErrorText(status).c_str());
  }
  // The own slot records go also after a failed open: a stale one could
  // keep another instance out of a later pass.
  MQScan(m_slot, nullptr, 0, 0, &MQ_DelayMail_Remove, &mine, nullptr);
  return status;
}

// The length covers the note ID, the path and its terminator, not the whole struct: a path of 12
// characters gives 4 + 12 + 1 = 17 bytes. The same bytes serve for the queue search and for the
// put, so a record queued by an earlier pass can be recognised.
WORD Delay_BuildScanRecord(NOTEID noteId, ScanEventInfo* record) {
  memset(record, 0, sizeof(*record));
  record->noteId = noteId;
  memcpy(record->dbPath, lmbcs_DBName_DelayMail, lmbcs_DBName_DelayMail_LEN + 1);
  return static_cast<WORD>(sizeof(NOTEID) + lmbcs_DBName_DelayMail_LEN + 1);
}

// Settles a tie between instances that entered in the same second: with process IDs 200 and 300,
// 300 meets the record of 200 and gets 100, while 200 meets that of 300 and goes on. Records of
// the own process are passed over, so they can't block it.
STATUS MQ_DelayMail_Check(const unsigned char* message, WORD length, WORD /*priority*/, void* mySlotRecord) {
  if (length != sizeof(KvDelaySlotRecord) || mySlotRecord == nullptr) return NOERROR;
  const KvDelaySlotRecord* mine = static_cast<const KvDelaySlotRecord*>(mySlotRecord);
  KvDelaySlotRecord other;
  // Copied out because the message bytes need not be aligned for the struct.
  memcpy(&other, message, sizeof(other));
  if (other.processId == mine->processId) return NOERROR;
  if (other.enteredAt == mine->enteredAt && other.processId < mine->processId) return 100;
  return NOERROR;
}

// ERR_MQ_DELETE_MSG makes MQScan take the message out of the queue. The match is by process ID
// alone, so records left from earlier passes of this process go too, and those of other instances
// stay.
STATUS MQ_DelayMail_Remove(const unsigned char* message, WORD length, WORD /*priority*/, void* mySlotRecord) {
  if (length != sizeof(KvDelaySlotRecord) || mySlotRecord == nullptr) return NOERROR;
  const KvDelaySlotRecord* mine = static_cast<const KvDelaySlotRecord*>(mySlotRecord);
  KvDelaySlotRecord other;
  memcpy(&other, message, sizeof(other));
  return other.processId == mine->processId ? ERR_MQ_DELETE_MSG : NOERROR;
}

STATUS MQ_DelayMail_SendMail(void* searchContext, SEARCH_MATCH* match, ITEM_TABLE* /*summary*/) {
  const KvDelaySearchContext* context = static_cast<const KvDelaySearchContext*>(searchContext);
  if (context == nullptr || match == nullptr || !(match->SERetFlags & SE_FMATCH) || context->slotQueue == 0) {
    return NOERROR;
  }
  NOTEID noteId = match->ID.NoteID;
  NOTEHANDLE note = NULLHANDLE;
  // OPEN_RAW_MIME leaves MIME parts unconverted, which matters because the note is saved again
  // below.
  STATUS status = NSFNoteOpenExt(context->delayDb, noteId, OPEN_RAW_MIME, &note);
  if (status != NOERROR) {
    KVLOG(1, "Can't open delayed mail %x: %d", noteId, status);
    // An error returned from the callback ends the NSFSearch and becomes the status of the pass. A
    // failed stamp or put further down is only reported, and the search continues.
    return status;
  }
  TIMEDATE now = {};
  OSCurrentTIMEDATE(&now);
  if (Delay_IsHasProcessed(note, &now)) {
    NSFNoteClose(note);
    return NOERROR;
  }
  ScanEventInfo record;
  WORD length = Delay_BuildScanRecord(noteId, &record);
  // The stamp only protects for a limited time, so mail still waiting in a queue after that is
  // recognised by its record here.
  if (!Delay_IsInMessageQueue(&record, length, context->mailQueue, context->scannedQueue) &&
      Delay_IsInTimewindow(note)) {
    NSFItemSetTime(note, lmbcs_IN_DelayMail_ProcessTime, &now);
    STATUS saved = NSFNoteUpdateExtended(note, 0);
    // Unstamped, the next pass would queue it again: it waits in the delay
    // database for a pass that can stamp it.
    STATUS queued = saved;
    if (saved != NOERROR) {
      AddInLogMessageText("ZRN: the delay database %s cannot be written: %s; delayed mail stays in it", NOERROR,
                          lmbcs_DBName_DelayMail, KvPolicyReadError::ErrorText(saved).c_str());
    } else {
      // If the put fails, the saved stamp remains, and the mail is tried again only once the guard
      // time has passed.
      queued = MQPut(context->mailQueue, 1, &record, length, 0);
    }
    // Covers both failures, since queued starts out as the result of the save.
    if (queued != NOERROR) {
      KVLOG(0, "Can't queue delayed mail %x: %d", noteId, queued);
    } else {
      KVLOG(1, "Delayed mail %x returned to the mail queue", noteId);
    }
  }
  NSFNoteClose(note);
  return NOERROR;
}

// A note without a stamp counts as not processed. The limit itself is still within the guard, and
// a stamp later than now gives a negative difference and so counts as processed as well.
int Delay_IsHasProcessed(NOTEHANDLE note, const TIMEDATE* now) {
  TIMEDATE stamped = {};
  if (!NSFItemGetTime(note, lmbcs_IN_DelayMail_ProcessTime, &stamped)) return 0;
  return TimeDateDifference(now, &stamped) <= KvDelayMailRelease::kRequeueGuardSeconds ? 1 : 0;
}

int Delay_IsInMessageQueue(const void* record, WORD length, MQHANDLE mailQueue, MQHANDLE scannedQueue) {
  KvMQSearchContext search = {length, record};
  for (MQHANDLE queue : {mailQueue, scannedQueue}) {
    if (queue == 0) continue;
    // The search routine stops the scan at a matching record, so ERR_MQ_SCAN_STOPPED means found;
    // any other result moves on to the next queue.
    if (MQScan(queue, nullptr, 0, 0, &MQ_ActionRoutine_Search, &search, nullptr) == ERR_MQ_SCAN_STOPPED) return 1;
  }
  return 0;
}

int Delay_IsInTimewindow(NOTEHANDLE note) {
  TIMEDATE now = {};
  OSCurrentTIMEDATE(&now);
  TIME local = {};
  GetLocalTimeFromGMT(&local, &now);
  return Delay_IsInTimewindowAt(note, local.weekday, local.hour * 60 + local.minute);
}

int Delay_IsInTimewindowAt(NOTEHANDLE note, int weekday, int minuteOfDay) {
  // Eight flags and a terminator, indexed directly by weekday with 1 for Sunday. With "00111110",
  // Monday (2) finds '1' and Sunday (1) finds '0'. The range check keeps the index within the
  // flags.
  char days[9] = "11111111";
  NSFItemGetText(note, lmbcs_IN_DelayMail_WeekDay, days, sizeof(days));
  if (weekday < 0 || weekday > 7 || days[weekday] != '1') return 0;
  int start = MinuteOfDay(note, lmbcs_IN_DelayMail_StartTime);
  int end = MinuteOfDay(note, lmbcs_IN_DelayMail_EndTime);
  // For 22:00 to 6:00 the minutes are 1320 and 360: 1321 and 359 are inside, 1320 and 360
  // themselves are not. In a window within one day both ends count.
  if (start > end) return (minuteOfDay < end || minuteOfDay > start) ? 1 : 0;  // across midnight
  return (start <= minuteOfDay && minuteOfDay <= end) ? 1 : 0;
}

// Goes through all four items even if one can't be deleted; the status returned is that of the
// last, the process time. The note is changed in memory only, so the caller has to save it.
STATUS Delay_DeleteDelayItems(NOTEHANDLE note) {
  STATUS status = NOERROR;
  const char* items[] = {lmbcs_IN_DelayMail_WeekDay, lmbcs_IN_DelayMail_StartTime, lmbcs_IN_DelayMail_EndTime,
                         lmbcs_IN_DelayMail_ProcessTime};
  for (const char* item : items) status = NSFItemDelete(note, item, static_cast<WORD>(strlen(item)));
  return status;
}

// An exact, case-sensitive comparison; null is not the delay database.
int Delay_IsDelayMailDatabase(const char* path) {
  return path != nullptr && strcmp(path, lmbcs_DBName_DelayMail) == 0 ? 1 : 0;
}

// KvDelayMailRelease - the periodic pass that returns delayed mail from the
// delay database zrn/zrtime.nsf to the mail queue once its send window is
// open; one task instance at a time works, elected on KV_MAIL_SLOT. Also
// the delay-item helpers the mail flow uses on a released mail.
#ifndef REALSCAN_KVDELAYMAILRELEASE_H
#define REALSCAN_KVDELAYMAILRELEASE_H

#include <stdint.h>

#include "EventInfo.h"
#include "notes/global.h"
#include "notes/nsfsearch.h"

// The slot record an instance puts on KV_MAIL_SLOT while it runs a pass.
struct KvDelaySlotRecord {
  DWORD processId;
  DWORD padding;
  int64_t enteredAt;  // seconds
};
static_assert(sizeof(KvDelaySlotRecord) == 16, "slot record layout");

// What the document callback of the pass works with.
struct KvDelaySearchContext {
  MQHANDLE slotQueue;
  MQHANDLE mailQueue;
  MQHANDLE scannedQueue;
  DBHANDLE delayDb;
};

class KvDelayMailRelease {
 public:
  // Seconds during which a queued mail is not queued again.
  static constexpr int64_t kRequeueGuardSeconds = 43200;

  KvDelayMailRelease(MQHANDLE slotQueue, MQHANDLE mailQueue, MQHANDLE scannedQueue);

  // One pass: 0, or the status of a delay database that cannot be opened.
  // processId and now (seconds) identify this instance's slot record.
  STATUS Process(DWORD processId, int64_t now);
  // One pass for this process at the current time.
  STATUS Process();

 private:
  MQHANDLE m_slot;
  MQHANDLE m_mail;
  MQHANDLE m_scanned;
};

// The scan record of a delayed mail: note id and "zrn/zrtime.nsf" (19 bytes).
WORD Delay_BuildScanRecord(NOTEID noteId, ScanEventInfo* record);

extern "C" {
// MQScan action routines of the election and of the slot clean-up; context
// is this instance's KvDelaySlotRecord.
STATUS MQ_DelayMail_Check(const unsigned char* message, WORD length, WORD priority, void* mySlotRecord);
STATUS MQ_DelayMail_Remove(const unsigned char* message, WORD length, WORD priority, void* mySlotRecord);
// NSFSearch action routine; context is a KvDelaySearchContext.
STATUS MQ_DelayMail_SendMail(void* searchContext, SEARCH_MATCH* match, ITEM_TABLE* summary);
}

// 1 when "$$DelayMail_ProcessTime" exists and is at most 12 hours before now.
int Delay_IsHasProcessed(NOTEHANDLE note, const TIMEDATE* now);
// 1 when either queue holds a record equal to record; a scan error counts as
// not found.
int Delay_IsInMessageQueue(const void* record, WORD length, MQHANDLE mailQueue, MQHANDLE scannedQueue);
// 1 when the note's send window (weekday and time of day) contains now.
int Delay_IsInTimewindow(NOTEHANDLE note);
// The window test at a given local weekday (1 Sunday .. 7 Saturday) and
// minute of the day.
int Delay_IsInTimewindowAt(NOTEHANDLE note, int weekday, int minuteOfDay);
// Deletes the four delay items; the status of the last delete.
STATUS Delay_DeleteDelayItems(NOTEHANDLE note);
// 1 when path is exactly "zrn/zrtime.nsf".
int Delay_IsDelayMailDatabase(const char* path);

#endif  // REALSCAN_KVDELAYMAILRELEASE_H

// KvEventQueue - the queue conventions of the real-time road, shared by the
// hook in every server process, the event filter task and the scan tasks.
//
// Every exchange is one Domino message-queue call: create (an existing queue
// counts as created), open, put with priority 1, receive without waiting,
// scan for an equal record, close. A writer that does not own a queue opens,
// puts and closes per record; a failed open tells that the owner task does
// not run. No handle is kept between records: the event filter's own
// process runs the hook too, where a kept handle would keep the queue alive
// past the owner's last close; and each record must ask the owner's
// liveness anyway (a put does not), which is what an open of a queue the
// process mapped before costs. The records are EventInfo and ScanEventInfo (EventInfo.h); this
// header adds their queued sizes and the bounds the readers apply.
#ifndef HOOK_KVEVENTQUEUE_H
#define HOOK_KVEVENTQUEUE_H

#include "EventInfo.h"
#include "notes/global.h"
#include "notes/mq.h"

// Queue names not in the string pool.
#define KV_EUQ_QUEUE "KV_EUQ_QUEUE"

// Bounds of the records on their queues. The event filter receives into
// 256 bytes and the scan threads drop a ScanEventInfo above 255 bytes, so an
// event is forwarded only when its path has at most 239 bytes.
#define KV_EVENTINFO_HEAD_LEN 16
#define KV_EVENTINFO_MIN_QUEUED 17
#define KV_EVENTINFO_MAX_QUEUED 256
#define KV_EVENT_MAX_FORWARD_PATH (KV_EVENTINFO_MAX_QUEUED - KV_EVENTINFO_MIN_QUEUED)
#define KV_SCANEVENTINFO_MAX_QUEUED 255

// Queued length of the ScanEventInfo that is the tail of event from its note
// id on: 4 + path length + 1.
int GetSizeOfScanEventInfo(const EventInfo* event);
// The bytes of that ScanEventInfo (the event's note id and path).
inline const void* ScanEventInfoBytesOf(const EventInfo* event) { return &event->noteId; }
// True for a received EventInfo message the event filter may use: 17 to 256
// bytes, ending with its path's zero byte.
bool IsAcceptableEventMessage(const void* message, int length);

class KvEventQueue {
 public:
  KvEventQueue() : handle_(0), owned_(false) {}
  // Closes the queue unless its handle was handed on (Release).
  ~KvEventQueue() { Close(); }
  KvEventQueue(const KvEventQueue&) = delete;
  KvEventQueue& operator=(const KvEventQueue&) = delete;

  // MQCreate(name, 0, 0); 1121 (it exists) counts as success.
  static STATUS Create(const char* name);
  // Opens the named queue; the handle is closed by Close or the destructor.
  STATUS Open(const char* name);
  // Takes a handle opened earlier in this process (kept in a restart block).
  void Adopt(MQHANDLE handle);
  // Hands the open handle to the caller, who then closes it.
  MQHANDLE Release();
  void Close();
  bool IsOpen() const { return handle_ != 0; }
  MQHANDLE Handle() const { return handle_; }

  STATUS Put(const void* bytes, WORD length);
  // Receives one record without waiting into buffer: 1124 when empty; a
  // record longer than size is taken off all the same and answered with an
  // error, so that a drain never sees it again.
  STATUS Receive(void* buffer, WORD size, WORD* length);
  // The same, waiting up to waitMs for a record when there is none: 1124
  // when none came in that time.
  STATUS Receive(void* buffer, WORD size, WORD* length, DWORD waitMs);
  // The duplicate test: 1124 (or 0) when no queued record equals the bytes,
  // 1120 when one does, another status on failure. The queue's index answers
  // most new records without a scan of the backlog.
  STATUS FindEqual(const void* bytes, WORD length);
  // Puts the record only when FindEqual answers 0 or 1124. Answers the put's
  // status when a put was made, else FindEqual's answer (1120: queued
  // already).
  STATUS PutUnlessQueued(const void* bytes, WORD length);

 private:
  MQHANDLE handle_;  // 0 while not open
  bool owned_;       // closed by this object
};

// Opens the named queue, puts the record unless an equal one is queued,
// closes it: -25535 when the queue cannot be opened (its owner does not
// run), else the answer of PutUnlessQueued.
STATUS SendScanEventUnlessQueued(const char* queueName, const void* bytes, WORD length);

// Whether a scan thread works on the note now: an equal ScanEventInfo is on
// KV_SCANNED_OID_QUEUE. A queue that cannot be opened means no.
bool IsNoteBeingScanned(NOTEID noteId, const char* path);

// -25535 as a 16-bit word: the queue of the receiving task cannot be opened.
#define KV_ERR_QUEUE_NOT_OPEN ((STATUS)-25535)

#endif  // HOOK_KVEVENTQUEUE_H

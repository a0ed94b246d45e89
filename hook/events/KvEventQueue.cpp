// The queue conventions of the real-time road (see KvEventQueue.h).
#include "KvEventQueue.h"

#include <string.h>

#include "KvMailHold.h"
#include "StringPool.h"

// Keeps scan records in message queues and avoids queuing the same one twice. A record is a 4-byte
// note id, the database path and a zero byte, so the path "a.nsf" takes 4 + 5 + 1 = 10 bytes.
// KvEventQueue holds one handle and closes it only while it owns it. Lookups go through FindEqual,
// where ERR_MQ_EMPTY means no equal record and a status other than that or NOERROR counts as
// found.
int GetSizeOfScanEventInfo(const EventInfo* event) {
  if (event == nullptr) return 0;
  return 4 + static_cast<int>(strnlen(event->dbPath, sizeof(event->dbPath) - 1)) + 1;
}

// The length check must come first, as it keeps the read of the last byte inside the message. That
// byte must be the zero that ends the path.
bool IsAcceptableEventMessage(const void* message, int length) {
  if (message == nullptr || length < KV_EVENTINFO_MIN_QUEUED || length > KV_EVENTINFO_MAX_QUEUED) return false;
  return static_cast<const unsigned char*>(message)[length - 1] == 0;
}

STATUS KvEventQueue::Create(const char* name) {
  STATUS status = MQCreate(name, 0, 0);
  return status == ERR_MQ_EXISTS ? NOERROR : status;
}

STATUS KvEventQueue::Open(const char* name) {
  Close();
  MQHANDLE handle = 0;
  STATUS status = MQOpen(name, 0, &handle);
  if (status != NOERROR) return status;
  handle_ = handle;
  owned_ = true;
  return NOERROR;
}

// Ownership passes to this object, so a later Close closes the handle; Release hands it back
// without closing.
void KvEventQueue::Adopt(MQHANDLE handle) {
  Close();
  handle_ = handle;
  owned_ = handle != 0;
}

MQHANDLE KvEventQueue::Release() {
  MQHANDLE handle = handle_;
  handle_ = 0;
  owned_ = false;
  return handle;
}

void KvEventQueue::Close() {
  if (handle_ != 0 && owned_) MQClose(handle_, 0);
  handle_ = 0;
  owned_ = false;
}

STATUS KvEventQueue::Put(const void* bytes, WORD length) { return MQPut(handle_, 1, bytes, length, 0); }

STATUS KvEventQueue::Receive(void* buffer, WORD size, WORD* length) {
  *length = 0;
  return MQGet(handle_, buffer, size, 0, 0, length);
}

// A timeout is reported as ERR_MQ_EMPTY, so callers test one status for "nothing there" in both
// overloads.
STATUS KvEventQueue::Receive(void* buffer, WORD size, WORD* length, DWORD waitMs) {
  *length = 0;
  STATUS status = MQGet(handle_, buffer, size, MQ_WAIT_FOR_MSG, waitMs, length);
  return status == ERR_MQ_TIMEOUT ? ERR_MQ_EMPTY : status;
}

STATUS KvEventQueue::FindEqual(const void* bytes, WORD length) {
  // The queue's index proves most records new without a walk of the
  // backlog; its answer is then the one the scan gives at its end.
  if (!NotesSAMQMayHoldEqual(handle_, bytes, length)) return ERR_MQ_EMPTY;
  KvMQSearchContext probe;
  probe.length = length;
  probe.bytes = bytes;
  return MQScan(handle_, nullptr, 0, 0, MQ_ActionRoutine_Search, &probe, nullptr);
}

// NOERROR means the record was put by this call; when an equal one is waiting, the search status
// is returned and nothing is added.
STATUS KvEventQueue::PutUnlessQueued(const void* bytes, WORD length) {
  STATUS found = FindEqual(bytes, length);
  if (found != NOERROR && found != ERR_MQ_EMPTY) return found;
  return Put(bytes, length);
}

STATUS SendScanEventUnlessQueued(const char* queueName, const void* bytes, WORD length) {
  KvEventQueue queue;
  if (queue.Open(queueName) != NOERROR) return KV_ERR_QUEUE_NOT_OPEN;
  return queue.PutUnlessQueued(bytes, length);
}

bool IsNoteBeingScanned(NOTEID noteId, const char* path) {
  KvEventQueue queue;
  if (queue.Open(KV_SCANNED_OID_QUEUE) != NOERROR) return false;
  ScanEventInfo probe;
  memset(&probe, 0, sizeof probe);
  probe.noteId = noteId;
  size_t pathLength = strnlen(path, sizeof(probe.dbPath) - 1);
  memcpy(probe.dbPath, path, pathLength);
  // The length must follow the same 4 + path + 1 rule as the queued records, or equal notes would
  // not compare equal.
  STATUS found = queue.FindEqual(&probe, static_cast<WORD>(4 + pathLength + 1));
  return found != NOERROR && found != ERR_MQ_EMPTY;
}

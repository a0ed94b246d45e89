// The heartbeat record of KV_MON_QUEUE and the watched task's client.
#include "KvMonitorClient.h"

#include <string.h>
#include <unistd.h>

#include "KvBoundedText.h"
#include "KvTaskClock.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/mq.h"

namespace {
// Carries a task's status to whoever reads the monitor queue, as records with a 16-byte head of
// four DWORDs (sender, type, task, data length) and at most KV_MON_MAX_DATA bytes of data. On the
// sending side the client registers, then turns the status held in its task info into status
// records. On the receiving side ParseMessage checks the raw bytes, and SetServerTaskInfo takes
// the record over if process id and task type match.
const WORD kPutPriority = 1;
const unsigned kHeadSize = 16;
const unsigned kMaxStatusText = KV_MON_MAX_DATA - 1;

STATUS PutRecord(MQHANDLE queue, const KvMonitorMsg& message) {
  return MQPut(queue, kPutPriority, &message, static_cast<WORD>(message.GetSizeOfMsg()), 0);
}
}  // namespace

void KvMonitorMsg::CreateMessage(DWORD sender, DWORD type, DWORD length, DWORD task, const void* bytes) {
  pid = sender;
  msgType = type;
  taskType = task;
  dataLength = length > KV_MON_MAX_DATA ? KV_MON_MAX_DATA : length;
  // A null pointer with a length still gives a record of that length, filled with zeros, so no
  // leftover memory goes into the queue.
  if (bytes != nullptr && dataLength > 0) {
    memcpy(data, bytes, dataLength);
  } else if (dataLength > 0) {
    memset(data, 0, dataLength);
  }
}

int KvMonitorMsg::ParseMessage(const char* buffer, unsigned length) {
  // Emptied before the checks, so a rejected buffer leaves a record without data; the other head
  // fields keep their old values.
  data[0] = 0;
  dataLength = 0;
  if (buffer == nullptr || length < kHeadSize) return KV_MON_ERR_MALFORMED;
  DWORD head[4];
  memcpy(head, buffer, kHeadSize);
  // The length must fit exactly: with 5 data bytes the buffer has to hold 21. Testing the bound as
  // well keeps the copy below inside data.
  if (head[3] > KV_MON_MAX_DATA || length != kHeadSize + head[3]) return KV_MON_ERR_MALFORMED;
  pid = head[0];
  msgType = head[1];
  taskType = head[2];
  dataLength = head[3];
  memcpy(data, buffer + kHeadSize, dataLength);
  return 0;
}

void SendMonitorMessage(MQHANDLE queue, const KvMonitorMsg* message) {
  if (message == nullptr) return;
  // A handle passed in stays open for the caller. With 0 the queue is opened and closed for this
  // one record, which is silently dropped if the opening fails.
  if (queue != 0) {
    PutRecord(queue, *message);
    return;
  }
  MQHANDLE opened = 0;
  if (MQOpen(KV_MON_QUEUE, 0, &opened) != NOERROR) return;
  PutRecord(opened, *message);
  MQClose(opened, 0);
}

int KvServerTaskInfo::SetServerTaskInfo(const KvMonitorMsg& record) {
  if (record.pid != pid || record.taskType != taskType) return KV_MON_ERR_OTHER_TASK;
  // The task clock: the monitor's silence rule runs on test time too.
  lastMsgTime = KvTaskClock::Now();
  counter = 0;
  // The text may come without a terminator, so the search for its end stops at the data length.
  size_t n = strnlen(record.data, record.dataLength < KV_MON_MAX_DATA ? record.dataLength : KV_MON_MAX_DATA);
  status.assign(record.data, n);
  return 0;
}

int KvServerTaskInfo::CreateMonInfoMsg(KvMonitorMsg& out) {
  char text[KV_MON_MAX_DATA];
  kv_strncpy(text, status.c_str(), sizeof(text), kMaxStatusText);
  // The terminator travels too: the status "idle" is sent as 5 bytes.
  out.CreateMessage(pid, KV_MON_STATUS, static_cast<DWORD>(strlen(text) + 1), taskType, text);
  return 0;
}

void KvServerTaskInfo::SetStatus(const char* text) { status = text ? text : ""; }

void KvServerTaskInfo::DisplayStatus() {
  const char* name = nullptr;
  switch (taskType) {
    case KV_TASK_ZRNREAL:
      name = lmbcs_TaskName_RealScanner;
      break;
    case KV_TASK_ZRNSCH:
      name = lmbcs_TaskName_IntSched;
      break;
    case KV_TASK_ZRNEMF:
      name = lmbcs_TaskName_Emfilter;
      break;
    case KV_TASK_ZRNHG:
      name = lmbcs_TaskName_HgAgent;
      break;
    default:
      return;
  }
  char line[1200];
  kv_snprintf(line, sizeof(line), "\t%s (%d)\t%s", name, static_cast<int>(pid), status.c_str());
  // The line is passed as an argument, so a percent sign in the status is not read as a format.
  AddInLogMessageText("%s", NOERROR, line);
}

int KvMonitorClient::Register() {
  MQHANDLE queue = 0;
  if (MQOpen(KV_MON_QUEUE, 0, &queue) != NOERROR) return KV_MON_ERR_NO_QUEUE;
  pid = static_cast<DWORD>(getpid());
  KvMonitorMsg message;
  DWORD zero = 0;
  message.CreateMessage(pid, KV_MON_REGISTER, sizeof(zero), taskInfo ? taskInfo->taskType : 0, &zero);
  PutRecord(queue, message);
  if (taskInfo) taskInfo->pid = pid;
  registered = 1;
  MQClose(queue, 0);
  return 0;
}

int KvMonitorClient::SendInfo() {
  // Tries again on later calls as long as the queue could not be opened; until then nothing is
  // sent and the result is still 0.
  if (!registered) Register();
  if (!registered || taskInfo == nullptr) return 0;
  KvMonitorMsg message;
  taskInfo->CreateMonInfoMsg(message);
  message.pid = pid;
  SendMonitorMessage(0, &message);
  return 0;
}

int KvMonitorClient::Deregister() {
  MQHANDLE queue = 0;
  if (MQOpen(KV_MON_QUEUE, 0, &queue) != NOERROR) return KV_MON_ERR_NO_QUEUE;
  KvMonitorMsg message;
  DWORD zero = 0;
  message.CreateMessage(pid, KV_MON_DEREGISTER, sizeof(zero), 0, &zero);
  PutRecord(queue, message);
  MQClose(queue, 0);
  return 0;
}

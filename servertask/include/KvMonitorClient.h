// The heartbeat protocol of KV_MON_QUEUE: the record KvMonitorMsg, the task
// description KvServerTaskInfo, and the client KvMonitorClient a watched task
// uses (register at start, status heartbeats, deregister at the end).
// Records: 16-byte head {pid, message type, task type, data length} in host
// byte order, then the data; only 16 + data length bytes are queued.
#ifndef SERVERTASK_KVMONITORCLIENT_H
#define SERVERTASK_KVMONITORCLIENT_H

#include <stddef.h>
#include <time.h>

#include <string>

#include "notes/global.h"

#define KV_MON_MAX_DATA 1024
#define KV_MON_ERR_OTHER_TASK 4001
#define KV_MON_ERR_MALFORMED 4002
#define KV_MON_ERR_NO_QUEUE 4004

enum KvMonitorMsgType { KV_MON_REGISTER = 1, KV_MON_IDENTITY_REPLY = 2, KV_MON_DEREGISTER = 3, KV_MON_STATUS = 4 };

enum KvMonitoredTask { KV_TASK_ZRNREAL = 1, KV_TASK_ZRNSCH = 2, KV_TASK_ZRNEMF = 3, KV_TASK_ZRNHG = 4 };

struct KvMonitorMsg {
  DWORD pid;
  DWORD msgType;
  DWORD taskType;
  DWORD dataLength;
  char data[KV_MON_MAX_DATA];

  // Fills the record; a data length above 1024 is cut to 1024.
  void CreateMessage(DWORD pid, DWORD type, DWORD length, DWORD task, const void* bytes);
  unsigned GetSizeOfMsg() const { return 16 + dataLength; }
  // 0, or 4002 for a malformed record.
  int ParseMessage(const char* buffer, unsigned length);
};

// The record is put on the queue byte for byte: its layout is the protocol.
static_assert(offsetof(KvMonitorMsg, pid) == 0, "KvMonitorMsg layout");
static_assert(offsetof(KvMonitorMsg, msgType) == 4, "KvMonitorMsg layout");
static_assert(offsetof(KvMonitorMsg, taskType) == 8, "KvMonitorMsg layout");
static_assert(offsetof(KvMonitorMsg, dataLength) == 12, "KvMonitorMsg layout");
static_assert(offsetof(KvMonitorMsg, data) == 16, "KvMonitorMsg layout");
static_assert(sizeof(KvMonitorMsg) == 16 + KV_MON_MAX_DATA, "KvMonitorMsg layout");

class KvServerTaskInfo {
 public:
  explicit KvServerTaskInfo(DWORD type) : taskType(type), pid(0), lastMsgTime(0), counter(0) {}
  // Monitor side: 0, or 4001 when the record is of another task.
  virtual int SetServerTaskInfo(const KvMonitorMsg& record);
  virtual int CreateMonInfoMsg(KvMonitorMsg& out);
  virtual void SetStatus(const char* text);
  virtual void DisplayStatus();

  DWORD taskType;
  DWORD pid;
  time_t lastMsgTime;
  int counter;
  std::string status;
};

class KvMonitorClient {
 public:
  explicit KvMonitorClient(KvServerTaskInfo* info) : pid(0), registered(0), taskInfo(info) {}
  // 0, or 4004 when KV_MON_QUEUE cannot be opened.
  int Register();
  // 0 (also when nothing could be sent); registers first when needed.
  int SendInfo();
  int Deregister();

  DWORD pid;
  DWORD registered;
  KvServerTaskInfo* taskInfo;  // borrowed, lives on the task's stack
};

// Puts the record on queue, or with 0 opens KV_MON_QUEUE, puts and closes.
void SendMonitorMessage(MQHANDLE queue, const KvMonitorMsg* message);

#endif  // SERVERTASK_KVMONITORCLIENT_H

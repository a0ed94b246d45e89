// A task's console queue "MQ$<TASKNAME>": created if needed, opened, and
// polled without waiting.
#include "KvConsoleQueue.h"

#include <ctype.h>
#include <string.h>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvLMBCS.h"
#include "notes/mq.h"
#include "notes/nls.h"

// Gives a task a message queue from which it takes console commands. Init derives the queue name
// from the task's path, creates the queue and keeps the opened handle; GetCommand polls that
// handle and the destructor closes it. While handle is 0, GetCommand returns 0 and there is
// nothing to close.
KvConsoleQueue::~KvConsoleQueue() {
  if (handle != 0) MQClose(handle, 0);
  handle = 0;
}

void KvConsoleQueue::Init(const char* taskPath) {
  GetServerTaskQueueName(name, 259, taskPath);
  KVLOG(0, "KvConsoleQueue::Init::GetServerTaskQueueName(%s): rtn =%s", taskPath ? taskPath : "", name);
  STATUS status = MQCreate(name, 0, 0);
  // A failed create is only logged and the open is still tried, so the result of MQOpen alone
  // decides whether the object has a queue.
  if (status != NOERROR) KVLOG(3, "KvConsoleQueue::Init::MQCreate failed = %d", status);
  MQHANDLE opened = 0;
  status = MQOpen(name, 0, &opened);
  if (status != NOERROR) {
    KVLOG(3, "KvConsoleQueue::Init::MQOpen failed = %d", status);
    handle = 0;
    return;
  }
  handle = opened;
  KVLOG(3, "KvConsoleQueue::Init::MQOpen successfully");
}

int KvConsoleQueue::GetCommand(char* buffer, int size) {
  if (handle == 0) return 0;
  // The result 1 tells that the queue is open, not that a command was taken.
  if (buffer == nullptr || size <= 1) return 1;
  WORD length = 0;
  // One byte is held back for the terminator, and the room must fit a WORD: a size of 256 asks for
  // 255 bytes, a size of 70000 for 65535.
  STATUS status = MQGet(handle, buffer, static_cast<WORD>(size - 1 > 0xFFFF ? 0xFFFF : size - 1), 0, 0, &length);
  // A command longer than the buffer arrives cut: it is still terminated.
  bool taken = status == NOERROR || ERR(status) == ERR_SA_MQ_MSG_TRUNCATED;
  if (taken && length > 0) buffer[length < size - 1 ? length : size - 1] = 0;
  return 1;
}

void GetBaseName(char* out, int size, const char* path) {
  if (out == nullptr || size <= 0) return;
  out[0] = 0;
  if (path == nullptr) return;
  char copy[256];
  MY_strncpy(copy, path, sizeof(copy));
  const char* slash = MY_strrchr(copy, '/');
  const char* base = slash ? slash + 1 : copy;
  char result[256];
  MY_strncpy(result, base, sizeof(result));
  kv_strncpy(out, result, static_cast<size_t>(size), (size_t)-1);
}

void GetServerTaskQueueName(char* out, int size, const char* taskPath) {
  if (out == nullptr || size <= 0) return;
  char prefix[8];
  WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "MQ$", 3, prefix, sizeof(prefix));
  prefix[n < sizeof(prefix) ? n : sizeof(prefix) - 1] = 0;
  kv_strncpy(out, prefix, static_cast<size_t>(size), (size_t)-1);
  char base[256];
  GetBaseName(base, sizeof(base), taskPath);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 0x7F would give.
  for (char* p = base; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  size_t used = strlen(out);
  // The base name gets the room left behind the prefix: "/opt/bin/abc" gives "MQ$ABC".
  if (used < static_cast<size_t>(size)) MY_strncpy(out + used, base, static_cast<size_t>(size) - used);
  KVLOG(3, "GetServerTaskQueueName: rtn =%s", out);
}

// KvConsoleQueue - a task's console queue "MQ$<TASKNAME>", through which the
// server hands the task the text of "tell <task> <command>".
// Owned by the task's main thread.
#ifndef SERVERTASK_KVCONSOLEQUEUE_H
#define SERVERTASK_KVCONSOLEQUEUE_H

#include "notes/global.h"

class KvConsoleQueue {
 public:
  KvConsoleQueue() : handle(0) { name[0] = 0; }
  ~KvConsoleQueue();
  KvConsoleQueue(const KvConsoleQueue&) = delete;
  KvConsoleQueue& operator=(const KvConsoleQueue&) = delete;

  // Creates (if needed) and opens the queue of the task program path.
  void Init(const char* taskPath);
  // 0 when the queue is not open, else 1. A taken message is terminated in
  // buffer; an empty queue leaves buffer unchanged, so callers clear it first.
  int GetCommand(char* buffer, int size);

  char name[260];   // queue name, LMBCS
  MQHANDLE handle;  // 0 when not open
};

// "MQ$" followed by the upper-cased base name of taskPath, within size.
void GetServerTaskQueueName(char* out, int size, const char* taskPath);
// Base name of path, zero-terminated within size.
void GetBaseName(char* out, int size, const char* path);

#endif  // SERVERTASK_KVCONSOLEQUEUE_H

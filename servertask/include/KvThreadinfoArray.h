// KvThreadinfoArray - a task's registry of worker threads: starts each worker,
// keeps a record per worker (status, statistics, configuration pending),
// hands out copies under a reader/writer lock, and reaps workers that ended.
//
// A worker is reaped when its procedure has returned: the registry runs the
// procedure through a small trampoline that marks the record as ended, and
// CheckThread joins and drops such records (pthread_kill(t, 0) cannot tell an
// ended unjoined thread from a live one on current C libraries).
#ifndef SERVERTASK_KVTHREADINFOARRAY_H
#define SERVERTASK_KVTHREADINFOARRAY_H

#include <pthread.h>

#include <functional>

#include "KvRWLock.h"
#include "notes/global.h"

enum KvThreadType {
  KV_THREAD_MAIL_SCAN = 1,
  KV_THREAD_DB_EVENT_SCAN = 2,
  KV_THREAD_EUQ = 6,
  KV_THREAD_GATEWAY_NOTIFY = 7,
  KV_THREAD_UNID_ADJUST = 8
};

enum KvThreadStatus { KV_THREAD_IDLE = 0, KV_THREAD_WORKING = 1, KV_THREAD_ERROR_END = 2 };

struct KvThreadInfo {
  KvThreadInfo();
  pthread_t threadId;
  int status;  // 0 idle, 1 working, 2 ended with an error
  int state;   // 2 at creation
  unsigned char statistics[56];
  DWORD threadType;
  WORD error;
  int configPending;  // 1 until the worker took the configuration
};

typedef void* (*KvThreadProc)(void*);

class KvThreadinfoArray {
 public:
  KvThreadinfoArray() : head_(nullptr) {}
  // Frees the records; does not stop or join the threads.
  ~KvThreadinfoArray();
  KvThreadinfoArray(const KvThreadinfoArray&) = delete;
  KvThreadinfoArray& operator=(const KvThreadinfoArray&) = delete;

  // 0 started and registered; -1 the thread cannot be created.
  int AddThread(void* argument, unsigned type, KvThreadProc procedure);
  // Joins and drops ended workers; the number still alive.
  int CheckThread();
  // 0 found (out a copy); 1 not found (out all zero).
  int Get(pthread_t id, KvThreadInfo& out);
  int Set(const KvThreadInfo& record);
  int SetStatus(pthread_t id, unsigned status);
  int SetStatistics(const KvThreadInfo& record);
  // Changes one record in place under the write hold, so that fields the
  // owner thread and the main thread write do not overwrite each other.
  // 0 changed; -1 not found.
  int Modify(pthread_t id, const std::function<void(KvThreadInfo&)>& change);
  KvThreadInfo GetFirst();
  KvThreadInfo GetNext(pthread_t id);
  bool AllScanThreadConnfigReady();
  int GetAllThreadsStatus(unsigned* idle, unsigned* working);

  struct Node;  // list node (record, ended flag, worker start data, next)

 private:
  friend class KvThreadTrampoline;
  Node* Find(pthread_t id);
  void MarkEnded(Node* node);  // called by the worker after its procedure

  kv_LOG_CRWLock lock_;
  Node* head_;  // creation order, owned
};

#endif  // SERVERTASK_KVTHREADINFOARRAY_H

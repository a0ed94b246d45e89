// ZrkqThreads.h - the long-running threads of the plug-in: the manager
// (attach to stop: monitor heartbeats, the console queue MQ$ZRNHG, the
// plug-in's state), the attach thread (until the connection settings are
// valid), the active thread (status, re-logon on a settings change,
// log-off at the end) and the log sender (detection-log upload).
#ifndef AGENT_HG_ZRKQTHREADS_H
#define AGENT_HG_ZRKQTHREADS_H

#include <stdint.h>

#include <atomic>
#include <vector>

#include "KvMonitorClient.h"
#include "KvRWLock.h"
#include "ZrkqThread.h"

enum ZrkqHgState { ZRKQ_STARTING = 0, ZRKQ_REGISTERING = 1, ZRKQ_IDLE = 2, ZRKQ_STOPPING = 3 };

class ZrkqHgManager : public ZrkqThread {
 public:
  static ZrkqHgManager* GetInst();
  static void DeInit();

  void SetState(int state);
  int GetState() const { return state_; }
  void AddManagedThread(ZrkqThread* thread);
  void RemoveManagedThread(ZrkqThread* thread);
  void Run() override;

  // The console answer to one command text (tests).
  void HandleConsoleCommand(const char* text);

 private:
  ZrkqHgManager();
  std::vector<ZrkqThread*> threads_;
  kv_LOG_CRWLock lock_;
  std::atomic<int> state_{ZRKQ_STARTING};
  KvServerTaskInfo monitor_;
  static ZrkqHgManager* instance_;
};

class ZRKQMonitorAttach : public ZrkqThread {
 public:
  void Run() override;
  int quitResult() const { return quitResult_; }
  // The status line while no usable management server settings exist.
  static const char kWaitingForSettings[];

 private:
  int quitResult_ = 0;
};

class ZRKQMonitorActive : public ZrkqThread {
 public:
  void Run() override;
  static void TaskNotify(void* context, int eventType, int result);
  static void SendStatusLog(int components);
};

// The host action status words (0 pending, 1 failed or cancelled, 2 done).
extern std::atomic<uint32_t> g_logonStatus, g_unregisterStatus, g_logoffStatus;

class ZrkqLogSender : public ZrkqThread {
 public:
  void Run() override;
  // Starts the sender again after a stop (the quit flag is cleared before
  // the thread starts, so a stop right after cannot be lost).
  void Restart() {
    ClearQuit();
    Start();
  }
  static void SendScanLog();
  // The upload interval in seconds from notes.ini ZRNHGLogInterval.
  static unsigned Interval();
};

#endif  // AGENT_HG_ZRKQTHREADS_H

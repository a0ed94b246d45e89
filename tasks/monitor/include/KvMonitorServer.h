// KvMonitorServer.h - the monitor's state and work: the tasks it watches
// (zrnreal, zrnsch, zrnemf, zrnhg register on KV_MON_QUEUE and send status
// heartbeats), the check every 60 seconds that examines a task silent for
// more than 90 seconds through its pid files and restarts a crashed one
// ("lo <task>") after a notification mail, the restart counts per task type
// (a type restarted more than 14 times is given up until healthy heartbeats
// bring its count back), and the console commands STATUS and RESTART.
//
// Times are the task clock's (KvTaskClock), so the 60 s check and the 90 s
// silence follow the server's test time scale. Single thread.
#ifndef MONITOR_KVMONITORSERVER_H
#define MONITOR_KVMONITORSERVER_H

#include <time.h>

#include <list>
#include <memory>

#include "KvExpectedTasks.h"
#include "KvMonitorClient.h"
#include "notes/global.h"

constexpr int KV_MON_RESTART_REQUEST = 10240;

class KvMonitorServer {
 public:
  KvMonitorServer();
  ~KvMonitorServer();
  KvMonitorServer(const KvMonitorServer&) = delete;
  KvMonitorServer& operator=(const KvMonitorServer&) = delete;

  // Opens the console queue of the task path (handle 0 when it cannot).
  void CreateCmdQueue(const char* taskPath);
  void CreateMonitorQueue(MQHANDLE handle) { m_hMonQueue = handle; }
  // Drains KV_MON_QUEUE without waiting; the status that ended the drain.
  STATUS GetMonMessage();
  void ProcessMonMsg(const KvMonitorMsg& message);
  void StoreTaskInfo(const KvMonitorMsg& message);
  // The record of pid, added (last seen now) when there is none.
  KvServerTaskInfo* AddServerTask(DWORD pid, DWORD type);
  void RemoveServerTask(DWORD pid);
  // One console command: KV_MON_RESTART_REQUEST for RESTART, else 0.
  int RunConsoleCmd();
  void DispStatus();
  void CheckServerTaskInfo();
  // The product tasks of ServerTasks that run no process: loaded again with
  // a back-off (KvExpectedTasks).
  void CheckExpectedTasks();
  // The mail to the administrators about a task that does not run; the
  // local settings' list, or LocalDomainAdmins when the configuration
  // cannot be read.
  STATUS SendDownNotification(const std::string& task);
  void RestartServer(DWORD type);
  // The crash mail to the administrators of the local settings.
  STATUS SendNotification(DWORD type);
  DWORD CreateUniqueID() { return ++m_dwID; }

  // Restart slots, by server type.
  void AddServerType(DWORD type);
  void IncreaseServerTriedNum(DWORD type);
  void SetServerFailedTime(DWORD type);
  void ResetServerTriedNum(DWORD type);
  DWORD GetServerTriedNum(DWORD type) const;

  const std::list<std::unique_ptr<KvServerTaskInfo>>& Tasks() const { return m_tasks; }

  // Display name ("ZRNreal") and pid-file name ("zrnreal") of a type; null
  // for other types.
  static const char* DisplayName(DWORD type);
  static const char* PidFileName(DWORD type);

 private:
  struct Slot {
    DWORD type = static_cast<DWORD>(-1);  // -1 free
    DWORD restarts = 0;
    DWORD healthy = 0;
  };
  Slot* SlotOf(DWORD type);
  const Slot* SlotOf(DWORD type) const;
  // Drops every record of type from position `from` to the end.
  void DropType(std::list<std::unique_ptr<KvServerTaskInfo>>::iterator from, DWORD type, bool logGiveUp);

  MQHANDLE m_hCmdQueue = 0;
  MQHANDLE m_hMonQueue = 0;
  std::list<std::unique_ptr<KvServerTaskInfo>> m_tasks;  // in the order of registration
  DWORD m_dwID;
  Slot m_slots[4];
  KvExpectedTasks m_expected;
};

// Loads the database patch library libupdzrn.so (program folder first) and
// calls its MainEntryPoint with the monitor's module handle and arguments;
// the status of loading it (a missing library is no error for the caller).
STATUS UpdateZRN(void* module, int argc, char** argv);

#endif  // MONITOR_KVMONITORSERVER_H

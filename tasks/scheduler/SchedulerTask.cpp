// zrnsch, the scheduler task: in one-minute cycles aligned to the minute it
// starts the jobs due in that minute, reloads the schedule rules of the
// effective policy, works out the jobs of the coming minute and waits for
// the next boundary while it sends heartbeats to the monitor. Waits are
// AddInIdleDelay, so they follow the server's test time scale. Ends on a
// quit or server shutdown, or answers 10240 after "tell zrnsch RESTART".
#include <strings.h>

#include <algorithm>
#include <string>

#include "CDLPXMLPolicyManager.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMemNAB.h"
#include "KvMonitorClient.h"
#include "KvPolicy.h"
#include "KvScheduler.h"
#include "KvSchedulerConsole.h"
#include "KvTaskStatusLine.h"
#include "KvTaskClock.h"
#include "KvZRNInit.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/mq.h"

#define ZRNSCH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const int kRestartRequest = 10240;

// KV_CONFIG_QUEUE, held open for the task's life (never read): whichever
// task opens it first creates it.
class SchedulerConfigure {
 public:
  SchedulerConfigure() {
    MQCreate(KV_CONFIG_QUEUE, 0, 0);
    if (MQOpen(KV_CONFIG_QUEUE, 0, &queue_) != NOERROR) queue_ = 0;
    opened_ = KvTaskClock::Now();
  }
  ~SchedulerConfigure() {
    if (queue_ != 0) MQClose(queue_, 0);
  }

 private:
  MQHANDLE queue_ = 0;
  time_t opened_ = 0;
};

// The cycles; 0 after a quit, 10240 after RESTART.
int RunCycles(KvScheduler& scheduler, KvPolicy& policy, KvRegKey*& effective, KvMemNAB* cache,
              KvSchedulerConsole& console, KvServerTaskInfo& info, KvMonitorClient& monitor) {
  for (;;) {
    if (AddInIdle()) return 0;
    // Execution stage: the jobs of this minute, spread over it.
    if (scheduler.Jobs.empty()) {
      KVLOG2("No scheduled tasks now.");
    } else {
      KvShowTaskStatus(41003);
      while (!scheduler.Jobs.empty() && KvTaskClock::Now() < scheduler.TargetTime) {
        time_t left = scheduler.TargetTime - KvTaskClock::Now();
        long wait = std::min<long>(5000, static_cast<long>(left) * 1000 / static_cast<long>(scheduler.Jobs.size()));
        KVLOG2("Waiting other task loading for max 5 seconds ");
        if (wait > 0 && AddInIdleDelay(static_cast<DWORD>(wait))) return 0;
        Job job = scheduler.Jobs.front();
        if (scheduler.ExecuteOneJob(job) == 0) scheduler.Jobs.push_back(job);
        scheduler.Jobs.pop_front();
      }
      if (!scheduler.Jobs.empty()) KVLOG1("Some tasks are delayed to next minute.");
    }
    // Reload stage: the schedule of the current configuration.
    KvShowTaskStatus(41002);
    policy.m_loadMask = KV_LOAD_SCHEDULED_DBSCAN | KV_LOAD_SCHEDULED_UPDATE;
    if (policy.Refresh(cache) != 0) {
      KVLOG0("Configuration reload failed.");
    } else if (policy.QueryEffectivePolicy(&effective) != 0) {
      KVLOG0("Effective policy query failed.");
    } else {
      scheduler.LoadTable(effective, cache);
    }
    scheduler.ComputeSchedule();
    // Idle stage: heartbeats and console commands until the boundary.
    KvShowTaskStatus(41001);
    for (;;) {
      info.SetStatus("Running");
      monitor.SendInfo();
      char command[257] = {0};
      if (console.NextCommand(command, sizeof command)) {
        if (strcasecmp(command, CMD_RESTART_TASK) == 0) {
          AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(41101));
          return kRestartRequest;
        }
        KVLOG1("Unknown console command.");
      }
      time_t remaining = scheduler.TargetTime - KvTaskClock::Now();
      if (remaining < 1) break;
      if (AddInIdleDelay(static_cast<DWORD>(std::min<time_t>(remaining, 5) * 1000))) return 0;
    }
    scheduler.TargetTime += 60;
  }
}

}  // namespace

ZRNSCH_EXPORT STATUS MainEntryPoint(void*, int argc, char** argv, DWORD*) {
  KvI18NMessage::Init();
  gZRNInit.CheckParameter(argc, argv);
  gZRNInit.InitDebugLevel();
  KvScheduler scheduler;
  scheduler.MinuteSync();
  KvPolicy policy;
  KvStartTaskStatusLine(41000, 41001);
  AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(41100));
  KvSchedulerConsole console;
  int code = 0;
  {
    SchedulerConfigure configure;
    KvMemNAB* cache = KvMemNABCreate(2, 0);
    KvServerTaskInfo info(KV_TASK_ZRNSCH);
    KvMonitorClient monitor(&info);
    monitor.Register();
    info.SetStatus("Starting");
    monitor.SendInfo();
    std::string dlp = std::string(gZRNInit.zrnDir) + "/PredefinedDLPPolicy.dat";
    CDLPXMLPolicyManager& dlpManager = CDLPXMLPolicyManager::getInstance();
    if (!dlpManager.LoadPredefinedDLPPolicy(dlp.c_str()))
      KVLOG0("Fail to load the predefined DLP policy from %s", dlp.c_str());
    dlpManager.m_rebuild = 1;

    KvRegKey* effective = nullptr;
    code = RunCycles(scheduler, policy, effective, cache, console, info, monitor);

    AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(41102));
    KvMemNABDelete(cache);
    console.Close();
    policy.ReleaseKey(effective);
    gZRNInit.DeletePidFile();
    KvI18NMessage::Release();
    monitor.Deregister();
  }
  return static_cast<STATUS>(code);
}

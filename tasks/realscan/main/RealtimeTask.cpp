// zrnreal, the real-time mail scan task: MainEntryPoint, the start-up order,
// the main loop with its hourly, five-minute and one-minute steps and the
// held-mail sweep (KvHeldMailSweep), and the stop.
//
// The start hands the mailboxes' held mail back through the database scan
// task; its console commands go out from a thread of their own, so that a
// server that stops during the start (and no longer answers) cannot hold
// the task in its start.
//
// The restart block (eleven words kept by the task loader) carries the
// queue handles and the scan totals through a restart: word 0 counts the
// restarts, words 1..10 are written just before the task returns 10240 and
// read at the restarted start.
//
// The loop reads the time from the Domino clock, so that a test time scale
// of the stand-in runs the periodic steps in seconds.
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "CDLPXMLPolicyManager.h"
#include "CKvLumbrinScanSettingManager.h"
#include "KvActionHandle.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvConsoleCommandThread.h"
#include "KvFileLock.h"
#include "KvHeldMailSweep.h"
#include "KvI18NMessage.h"
#include "KvIdleMemoryTrim.h"
#include "KvMonitorClient.h"
#include "KvProcessInfo.h"
#include "KvRealtimeBuild.h"
#include "KvRealtimeEntry.h"
#include "KvScanCrashRecord.h"
#include "KvServerTaskContext.h"
#include "KvStatistics.h"
#include "KvTaskClock.h"
#include "KvTaskGlobals.h"
#include "KvZRNInit.h"
#include "KvTaskFiles.h"
#include "notes/addin.h"
#include "notes/console.h"
#include "notes/global.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

namespace {

const int kHourSeconds = 3600;
const int kDelaySeconds = 300;
const int kMinuteSeconds = 60;
const int kRespawnBudget = 5;
// Pause between passes: the loop's work is polling (deadlines, the
// configuration stamp, the console queue), so without it the main thread
// would spin a whole core; mail waits on the scan threads, not on the loop.
const DWORD kPassPauseMs = 20;

void LogCatalogue(int number) { AddInLogMessageText("%s", NOERROR, KvI18NMessage::GetMessage(number)); }

// The console commands that start the database scan task on the mailboxes
// for the mail held while no scan task ran.
std::vector<std::string> HeldMailHandOverCommands() {
  std::vector<std::string> commands;
  for (const std::string& box : KvHeldMailSweep::ServerMailBoxes(KvNotification::m_boxs))
    commands.push_back("load zrndbs -manual " + box);
  return commands;
}

// One run of the task, from start to the code MainEntryPoint returns.
class KvRealtimeTask {
 public:
  KvRealtimeTask(int argc, char** argv, DWORD* restartBlock)
      : m_argc(argc), m_argv(argv), m_block(restartBlock), m_taskInfo(KV_TASK_ZRNREAL), m_monitor(&m_taskInfo) {}

  int Run() {
    int code = Start();
    if (code == kStarted) {
      code = Loop();
      Stop(code);
    }
    End(code);
    return code;
  }

 private:
  static const int kStarted = 1;  // not a task code: the start went through

  int Start() {
    gZRNInit.CheckParameter(m_argc, m_argv);
    gZRNInit.InitDebugLevel();
    // A real crash records the mails in scan; a kill records nothing.
    KvScanCrashRecord::Install(gZRNInit.tempDir);
    if (OSGetEnvironmentInt("ZRNRTScanDebug") != 0) gZRNInit.SetDebugLevel(3);
    EnableQAEnvironment();
    int status = KvI18NMessage::Init();
    if (status != 0) return status;
    KVLOG0("\n\nMainEntry Realtime Scanner is running..............................");
    if (!IsExtmgrHooked()) {
      KVLOG0("MainEntry There is no extension manager running! Quit!");
      return KV_ERR_NO_HOOK;
    }
    checkZrlistBak();
    std::string dlp = KvZrnFolderFile("PredefinedDLPPolicy.dat");
    CDLPXMLPolicyManager& dlpManager = CDLPXMLPolicyManager::getInstance();
    if (dlpManager.LoadPredefinedDLPPolicy(dlp.c_str()))
      KVLOG1("Succeed to load the predefined DLP policy from %s", dlp.c_str());
    else
      KVLOG0("Fail to load the predefined DLP policy from %s", dlp.c_str());
    dlpManager.m_rebuild = 1;
    char dataDirectory[MAXPATH] = {0};
    OSGetDataDirectory(dataDirectory);
    CKvLumbrinScanSettingManager::getInstance()->InitLumbrin(dataDirectory);

    m_context.SetTaskKind(KV_TASK_KIND_REALTIME);
    status = m_context.DoUpdateConfig();
    if (status != 0) {
      KVLOG0("MainEntry Can't get valid policy settings! Quit!");
      return status;
    }
    if (m_block != nullptr && m_block[KV_RB_RESTART_COUNT] != 0) {
      m_context.SetRestartFlag(1);
      m_context.GetAllMessageQueue(reinterpret_cast<uint32_t*>(m_block) + 1);
      KVLOG0("MainEntry It is the %d restarting!", static_cast<int>(m_block[KV_RB_RESTART_COUNT]));
    } else {
      m_context.SetRestartFlag(0);
    }
    m_taskInfo.SetStatus("Before Starting");
    m_monitor.Register();
    m_monitor.SendInfo();
    cleanTempFolder(m_context);

    char* taskPath = m_argc > 0 && m_argv != nullptr ? m_argv[0] : const_cast<char*>("zrnreal");
    status = static_cast<int16_t>(m_context.InitServerTask(taskPath));
    if (status != 0) {
      KVLOG0("Init Server Task Error. Error ID is %d", status);
      return status;
    }
    m_context.SetRestartFlag(0);
    KvStatistics::Initialize();
    m_context.CreateThreadPool();
    SECKFMGetUserName(m_serverName);

    m_releaseMailLock.reset(new KvReleaseMailLock());
    if (m_releaseMailLock->Lock(1, 0)) {
      KVLOG1("MainEntry lock ReleaseMailLock.");
      KvScanCrashRecord::Gather(gZRNInit.tempDir);  // what the hand-over counts as crashes
      m_handOver.reset(new KvConsoleCommandThread(HeldMailHandOverCommands()));
    } else {
      KVLOG0("MainEntry ReleaseMailLock has been locked by other process!");
    }
    return kStarted;
  }

  int Loop() {
    time_t now = KvTaskClock::Now();
    time_t hourly = now + kDelaySeconds;
    time_t delay = now + kDelaySeconds;
    time_t minute = now + kMinuteSeconds;
    time_t sweep = now + KvHeldMailSweep::kIntervalSeconds;
    // One sweep object for the run: a mail is handed over by the second
    // sweep that finds it with nothing on its way.
    KvHeldMailSweep heldMail(m_context.GetMailQueueHandle(), m_context.GetScannedOIDQueueHandle(), m_serverName);
    int budget = kRespawnBudget;
    int messageCounter = 1;
    m_deregister = true;
    while (!AddInIdle()) {
      now = KvTaskClock::Now();
      if (m_vsize && m_vsize.CheckVSizePerDay(now)) {
        m_monitor.Deregister();
        m_deregister = false;
        return 0;
      }
      if (now >= hourly) {
        hourly = now + kHourSeconds;
        struct tm local;
        localtime_r(&now, &local);
        if (local.tm_hour == 2) gZRNInit.CleanupDebugFile();
        KVLOG0("Domino:%s ZRNreal:Build %s %s %s", m_serverName, g_szZrnBuildVersion, g_szZrnBuildDate,
               g_szZrnBuildTime);
      } else if (now >= delay) {
        delay = now + kDelaySeconds;
        m_context.ProcessDelayMail();
        m_releaseMailLock.reset();  // the held-mail rescan is over for this start
      } else if (now >= minute) {
        minute = now + kMinuteSeconds;
        m_taskInfo.SetStatus("Running");
        m_monitor.SendInfo();
        if (m_context.CheckThreadPool() == KV_ERR_NO_THREAD) {
          if (budget >= 1) {
            LogCatalogue(21156);
            --budget;
            m_context.CreateThreadPool();
            KVLOG0("MainEntry Try to spam threads again");
            KVLOG0("All thread has been terminated!");
          } else {
            LogCatalogue(21157);
            KVLOG0("MainEntry Have tried %d times, and still fail, so quit!", kRespawnBudget);
            return 0;
          }
        } else {
          budget = kRespawnBudget;
        }
        char status[64];
        kv_snprintf(status, sizeof status, "Send the %d msg!", messageCounter);
        m_taskInfo.SetStatus(status);
        m_monitor.SendInfo();
        ++messageCounter;
      } else if (now >= sweep) {
        sweep = now + KvHeldMailSweep::kIntervalSeconds;
        heldMail.Run(KvHeldMailSweep::ServerMailBoxes(KvNotification::m_boxs));
      } else {
        int code = m_context.CheckConfigurationUpdate();
        if (code != 0) {
          // A configuration that cannot be read ends the task as a failure
          // (its pid file stays): the monitor loads it again, and with
          // ZrStopMail the mail is held meanwhile.
          m_deregister = false;
          return code;
        }
        code = m_context.DoConsoleAction();
        if (code == KV_TASK_RESTART) {
          KVLOG0("Restart the server task!");
          if (m_block != nullptr) {
            ++m_block[KV_RB_RESTART_COUNT];
            m_context.GetLatestScanNum();
            m_context.SetAllMessageQueue(reinterpret_cast<uint32_t*>(m_block) + 1);
          }
          m_context.SetRestartFlag(1);
          return KV_TASK_RESTART;
        }
        if (code != 0) {
          m_deregister = false;  // the monitor sees the instance as crashed
          return code;
        }
      }
      KvSetTaskStatusText(20202);
      if (AddInIdleDelay(kPassPauseMs)) break;
    }
    return 0;
  }

  void Stop(int code) {
    if (m_deregister && (code == 0 || code == KV_TASK_RESTART)) m_monitor.Deregister();
    KvSetTaskStatusText(20204);
    LogCatalogue(21152);
    m_context.TerminateAllThreads();
    m_context.ReleaseServerTask();
    LogCatalogue(code == KV_TASK_RESTART ? 21154 : 21153);
  }

  void End(int code) {
    // After the scan threads: no filter scans any more.
    CKvLumbrinScanSettingManager::getInstance()->CleanupLumbrin();
    KvStatistics::Release();
    if (code == 0 || code == KV_TASK_RESTART) gZRNInit.DeletePidFile();
    if (code != 0 && code != KV_TASK_RESTART) DispErrorOnConsole(static_cast<unsigned>(code));
    m_releaseMailLock.reset();
    m_handOver.reset();
    KvI18NMessage::Release();
  }

  int m_argc;
  char** m_argv;
  DWORD* m_block;
  KvServerTaskContext m_context;
  KvStatistics m_statistics;
  KvServerTaskInfo m_taskInfo;
  KvMonitorClient m_monitor;
  KvVSizeMonitor m_vsize;
  std::unique_ptr<KvReleaseMailLock> m_releaseMailLock;
  std::unique_ptr<KvConsoleCommandThread> m_handOver;  // the start's hand-over commands
  char m_serverName[256] = {0};
  bool m_deregister = false;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void*, int argc, char** argv,
                                                                        DWORD* restartBlock) {
  KvIdleMemoryTrim::MapLargeBlocks();
  KvRealtimeTask task(argc, argv, restartBlock);
  return static_cast<STATUS>(task.Run());
}

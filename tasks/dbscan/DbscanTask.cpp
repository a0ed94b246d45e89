// zrndbs, the database scan task: MainEntryPoint runs one scan run per load
// (no loop, no restart block) on the real-time task's context in the kind
// of a manual (0) or scheduled (1) scan, which opens only the task's
// console queue.
//
// Start: catalogue, mailbox count, arguments (a wrong count prints the
// usage and ends at once), debug level and pid file, the predefined DLP
// policy, the configuration, the task context, the recovery of killed runs.
// Run: KvDbScanner. End: pid file deleted, an error shown on the console,
// the end message (22156 when the scan duration ran out, else 22155).
#include <string.h>

#include <string>

#include "CDLPXMLPolicyManager.h"
#include "CKvLumbrinScanSettingManager.h"
#include "KvActionHandle.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvDbScanner.h"
#include "KvI18NMessage.h"
#include "KvServerTaskContext.h"
#include "KvStatistics.h"
#include "KvTaskGlobals.h"
#include "KvZRNInit.h"
#include "KvTaskFiles.h"
#include "notes/addin.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

namespace {

// The steps between the argument check and the end; the run's code.
int RunScan(KvServerTaskContext& context, KvDbScanner& scanner, int argc, char** argv) {
  gZRNInit.CheckParameter(argc, argv);
  gZRNInit.InitDebugLevel();
  if (OSGetEnvironmentLong("ZRNDBScanDebug") != 0) gZRNInit.SetDebugLevel(3);
  KVLOG0("====================================================================");

  std::string dlp = KvZrnFolderFile("PredefinedDLPPolicy.dat");
  CDLPXMLPolicyManager& dlpManager = CDLPXMLPolicyManager::getInstance();
  if (!dlpManager.LoadPredefinedDLPPolicy(dlp.c_str()))
    KVLOG0("Fail to load the predefined DLP policy from %s", dlp.c_str());
  dlpManager.m_rebuild = 1;
  char dataDirectory[MAXPATH] = {0};
  OSGetDataDirectory(dataDirectory);
  CKvLumbrinScanSettingManager::getInstance()->InitLumbrin(dataDirectory);

  context.SetTaskKind(scanner.GetMode() == KV_DBSCAN_MODE_SCHEDULE ? KV_TASK_KIND_SCHEDULE_DB : KV_TASK_KIND_MANUAL_DB);
  int code = context.DoUpdateConfig();
  if (code != 0) return code;
  KvSetTaskStatusText(20203);
  char* taskPath = argc > 0 && argv != nullptr ? argv[0] : const_cast<char*>("zrndbs");
  code = static_cast<int16_t>(context.InitServerTask(taskPath));
  if (code != 0) return code;
  code = KvStatistics::Initialize();
  if (code != 0) {
    context.ReleaseServerTask();
    return code;
  }
  scanner.Init();
  // A run that was killed may have left a raised quota and in-scan marks.
  scanner.RecoverStoppedRuns();
  code = scanner.StartDBScan(&context);
  context.ReleaseServerTask();
  KvSetTaskStatusText(20204);
  return code;
}

}  // namespace

// The thread procedures the shared task context names; this task starts no
// end-user-quarantine or gateway-notification threads.
extern "C" void* EUQThreadProc(void*) { return nullptr; }
extern "C" void* GatewayNotificationThreadProc(void*) { return nullptr; }

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void*, int argc, char** argv, DWORD*) {
  KvServerTaskContext context;
  KvStatistics statistics;
  KvDbScanner scanner;
  EnableQAEnvironment();
  int code = KvI18NMessage::Init();
  if (code == 0) {
    KvActionHandle::InitMailBoxsNumber();
    if (scanner.ParseArguments(argc, argv) == KV_DBS_ERR_BAD_ARGUMENTS) {
      KvDbScanner::PrintUsage();
      KvI18NMessage::Release();
      return NOERROR;
    }
    code = RunScan(context, scanner, argc, argv);
    CKvLumbrinScanSettingManager::getInstance()->CleanupLumbrin();
  }
  gZRNInit.DeletePidFile();
  if (code != 0 && code != KV_TASK_RESTART) DispErrorOnConsole(static_cast<unsigned>(code));
  LogScanEnd();
  // The statistics stay: the version statistics are the real-time task's
  // too, which runs on (it removes them when it stops).
  KvI18NMessage::Release();
  return NOERROR;
}

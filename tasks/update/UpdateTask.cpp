// zrnupd, the update task: each load performs exactly one update run and
// ends (no loop, no restart block, not watched by the monitor). It is
// loaded on demand ("load zrnupd"), by the scheduler ("-schedule DocID"),
// by the management agent ("-hgagent") or for a real-time deploy from the
// component store ("-realtime").
//
// The run: pid file and debug log (always level 3); the single-instance
// check; the console queue and the update lock (held until the process
// ends; a quit ends the wait for it); the configuration and the run's
// settings; the update source; then the download road through the update
// library, or the store road from zrn/zrency.nsf; at the end the product
// group gets the installation tree and zrntemp.
//
// Secure update (the update library checks the manifest's signature) holds
// in every run mode; notes.ini DisableSecureUpdate is an explicit override
// that is announced on the console.
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMemNAB.h"
#include "KvPathUtil.h"
#include "KvPolicy.h"
#include "KvStatusInfo.h"
#include "KvTaskStatusLine.h"
#include "KvUpdateLock.h"
#include "KvUpdateRun.h"
#include "KvZRNFileOpUtil.h"
#include "KvZRNInit.h"
#include "notes/addin.h"
#include "notes/console.h"
#include "notes/osenv.h"

#define ZRNUPD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Whether a scheduled rule applies here: its "ApplyChoice" '1' limits it to
// the servers and groups of its "ServerList". False (logged) when it does
// not apply or its settings cannot be read.
bool RuleAppliesHere(const KvRegKey* run) {
  char choice[8];
  if (!KvKeyText(run, "ApplyChoice", choice, sizeof choice)) {
    KVLOG0("GetValue->PRK_UPDATE_APPLYCHOICE_STR fail!");
    return false;
  }
  if (choice[0] != '1') return true;
  char servers[1024];
  if (!KvKeyText(run, "ServerList", servers, sizeof servers)) {
    KVLOG0("GetValue->PRK_UPDATE_APPLYCHOICE_STR fail!");
    return false;
  }
  char self[MAXUSERNAME] = {0};
  SECKFMGetUserName(self);
  if (CheckGroupBelongsto(self, servers, nullptr) == 1) return true;
  KvLogCatalogue(60020);
  KVLOG0("The scheduled update rule was not applied to this server. Check settings in the Configuration Database.");
  return false;
}

// The update itself, once the lock is held; the end of the run is the
// caller's. contextMade tells whether KvInitUpdateContext ran.
void Run(int argc, char** argv, _KvUpdateContext& context, std::unique_ptr<KvPolicy>& policy, bool* contextMade) {
  KvActionHandle::InitMailBoxsNumber();
  if (KvParseArguments(argc, argv, &context) != 0) {
    KvLogCatalogue(60002);
    KVLOG0("Invalid parameter.");
    return;
  }
  KVLOG0("Start to refresh policy");
  policy.reset(new KvPolicy());
  policy->m_loadMask = KV_LOAD_SCHEDULED_UPDATE | KV_LOAD_MANUAL_UPDATE;
  if (policy->Refresh(nullptr) != 0) {
    KvLogCatalogue(60003);
    KVLOG0("Get policy configuration failed!!!");
    return;
  }
  KvShowTaskStatus(20201);
  KVLOG0("Start to init Update context");
  *contextMade = true;
  int code = KvInitUpdateContext(policy.get(), &context);
  if (code != 0) {
    KVLOG0("KvInitUpdateContext returns %d", static_cast<uint16_t>(code));
    if (code != KV_UPD_ERR_SWITCHED_OFF) KvLogCatalogue(60003);
    return;
  }
  char source[8] = {0};
  if (context.runMode == KV_RUN_REALTIME) {
    source[0] = '3';
  } else if (context.runMode == KV_RUN_HGAGENT) {
    source[0] = '1';
  } else if (!KvKeyText(context.runKey, "UpdateSource", source, sizeof source)) {
    KvLogCatalogue(60003);
    KVLOG0("Error: I18N_PUPDATE_GETUPDATEFROM_FAIL");
    return;
  }
  KvLogCatalogue(60006);
  if (context.runMode == KV_RUN_SCHEDULED && !RuleAppliesHere(context.runKey)) return;
  KvLogCatalogue(60007);
  if (bSecureFlag) g_option |= KVU_OPT_SECURE;
  KvShowTaskStatus(20203);
  KVLOG0("Start to init PX Module");
  char program[1024] = {0};
  KvGetLatestPath(KV_COMPONENT_PROGRAM, program, sizeof program);
  if (KvuLoaderInit(program) == 0) {
    KvLogCatalogue(60003);
    KVLOG0("Load PX Module failed!!!");
    return;
  }
  if (source[0] == '1' || source[0] == '2') {
    if (KvUpdateFromPX(&context) != 0) KvLogCatalogue(60011);
    return;
  }
  context.storeFlag = 1;
  KVLOG0("About to call KvUpdateFromDB");
  code = KvUpdateFromDB(&context);
  KVLOG0("Update from DB return %d", code);
  if (code != 0) KvLogCatalogue(60011);
}

}  // namespace

ZRNUPD_EXPORT int KvuLoaderInit(const char* programFolder) {
  snprintf(g_szProgramFolder, sizeof g_szProgramFolder, "%s", programFolder != nullptr ? programFolder : "");
  return 1;
}

ZRNUPD_EXPORT void KvuLoaderFinal() {}

ZRNUPD_EXPORT STATUS MainEntryPoint(void*, int argc, char** argv, DWORD*) {
  gZRNInit.CheckParameter(argc, argv);
  gZRNInit.InitDebugLevel();
  gZRNInit.SetDebugLevel(3);
  KVLOG0("------------------Start------------------");
  int running = 0, crashed = 0;
  KvCommonUtil::CheckTaskStatus(gZRNInit.GetTaskName(), &running, &crashed, true, nullptr);
  KVLOG0("ZRNupd:Build %s %s %s", KvStatusInfo::kProductVersion, __DATE__, __TIME__);
  bool insecure = OSGetEnvironmentLong("DisableSecureUpdate") != 0;
  if (insecure) {
    bSecureFlag = 0;
    KVLOG0("Not use secure update feature");
  }
  KvI18NMessage::Init();
  KvStartTaskStatusLine(60021, 20202);
  if (insecure) KvLogCatalogue(60029);

  _KvUpdateContext context;
  std::unique_ptr<KvPolicy> policy;
  bool contextMade = false;
  if (running >= 2) {
    KvLogCatalogue(60001);
    KVLOG0("Unable to run multiple ZRNupd instances.");
  } else {
    PupdateTellcmd.InitConsoleQueue(argc > 0 && argv != nullptr ? argv[0] : "zrnupd");
    if (!LockUpdate(3600)) {
      KVLOG0("[%s:%d] Another zrnupd process is running, quit!!!", __FILE__, __LINE__);
      gZRNInit.DeletePidFile();
      KvI18NMessage::Release();
      return static_cast<STATUS>(KV_UPD_ERR_LOCK);
    }
    Run(argc, argv, context, policy, &contextMade);
  }

  // The product group gets the trees the product's processes share; the
  // code below the installation folder stays writable by its owner only
  // (the scan tasks refuse group-writable engines).
  std::string install = KvInstallFolder();
  if (!install.empty()) ChangeOwner(install.c_str(), false);
  ChangeOwner((std::string(gZRNInit.tempDir)).c_str());
  if (running <= 1 && contextMade) {
    KvReleaseContext(&context);
    KvuLoaderFinal();
  }
  KvLogCatalogue(60008);
  KvShowTaskStatus(20204);
  KvI18NMessage::Release();
  policy.reset();
  gZRNInit.DeletePidFile();
  KVLOG0("-------------------End-------------------");
  return NOERROR;
}

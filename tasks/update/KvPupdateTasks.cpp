// KvPupdateTasks.cpp - after a deployment: the console commands that make
// the real-time scan task reload its engines and patterns, or the product's
// tasks restart on a new program build.
//
// A reload wins over a restart: a run that deployed patterns or engines and
// the program too only reloads. notes.ini ZRNDelayMinutesWhenUpdate delays
// either; ZRN_UPD_START_NEW_SCANNER=1 quits the real-time scan task and
// loads it again, once for every time ServerTasks names it.
#include <string.h>

#include <string>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvLMBCS.h"
#include "KvPupdateLib.h"
#include "KvUpdateRun.h"
#include "KvUpdateTypes.h"
#include "StringPool.h"
#include "notes/addin.h"
#include "notes/nls.h"
#include "notes/osenv.h"

namespace {

// A console command to the own server; the debug log keeps when it went.
STATUS RunLogged(const char* command) {
  STATUS status = KvCommonUtil::RunConsoleCommand(command);
  KVLOG0("Console command \"%s\" sent (status %d)", command, status);
  return status;
}

// "tell <task> <word>", the word taken from the string pool (LMBCS) as
// native text.
STATUS TellTask(const char* task, const char* lmbcsWord) {
  char word[256] = {0};
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcsWord, static_cast<WORD>(strlen(lmbcsWord)), word, sizeof word - 1);
  char command[256];
  kv_snprintf(command, sizeof command, "tell %s %s", task, word);
  return RunLogged(command);
}

}  // namespace

int KvPupdateLib::ReLoadTask() { return TellTask("ZRNreal", lmbcsTellCmdLoadEngine); }

int KvPupdateLib::ReStartTask() {
  static const char* const kTasks[] = {"ZRNemf", "ZRNreal", "ZRNsch", "ZRNmon"};
  for (size_t i = 0; i < sizeof kTasks / sizeof kTasks[0]; ++i) {
    STATUS status = TellTask(kTasks[i], CMD_RESTART_TASK);
    if (status != NOERROR) return status;
    if (i + 1 < sizeof kTasks / sizeof kTasks[0]) s_wait(3000);
  }
  return NOERROR;
}

int KvPupdateLib::StartScanner(int count) {
  const char* command = OSGetEnvironmentLong("ZRNRTSCANDEBUG") == 1 ? "load zrnreal -debug 3" : "load zrnreal";
  STATUS status = NOERROR;
  for (int i = 0; i < count; ++i) status = RunLogged(command);
  return status;
}

int KvPupdateLib::StopScanner() { return RunLogged("tell zrnreal quit"); }

void KvJudgeReloadRestart(uint32_t klass, uint32_t type, uint32_t platform, int* reload, int* restart) {
  if (klass == KV_CLASS_PATTERN) {
    *reload = 1;
  } else if (klass == KV_CLASS_ENGINE) {
    if (type == KV_OWN_NOKSI || type == KV_OWN_DELVA || type == KV_OWN_KORVI || type == KV_OWN_PLOM) *reload = 1;
  } else if (platform == KV_OWN_PROGRAM_PLATFORM) {
    *restart = 1;
  }
}

bool NeedStartNewScanner() {
  if (OSGetEnvironmentLong("ZRN_UPD_START_NEW_SCANNER") != 1) return false;
  KVLOG3("ZRN_UPD_START_NEW_SCANNER=1.");
  return true;
}

int GetRunningProcessNum(const char* name) {
  std::string tasks = KvIniText("ServerTasks");
  if (tasks.empty()) return 0;
  if (tasks.size() > 255) tasks.resize(255);
  KVLOG3("ServerTasks is %s", tasks.c_str());
  KVLOG3("ProcessName is %s", name);
  char upperTasks[512] = {0}, upperName[256] = {0};
  _LMBCS_toUpperString(tasks.c_str(), upperTasks, sizeof upperTasks);
  _LMBCS_toUpperString(name, upperName, sizeof upperName);
  KVLOG3("Upper ServerTasks is %s", upperTasks);
  KVLOG3("Upper ProcessName is %s", upperName);
  int count = 0;
  const char* found = strstr(upperTasks, upperName);
  KVLOG3("first found= %d", found != nullptr ? static_cast<int>(found - upperTasks) : -1);
  while (found != nullptr) {
    ++count;
    KVLOG3("%s is found at %d", upperName, static_cast<int>(found - upperTasks));
    found = strstr(found + 1, upperName);
    KVLOG3("current found= %d", found != nullptr ? static_cast<int>(found - upperTasks) : -1);
  }
  KVLOG3("nInstance=%d", count);
  return count;
}

int ReStartNewScanner() {
  KVLOG0("ReStartNewScanner Enter");
  int count = GetRunningProcessNum("ZRNreal");
  KVLOG0("zrnreal instance: %d", count);
  KvPupdateLib lib;
  lib.StopScanner();
  KvPupdateLib::s_wait(3000);
  lib.StartScanner(count);
  KVLOG0("ReStartNewScanner Leave");
  return 0;
}

void KvDoReloadRestart(uint32_t noDeploy, int reload, int restart, const char* message) {
  if (noDeploy != 0 || (!reload && !restart)) return;
  long minutes = OSGetEnvironmentLong("ZRNDelayMinutesWhenUpdate");
  KVLOG0(reload ? "Reload server task!!!" : "Restart ZRN!!!");
  AddInLogMessageText("%s", NOERROR, message != nullptr ? message : "");
  if (minutes > 0) {
    KVLOG0("ZRNDelayMinutesWhenUpdate enabled, sleep for %d minutes before restart.", static_cast<int>(minutes));
    KvPupdateLib::s_wait(static_cast<unsigned>(minutes) * 60000u);
  }
  KvPupdateLib lib;
  if (NeedStartNewScanner()) {
    ReStartNewScanner();
  } else if (reload) {
    lib.ReLoadTask();
  } else {
    lib.ReStartTask();
  }
}

// A task's start-up state: arguments, folders, debug level, pid file and the
// pruning of old debug logs.
//
// The pid file "<zrntemp>/<task>{<pid>}[d].pid" is empty; it is locked with
// lockf for the life of the instance. Another process tells a live instance
// from a crashed one by the lock (fcntl F_GETLK sees lockf locks).
//
// File-creation mask: the task sets it once, before creating its pid file,
// and it stays for the process. It is 027 rather than 0: lock files are then
// 0640 and folders 0750, so no user outside the product's group can open the
// shared lock files and hold them (a reader lock on zrkq_pattern_lock would
// stall every update for half an hour). The pid file is created 0600.
#include "KvZRNInit.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "KvCommonUtil.h"
#include "KvDirectory.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

KvZRNInit gZRNInit;

namespace {
const mode_t kTaskFileCreationMask = 027;
const int kDefaultKeepDebugDays = 7;
}  // namespace

bool KvIsPidFileOfTask(const char* fileName, const char* taskName) {
  if (fileName == nullptr || taskName == nullptr || taskName[0] == 0) return false;
  size_t n = strlen(taskName);
  return strncasecmp(fileName, taskName, n) == 0 && fileName[n] == '{';
}

KvZRNInit::KvZRNInit() : debugLevel(-1), debugMode(0), pidFd(-1), argDebugLevel(0), argDebugMode(0) {
  zrnDir[0] = cwd[0] = taskName[0] = tempDir[0] = pidFile[0] = 0;
}

int KvZRNInit::CheckParameter(int argc, char** argv) {
  argDebugLevel = 0;
  argDebugMode = 0;
  zrnDir[0] = cwd[0] = taskName[0] = tempDir[0] = pidFile[0] = 0;

  if (argc > 1 && argv[1] != nullptr && strcasecmp(argv[1], "-debug") == 0) {
    argDebugMode = 2;
    argDebugLevel = 1;
    if (argc > 2 && argv[2] != nullptr) {
      long level = strtol(argv[2], nullptr, 10);
      if (level >= 4) level = 3;
      argDebugLevel = static_cast<int>(level);
    }
  }

  if (argc > 0 && argv[0] != nullptr) {
    char program[256];
    kv_strncpy(program, argv[0], sizeof(program), (size_t)-1);
    kv_strncpy(taskName, basename(program), sizeof(taskName), (size_t)-1);
    size_t n = strlen(taskName);
    if (n >= 4 && strcasecmp(taskName + n - 4, ".exe") == 0) taskName[n - 4] = 0;
  }

  if (getcwd(cwd, sizeof(cwd)) == nullptr) cwd[0] = 0;

  char dataLmbcs[256] = {0};
  char dataNative[256] = {0};
  OSGetDataDirectory(dataLmbcs);
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, dataLmbcs, static_cast<WORD>(strlen(dataLmbcs)), dataNative,
              sizeof(dataNative));
  kv_snprintf(zrnDir, sizeof(zrnDir), "%s/zrn", dataNative);
  kv_snprintf(tempDir, sizeof(tempDir), "%s/zrntemp", dataNative);
  mkdir(tempDir, 0755);  // an existing folder or a failure is not an error here
  return 0;
}

int KvZRNInit::InitDebugLevel() {
  if (argDebugMode == 2) {
    debugMode = 2;
    debugLevel = argDebugLevel;
    // Stale pid files go at every start, also one with "-debug": left
    // behind they would count as crashed instances for the monitor.
    CheckAutoDebugMode();
  } else {
    debugMode = 0;
    debugLevel = (CheckAutoDebugMode() == 1) ? 3 : -1;
  }
  CreatePidFile();
  CleanupDebugFile();
  return 0;
}

int KvZRNInit::CheckAutoDebugMode() {
  KvDirectory listing;
  if (listing.Open(tempDir) != 0) return -1;
  int found = 0;
  do {
    char name[256];
    kv_strncpy(name, listing.GetFileName(), sizeof(name), (size_t)-1);
    if (!KvIsPidFileOfTask(name, taskName)) continue;
    size_t n = strlen(name);
    if (n >= 5 && name[n - 5] == 'd') found = 1;  // an instance in debug mode
    char path[512];
    kv_snprintf(path, sizeof(path), "%s/%s", tempDir, name);
    if (!KvCommonUtil::isFileLocked(path)) {
      unlink(path);  // left behind by a crashed instance
      found = 1;
    }
  } while (listing.Next() == 0);
  listing.Close();
  return OSGetEnvironmentLong("ZRNAutoDebug") != 0 ? found : 0;
}

int KvZRNInit::CreatePidFile() {
  kv_snprintf(pidFile, sizeof(pidFile), "%s/%s{%d}%s.pid", tempDir, taskName, static_cast<int>(getpid()),
              debugLevel > 0 ? "d" : "");
  umask(kTaskFileCreationMask);
  pidFd = open(pidFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (pidFd < 0) {
    pidFd = -1;
    return -1;
  }
  if (lockf(pidFd, F_TLOCK, 0) != 0) return -2;
  return 0;
}

int KvZRNInit::DeletePidFile() {
  if (pidFd == -1) return 0;
  lseek(pidFd, 0, SEEK_SET);
  lockf(pidFd, F_ULOCK, 0);
  close(pidFd);
  pidFd = -1;
  unlink(pidFile);
  return 0;
}

void KvZRNInit::CleanupDebugFile() {
  long days = OSGetEnvironmentLong("ZRNKeepDebugLogs");
  if (days < 2) days = kDefaultKeepDebugDays;
  time_t cutoffTime = time(nullptr) - static_cast<time_t>(days) * 86400;
  struct tm local;
  localtime_r(&cutoffTime, &local);
  char cutoffDate[16];
  strftime(cutoffDate, sizeof(cutoffDate), "%Y%m%d", &local);
  char cutoffName[30];
  kv_snprintf(cutoffName, sizeof(cutoffName), "%s_%s.dbg", taskName, cutoffDate);
  char prefix[20];
  kv_snprintf(prefix, sizeof(prefix), "%s_", taskName);
  size_t prefixLength = strlen(prefix);

  KvDirectory listing;
  if (listing.Open(tempDir) != 0) return;
  do {
    const char* name = listing.GetFileName();
    if (name[0] == 0) break;
    if (strncasecmp(name, prefix, prefixLength) != 0) continue;
    if (strcasecmp(name, cutoffName) >= 0) continue;
    char path[256];
    kv_snprintf(path, sizeof(path), "%s/%s", tempDir, name);
    if (unlink(path) != 0) KVLOG(3, "unlink file %s failed, errno = %d", path, errno);
  } while (listing.Next() == 0);
  listing.Close();
}

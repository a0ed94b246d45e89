// KvCommonUtil's services besides the debug log, and the small free helpers.
//
// Console commands go to the own server through NSFRemoteConsole; when that
// fails the server program is started with "-c <command>" as a second way
// in. That fallback passes the command inside double quotes as one argument
// (never through a shell), so a command holding a double quote or a control
// character is refused there instead of being split into other arguments.
// The server program only hands the command on to a running server, so when
// none runs the console call's failure is returned, not the program's start.
#include "KvCommonUtil.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/select.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "KvDiskFullNotice.h"
#include "KvLMBCS.h"
#include "notes/console.h"
#include "notes/nls.h"
#include "notes/oslib.h"
#include "notes/osenv.h"
#include "notes/osmem.h"
#include "notes/runtime.h"

namespace {

void NativeDataDirectory(char* out, size_t size) {
  char lmbcs[256] = {0};
  OSGetDataDirectory(lmbcs);
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), out, static_cast<WORD>(size));
}

// The folder of the Domino programs: notes.ini NotesProgram, else the folder
// of the running program.
void ProgramFolder(char* out, size_t size) {
  out[0] = 0;
  if (OSGetEnvironmentString("NotesProgram", out, static_cast<WORD>(size)) && out[0] != 0) return;
  char self[512];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return;
  self[n] = 0;
  kv_strncpy(out, dirname(self), size, (size_t)-1);
}

// Whether a server runs on this data directory: it holds a lock on the
// data directory's "~notes.lck" for its whole life.
bool ServerRuns() {
  char folder[256] = {0};
  NativeDataDirectory(folder, sizeof(folder) - 1);
  char path[300];
  kv_snprintf(path, sizeof(path), "%s/~notes.lck", folder);
  return KvCommonUtil::isFileLocked(path) != 0;
}

bool SafeForQuotedArgument(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p < 0x20 || *p == 0x7F) return false;
  }
  return true;
}

}  // namespace

int KvCommonUtil::CheckTaskStatus(const char* taskName, int* running, int* crashed, bool removeCrashed,
                                  const char* dataDir) {
  int ignoredRunning = 0;
  int ignoredCrashed = 0;
  if (running == nullptr) running = &ignoredRunning;
  if (crashed == nullptr) crashed = &ignoredCrashed;
  *running = 0;
  *crashed = 0;
  char base[266];
  if (dataDir != nullptr) {
    kv_strncpy(base, dataDir, sizeof(base), 265);
  } else {
    NativeDataDirectory(base, sizeof(base));
  }
  char folder[300];
  kv_snprintf(folder, sizeof(folder), "%s/zrntemp", base);

  KvDirectory listing;
  if (listing.Open(folder) != 0) return -1;
  do {
    char name[256];
    kv_strncpy(name, listing.GetFileName(), sizeof(name), (size_t)-1);
    if (!KvIsPidFileOfTask(name, taskName)) continue;
    char path[600];
    kv_snprintf(path, sizeof(path), "%s/zrntemp/%s", base, name);
    // A process never sees its own lock through F_GETLK: its own pid file
    // is recognised by name.
    if (strcmp(path, gZRNInit.pidFile) == 0 || isFileLocked(path)) {
      (*running)++;
    } else {
      (*crashed)++;
      if (removeCrashed) {
        int rc = unlink(path);
        KVLOG(3, "remove crashed PID(%s), ret_remove is (%d)", path, rc);
      }
    }
  } while (listing.Next() == 0);
  listing.Close();
  return 0;
}

STATUS KvCommonUtil::RunConsoleCommand(const char* command) {
  if (command == nullptr) return static_cast<STATUS>(-1);
  char lmbcs[2048];
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, command, static_cast<WORD>(strnlen(command, 2047)), lmbcs, sizeof(lmbcs));
  const STATUS remote = RunConsoleCommandRemote(lmbcs);
  if (remote == NOERROR) return NOERROR;
  STATUS status = remote;
  KVLOG(0, "runconsole command failed(%s)", lmbcs);

  if (!SafeForQuotedArgument(command)) {
    KVLOG(0, "console command refused for the server program fallback (quote or control character)");
    return status;
  }
  char iniLmbcs[256] = {0};
  char iniNative[256] = {0};
  OSGetIniFileName(iniLmbcs);
  OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, iniLmbcs, static_cast<WORD>(strlen(iniLmbcs)), iniNative,
              sizeof(iniNative));
  char folder[256];
  ProgramFolder(folder, sizeof(folder));
  char program[256];
  kv_snprintf(program, sizeof(program), "%s/server", folder);
  char arguments[256];
  kv_snprintf(arguments, sizeof(arguments), "=%s -c \"%s\" ", iniNative, command);

  char programL[256], folderL[256], argumentsL[256];
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, program, static_cast<WORD>(strlen(program)), programL, sizeof(programL));
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, folder, static_cast<WORD>(strlen(folder)), folderL, sizeof(folderL));
  OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, arguments, static_cast<WORD>(strlen(arguments)), argumentsL,
              sizeof(argumentsL));
  status = OSLoadProgram(programL, folderL, argumentsL, 0);
  KVLOG(3, "OSLoadProgram (%s) (%s) (%s)", programL, folderL, argumentsL);
  KvSleep(1000);
  // The server program only hands the command to a running server; with
  // none running the command went nowhere, whatever the start answered.
  if (status == NOERROR && !ServerRuns()) {
    KVLOG(0, "no server runs: console command not given (%s)", lmbcs);
    return remote;
  }
  return status;
}

STATUS KvCommonUtil::RunConsoleCommandRemote(const char* command) {
  char server[MAXUSERNAME] = {0};
  STATUS status = SECKFMGetUserName(server);
  if (status != NOERROR) return status;
  DHANDLE response = NULLHANDLE;
  status = NSFRemoteConsole(server, command, &response);
  if (response != NULLHANDLE) OSMemFree(response);
  return status;
}

int KvCommonUtil::GetNoteIniFileName(char* buffer) {
  OSGetIniFileName(buffer);
  return 0;
}

std::string KvCommonUtil::GetAPIError(STATUS status) {
  char text[512] = {0};
  OSLoadString(NULLHANDLE, ERR(status), text, sizeof(text));
  return std::string(text);
}

void KvCommonUtil::PrintAPIError(STATUS status) {
  char text[200] = {0};
  OSLoadString(NULLHANDLE, ERR(status), text, sizeof(text));
  fprintf(stderr, "\n%s\n", text);
  KvDiskFullNotice::Say(status);
}

int KvCommonUtil::KvSleep(unsigned milliseconds) {
  struct timeval timeout;
  timeout.tv_sec = milliseconds / 1000;
  timeout.tv_usec = (milliseconds % 1000) * 1000;
  return select(0, nullptr, nullptr, nullptr, &timeout);
}

std::string KvCommonUtil::FormulaLiteral(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

STATUS KvCommonUtil::KvDbOpen(const char* name, DBHANDLE* out) {
  char path[257] = {0};
  OSGetDataDirectory(path);
  nls_strncat(path, sizeof(path), "/", 1, 1, OSGetLMBCSCLS());
  if (name != nullptr) nls_strncat(path, sizeof(path), name, strlen(name), sizeof(path), OSGetLMBCSCLS());
  return NSFDbOpen(path, out);
}

// The product runs on x86-64 only; uname answers without running a program
// found through the server's PATH.
bool GetOSIf64Bit() {
  struct utsname system;
  if (uname(&system) != 0) return false;
  return strstr(system.machine, "64") != nullptr;
}

int ExecCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char piece[128];
  while (fgets(piece, sizeof(piece), pipe) != nullptr) {
    if (output) output->append(piece);
  }
  pclose(pipe);
  return 1;
}

int GetAppBits() { return 'A'; }

void SleepSecond(int seconds) { sleep(static_cast<unsigned>(seconds)); }

pthread_t GetCurrentThreadID() { return pthread_self(); }

int KvGetCurrentProcessId() { return static_cast<int>(getpid()); }

void GetGMTTimeFromGMT(TIME* out, const TIMEDATE* in) {
  memset(out, 0, sizeof(*out));
  out->GM = *in;
  TimeGMToLocalZone(out, 0, 0);
}

void GetLocalTimeFromGMT(TIME* out, const TIMEDATE* in) {
  memset(out, 0, sizeof(*out));
  out->GM = *in;
  TimeGMToLocal(out);
}

int __inRange(const char* weekdayMask, const TIMEDATE range[2]) {
  TIMEDATE nowTd;
  OSCurrentTIMEDATE(&nowTd);
  TIME now, start, end;
  GetLocalTimeFromGMT(&now, &nowTd);
  if (weekdayMask != nullptr && now.weekday >= 1 && now.weekday <= 7 && weekdayMask[now.weekday] == '0') return 0;
  GetLocalTimeFromGMT(&start, &range[0]);
  GetLocalTimeFromGMT(&end, &range[1]);
  long s = start.hour * 3600L + start.minute * 60L + start.second;
  long e = end.hour * 3600L + end.minute * 60L + end.second;
  long t = now.hour * 3600L + now.minute * 60L + now.second;
  if (s >= e) return (t >= s || t <= e) ? 1 : 0;
  return (s <= t && t <= e) ? 1 : 0;
}

void convertStringToUNID(const char* text, UNIVERSALNOTEID* out) {
  if (text == nullptr || out == nullptr) return;
  unsigned int words[4] = {0, 0, 0, 0};
  char group[9];
  for (int i = 0; i < 4; ++i) {
    size_t available = strnlen(text + i * 8, 8);
    memcpy(group, text + i * 8, available);
    group[available] = 0;
    sscanf(group, "%8x", &words[i]);
    if (available < 8) break;
  }
  out->File.Innards[1] = words[0];
  out->File.Innards[0] = words[1];
  out->Note.Innards[1] = words[2];
  out->Note.Innards[0] = words[3];
}

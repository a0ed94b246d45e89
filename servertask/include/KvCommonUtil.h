// KvCommonUtil - the per-task debug log and the small services every task
// uses: console commands to the own server, liveness of other tasks from
// their pid files, Domino error texts, sleeping, opening a database by a
// path relative to the data directory. Plus a few free helpers (word size,
// thread and process ids, Domino time conversion, a weekday/time window test,
// the text form of a universal note id).
//
// Debug log: "<zrntemp>/<task>_<YYYYMMDD>.dbg", one line per call, appended.
// Nothing is written while gZRNInit's level is below 0; a level word L > 0 is
// written only when L % 4 is at most the task's level; words <= 0 always.
#ifndef SERVERTASK_KVCOMMONUTIL_H
#define SERVERTASK_KVCOMMONUTIL_H

#include <pthread.h>
#include <string>

#include "KvBoundedText.h"
#include "KvDirectory.h"
#include "KvZRNInit.h"
#include "notes/global.h"
#include "notes/nsfdb.h"
#include "notes/timedate.h"

class KvCommonUtil {
 public:
  // First form: "[time][pid=..][tid=..][module=%08x] [%35s(%4d)]:message\n",
  // message cut at 2047 bytes. Returns 0, or the level when filtered out.
  static int LogDebugMessage(const char* file, int line, int level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Second form: "[time][pid=..][tid=..][module=%x]:message\n", no length limit.
  static int LogDebugMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

  // True when a line of that level reaches the debug log: for callers that
  // read values only to log them.
  static bool WouldLog(int level);

  // 1 when another process holds a POSIX lock on the file, else 0.
  static int isFileLocked(const char* path);
  // Counts running and crashed instances of taskName from the pid files in
  // <dataDir or Domino data directory>/zrntemp; removeCrashed deletes the
  // stale ones. 0, or -1 when the folder cannot be listed.
  static int CheckTaskStatus(const char* taskName, int* running, int* crashed, bool removeCrashed, const char* dataDir);
  // Native command text to the own server; -1 for null; else the status.
  static STATUS RunConsoleCommand(const char* command);
  // LMBCS command text through NSFRemoteConsole to the own server.
  static STATUS RunConsoleCommandRemote(const char* command);
  static int GetNoteIniFileName(char* buffer);
  static std::string GetAPIError(STATUS status);
  static void PrintAPIError(STATUS status);
  static int KvSleep(unsigned milliseconds);
  // NSFDbOpen of "<data directory>/<name>" (name LMBCS, relative).
  static STATUS KvDbOpen(const char* name, DBHANDLE* out);
  // A double-quoted formula text literal: quotes and backslashes taken
  // literally, so a value never widens the selection it is pasted into.
  static std::string FormulaLiteral(const std::string& text);

  // Base name of a source path, for the debug-log macros.
  static const char* SourceBaseName(const char* path);
};

// Debug-log shorthands: the source file and line are filled in.
#define KVLOG(level, ...) \
  KvCommonUtil::LogDebugMessage(KvCommonUtil::SourceBaseName(__FILE__), __LINE__, (level), __VA_ARGS__)
#define KVLOG0(...) KVLOG(0, __VA_ARGS__)
#define KVLOG1(...) KVLOG(1, __VA_ARGS__)
#define KVLOG2(...) KVLOG(2, __VA_ARGS__)
#define KVLOG3(...) KVLOG(3, __VA_ARGS__)

bool GetOSIf64Bit();
int ExecCommand(const std::string& command, std::string* output);
int GetAppBits();
void SleepSecond(int seconds);
pthread_t GetCurrentThreadID();
int KvGetCurrentProcessId();
void GetGMTTimeFromGMT(TIME* out, const TIMEDATE* in);
void GetLocalTimeFromGMT(TIME* out, const TIMEDATE* in);
// 1 when now lies in the weekday mask (indexes 1 = Sunday .. 7 = Saturday,
// '0' = day off) and in the time-of-day window range[0]..range[1] (a window
// with start >= end runs across midnight; equal ends mean the whole day).
int __inRange(const char* weekdayMask, const TIMEDATE range[2]);
// Fills out from the 32-hex-digit text form of a universal note id.
void convertStringToUNID(const char* text, UNIVERSALNOTEID* out);

#endif  // SERVERTASK_KVCOMMONUTIL_H

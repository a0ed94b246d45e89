// The per-task debug log: "<zrntemp>/<task>_<YYYYMMDD>.dbg", one line per
// call, the file opened for appending and closed again for every line so
// that the log can be moved away at any time.
//
// Filter: nothing while the task's level is below 0; a level word L > 0 is
// written only when L % 4 <= the task's level; words <= 0 (the scanners'
// module masks) always. Lines are written under gLogLock (writer hold); the
// text is formatted before the lock is taken.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "KvCommonUtil.h"
#include "KvRWLock.h"

namespace {

const size_t kMessageRoom = 2048;  // first form: at most 2047 bytes of message

// Local time of now as the head's time text and the file's date text.
void FormatNow(char* timeText, size_t timeSize, char* dateText, size_t dateSize) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(timeText, timeSize, "%Y/%m/%d %H:%M:%S", &local);
  strftime(dateText, dateSize, "%Y%m%d", &local);
}

bool FilteredOut(int level) {
  int taskLevel = gZRNInit.GetDebugLevel();
  if (taskLevel < 0) return true;
  return level > 0 && (level % 4) > taskLevel;
}

FILE* OpenLogFile(const char* dateText) {
  char path[256];
  kv_snprintf(path, sizeof(path), "%s/%s_%s.dbg", gZRNInit.tempDir, gZRNInit.taskName, dateText);
  return fopen(path, "a+");
}

}  // namespace

const char* KvCommonUtil::SourceBaseName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int KvCommonUtil::LogDebugMessage(const char* file, int line, int level, const char* format, ...) {
  if (gZRNInit.GetDebugLevel() < 0) return level;
  char timeText[32];
  char dateText[16];
  FormatNow(timeText, sizeof(timeText), dateText, sizeof(dateText));
  if (FilteredOut(level)) return level;
  FILE* out = OpenLogFile(dateText);
  if (out == nullptr) return level;

  char head[100];
  kv_snprintf(head, sizeof(head), "[%s][pid=%d][tid=%lu][module=%08x]", timeText,
              static_cast<int>(getpid()), static_cast<unsigned long>(pthread_self()),
              static_cast<unsigned>(level));
  char message[kMessageRoom];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format ? format : "", args);
  va_end(args);
  message[kMessageRoom - 1] = 0;

  {
    kv_LOG_CWriterSentry guard(gLogLock);
    fprintf(out, "%s [%35s(%4d)]:%s\n", head, file ? file : "", line, message);
    fclose(out);
  }
  return 0;
}

int KvCommonUtil::LogDebugMessage(int level, const char* format, ...) {
  if (gZRNInit.GetDebugLevel() < 0) return level;
  char timeText[32];
  char dateText[16];
  FormatNow(timeText, sizeof(timeText), dateText, sizeof(dateText));
  if (FilteredOut(level)) return level;
  FILE* out = OpenLogFile(dateText);
  if (out == nullptr) return level;

  char head[100];
  kv_snprintf(head, sizeof(head), "[%s][pid=%d][tid=%lu][module=%x]", timeText,
              static_cast<int>(getpid()), static_cast<unsigned long>(pthread_self()),
              static_cast<unsigned>(level));
  {
    kv_LOG_CWriterSentry guard(gLogLock);
    fprintf(out, "%s:", head);
    va_list args;
    va_start(args, format);
    vfprintf(out, format ? format : "", args);
    va_end(args);
    fputc('\n', out);
    fclose(out);
  }
  return 0;
}

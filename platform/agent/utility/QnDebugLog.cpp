// The framework's own debug log.
#include "QnDebugLog.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "qn/Qn_Utility.h"

namespace qn {
namespace {

// Appends time-stamped lines to a log file named at run time. The C entry points store only the
// path, the mode and the level. Write checks these on each call and opens and closes the file
// itself, so a changed setting counts from the next line on, and the settings may be made in
// either order.
std::mutex g_mutex;  // guards the settings and serialises the lines
std::string g_path;
int g_mode = 0;
int g_level = -1;

}  // namespace

void DebugLog::Open(const char* path) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_path = path != nullptr ? path : "";
}

void DebugLog::SetModeAndLevel(int mode, int level) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_mode = mode;
  g_level = level;
}

void DebugLog::Write(int level, const char* format, ...) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // The start values keep the log silent. With level 1 set, a line of level 1 is written and one
  // of level 2 dropped.
  if (g_path.empty() || g_mode != 2 || level > g_level) return;
  FILE* file = fopen(g_path.c_str(), "a");
  if (file == nullptr) return;
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  fprintf(file, "[%s][pid=%d][tid=%lx] ", stamp, static_cast<int>(getpid()),
          static_cast<unsigned long>(pthread_self()));
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fputc('\n', file);
  fclose(file);
}

}  // namespace qn

extern "C" {

int Qn_DebugLog_Init(const char* path, int, int) {
  // An empty path is refused, so C callers silence the log through the mode or level.
  if (path == nullptr || *path == '\0') return QN_ERR_BAD_ARGUMENT;
  qn::DebugLog::Open(path);
  return 0;
}

int Qn_DebugLog_ChangeModeAndLevel(int mode, int level) {
  qn::DebugLog::SetModeAndLevel(mode, level);
  return 0;
}

}  // extern "C"

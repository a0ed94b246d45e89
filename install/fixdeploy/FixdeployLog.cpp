// FixdeployLog.cpp - one log line per call, with the installer's fixed
// prefix.
#include "FixdeployLog.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <memory>

namespace {

// Appends one stamped line per call to a log file named after the local day. LogDebugMessage asks
// PathOfToday for the name at each call, so a run that passes midnight goes on in a new file, and
// SetFolder affects the calls after it. The file is opened and closed within the call.
std::string& Folder() {
  static std::string folder = "/var/log";
  return folder;
}

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

void FixdeployLog::SetFolder(const std::string& folder) { Folder() = folder; }

std::string FixdeployLog::PathOfToday() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char day[16];
  strftime(day, sizeof day, "%Y%m%d", &local);
  return Folder() + "/fixdeploy_" + day + ".dbg";
}

void LogDebugMessage(int level, const char* format, ...) {
  // Root writes the log: a link planted in its place is not followed, and
  // only root reads it.
  int fd = open(FixdeployLog::PathOfToday().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  std::unique_ptr<FILE, FileCloser> file(fd >= 0 ? fdopen(fd, "a") : nullptr);
  // Once fdopen succeeds the stream owns the descriptor and closes it; only when it fails must fd
  // be closed here.
  if (!file && fd >= 0) close(fd);
  if (!file) return;
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  char prefix[100];
  snprintf(prefix, sizeof prefix, "[%s][pid=%d][tid=%d][module=%x] [file:%s] [line: %d]:", stamp,
           static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)), static_cast<unsigned>(level),
           "checkdomino_silent", 328);
  char message[2048];
  va_list args;
  va_start(args, format);
  // A longer message is cut to 2047 characters; the line break is added afterwards and so is kept.
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  fprintf(file.get(), "%s%s\n", prefix, message);
}

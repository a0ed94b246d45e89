// PatchLog.cpp - one line of the patch library's debug log per call.
#include "PatchLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "KvBoundedText.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

void LogDebugMessage(int level, const char* format, ...) {
  // Read at every call: the switch may be set while the upgrade runs.
  if (OSGetEnvironmentLong("ZRN_ENABLE_ZRENCY_LOG") != 1) return;
  char dataDir[256] = {0};
  OSGetDataDirectory(dataDir);
  char folder[256];
  kv_snprintf(folder, sizeof folder, "%s/%s", dataDir, "zrntemp");
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char day[16], stamp[32];
  strftime(day, sizeof day, "%Y%m%d", &local);
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  char path[256];
  kv_snprintf(path, sizeof path, "%s%s%s_%s.dbg", folder, "/", "updzrn", day);
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "a+"));
  if (!file) return;  // no zrntemp folder: nothing is written
  char prefix[100];
  kv_snprintf(prefix, sizeof prefix, "[%s][pid=%d][tid=%d][module=%x]:", stamp, static_cast<int>(getpid()),
              static_cast<int>(syscall(SYS_gettid)), static_cast<unsigned>(level));
  char message[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  fprintf(file.get(), "%s%s\n", prefix, message);
}

// syslog_shim.cpp - the library's own syslog family and two text helpers.
//
// These unmangled definitions are hidden and kept local by the export list:
// inside libvarnex every syslog call binds here, and the process's other
// libraries keep the C library's syslog.
#include "qfbasic/syslog_shim.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {
QFSyslogFunc g_pSyslog = nullptr;
}

extern "C" {

void SetSyslogFunction(QFSyslogFunc func) { g_pSyslog = func; }

int vsyslog(int priority, const char* format, va_list args) {
  QFSyslogFunc func = g_pSyslog;
  return func ? func(priority, format, args) : 0;
}

int syslog(int priority, const char* format, ...) {
  if (!g_pSyslog) return 0;
  va_list args;
  va_start(args, format);
  int result = vsyslog(priority, format, args);
  va_end(args);
  return result;
}

int openlog(const char*, int, int) { return 1; }
int closelog(void) { return 1; }
int setlogmask(int) { return 1; }
const char* syslog_loghost(void) { return ""; }
const char* syslog_logfilename(void) { return ""; }
const char* syslog_strerror(void) { return ""; }

}  // extern "C"

namespace qfbasic {

const char* filename(const char* path) {
  if (!path || !*path) return path;
  for (size_t i = strlen(path) - 1; i > 0; --i) {
    if (path[i] == '/') return path + i + 1;
  }
  return path;
}

std::string qfvprintf(const char* format, ...) {
  if (!format || !*format) return "(WARN) qfbasic::qfvprintf> format is null";
  const size_t kBufferSize = 4097;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferSize]());
  if (!buffer) return "(ERR) qfbasic::qfvprintf> not enough memory";
  static const char* const kSignature = "std::string qfbasic::qfvprintf(const char*, ...)";
  try {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer.get(), kBufferSize - 1, format, args);
    va_end(args);
    if (length < 0 || length >= static_cast<int>(kBufferSize - 1)) {
      memset(buffer.get(), 0, kBufferSize);
      snprintf(buffer.get(), kBufferSize - 1, "(WARN) %s> parameter for qfvprintf is too long @%s(%d)", kSignature,
               filename(__FILE__), __LINE__);
    }
  } catch (...) {
    memset(buffer.get(), 0, kBufferSize);
    snprintf(buffer.get(), kBufferSize - 1, "(ERR) %s> Unknown exception @%s(%d)", kSignature, filename(__FILE__),
             __LINE__);
  }
  return std::string(buffer.get());
}

}  // namespace qfbasic

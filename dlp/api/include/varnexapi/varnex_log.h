// varnex_log.h - how a host hands its log function to libvarnex.
//
// setVarnexLogFunc installs the host's function behind both of the library's
// log channels: the module-named logger (levels 1 for debug, information and
// warning, 2 for error and fatal) and the syslog shim of the foundation
// classes (the syslog priority as level, file "dlp_sys_log", line 0).
// Call it once, before any other call into the library and before the host's
// scan threads start; the host function must be thread-safe.
#ifndef VARNEXAPI_VARNEX_LOG_H
#define VARNEXAPI_VARNEX_LOG_H

#include <cstdarg>

#include "varnexapi/varnex_export.h"

extern "C" {

typedef int (*VarnexLogEnabledFunc)(const char* module);
typedef int (*VarnexLogFunc)(int level, const char* file, int line, const char* format, va_list args);

// `logFunc` must not be null; `isEnabled` may be (debug lines are then off).
VARNEX_EXPORT void setVarnexLogFunc(VarnexLogEnabledFunc isEnabled, VarnexLogFunc logFunc);

// The per-thread scan timer (time limit in milliseconds, check granularity
// 1..30): configure once, reset before each scanned part, check, clear.
// Results are 1 (yes) or 0 (no).
VARNEX_EXPORT int initLbTimer(long limitMs, int granularity);
VARNEX_EXPORT int lb_TimerReset();
VARNEX_EXPORT int lb_isTimeOut(int level);
VARNEX_EXPORT void lb_TimerClear();
}

// The sinks installed by setVarnexLogFunc; not exported.
int dlpLogDebug(const char* file, int line, const char* format, va_list args);
int dlpLogInfo(const char* file, int line, const char* format, va_list args);
int dlpLogWarn(const char* file, int line, const char* format, va_list args);
int dlpLogErr(const char* file, int line, const char* format, va_list args);
int dlpLogFatal(const char* file, int line, const char* format, va_list args);
int dlpSysLog(int priority, const char* format, va_list args);

#endif  // VARNEXAPI_VARNEX_LOG_H

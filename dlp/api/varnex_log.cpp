// varnex_log.cpp - connects the host's log function to the library's channels.
//
// Until a host installs its function, a do-nothing function stands in, so the
// sinks never call through a null pointer.
#include "varnexapi/varnex_log.h"

#include "qfbasic/module_named_logger.h"
#include "qfbasic/syslog_shim.h"
#include "qxe/qxeLog.h"

namespace {

int silentLogFunc(int, const char*, int, const char*, va_list) { return 0; }

VarnexLogFunc g_hostLogFunc = &silentLogFunc;

// Level words the host understands: 1 for debug, information and warning.
const int kHostLevelInfo = 1;
const int kHostLevelError = 2;

// The matching core's sinks: no file or line of their own.
const char kCoreLogFile[] = "dlp_logger_interface";
int coreLogEffective() { return 1; }
int coreLogDebug(const char* format, va_list args) {
  return g_hostLogFunc(kHostLevelInfo, kCoreLogFile, 0, format, args);
}
int coreLogInfo(const char* format, va_list args) {
  return g_hostLogFunc(kHostLevelInfo, kCoreLogFile, 0, format, args);
}
int coreLogWarn(const char* format, va_list args) {
  return g_hostLogFunc(kHostLevelInfo, kCoreLogFile, 0, format, args);
}
int coreLogErr(const char* format, va_list args) {
  return g_hostLogFunc(kHostLevelError, kCoreLogFile, 0, format, args);
}
int coreLogFatal(const char* format, va_list args) {
  return g_hostLogFunc(kHostLevelError, kCoreLogFile, 0, format, args);
}

}  // namespace

int dlpLogDebug(const char* file, int line, const char* format, va_list args) {
  return g_hostLogFunc(kHostLevelInfo, file, line, format, args);
}
int dlpLogInfo(const char* file, int line, const char* format, va_list args) {
  return g_hostLogFunc(kHostLevelInfo, file, line, format, args);
}
int dlpLogWarn(const char* file, int line, const char* format, va_list args) {
  return g_hostLogFunc(kHostLevelInfo, file, line, format, args);
}
int dlpLogErr(const char* file, int line, const char* format, va_list args) {
  return g_hostLogFunc(kHostLevelError, file, line, format, args);
}
int dlpLogFatal(const char* file, int line, const char* format, va_list args) {
  return g_hostLogFunc(kHostLevelError, file, line, format, args);
}
int dlpSysLog(int priority, const char* format, va_list args) {
  return g_hostLogFunc(priority, "dlp_sys_log", 0, format, args);
}

extern "C" void setVarnexLogFunc(VarnexLogEnabledFunc isEnabled, VarnexLogFunc logFunc) {
  // A null function would leave the sinks calling nothing; keep the silent one.
  g_hostLogFunc = logFunc ? logFunc : &silentLogFunc;
  qfbasic::setModuleNamedLogFuncSet(isEnabled, &dlpLogDebug, &dlpLogInfo, &dlpLogWarn, &dlpLogErr, &dlpLogFatal);
  SetSyslogFunction(&dlpSysLog);
  setQFLogMsgFuncSetVa(&coreLogEffective, &coreLogDebug, &coreLogInfo, &coreLogWarn, &coreLogErr, &coreLogFatal);
  setQFLogFuncSetVa(&coreLogEffective, &coreLogDebug, &coreLogInfo, &coreLogWarn, &coreLogErr, &coreLogFatal);
}

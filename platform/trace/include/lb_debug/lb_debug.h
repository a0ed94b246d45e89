// lb_debug.h - the tracing library: a level switch and serialised trace lines.
//
// Tracing is off until SetFlag(1, level) turns it on; then every line whose
// level is at most that level is written (levels 20 errors .. 80 detail).
// InitDebug opens the output once (a null path: the environment variable
// LB_DEBUG_FILE, else standard error) and takes the functions that give the
// process and thread ids printed on every line (null: the library's own).
// Every call may come from any thread.
#ifndef LB_DEBUG_LB_DEBUG_H
#define LB_DEBUG_LB_DEBUG_H

#include <cstdarg>
#include <cstddef>

extern "C" {
typedef int (*LbDebugIdFunc)();

// 1 when the output is open, 0 when the file cannot be opened. The two
// reserved pointers are not read.
__attribute__((visibility("default"))) int InitDebug(const char* outputPath, LbDebugIdFunc getPid,
                                                     LbDebugIdFunc getTid, void* reserved1, void* reserved2);
// enable 0 turns tracing off; otherwise levels up to `level` are written.
__attribute__((visibility("default"))) void SetFlag(int enable, int level);
__attribute__((visibility("default"))) int IsEnable(int level);
__attribute__((visibility("default"))) void TraceA(const char* file, int line, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Hex dump of count bytes of buffer at the given level.
__attribute__((visibility("default"))) void DumpA(const char* file, int line, int level, size_t count,
                                                  const void* buffer);

// The DLP engine library's log sink and predicate (its levels: 1 debug,
// information and warning; 2 error and fatal; others are syslog priorities).
// Lines are written while tracing is on; debug lines only at the most
// detailed level (80 or more).
__attribute__((visibility("default"))) int isEnableDLPLog(const char* module);
__attribute__((visibility("default"))) int TraceDLPLog(int level, const char* file, int line, const char* format,
                                                       va_list args);
}

#endif

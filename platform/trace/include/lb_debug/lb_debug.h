// lb_debug.h - the tracing library: per-module switches and trace lines.
//
// Modules are numbers 0..255; a module traces only when its switch is on.
// InitDebug reads the switches and the output file from the environment
// (LB_DEBUG_FLAGS "20,60" or "all", LB_DEBUG_FILE path; default standard error).
#ifndef LB_DEBUG_LB_DEBUG_H
#define LB_DEBUG_LB_DEBUG_H

#include <cstddef>

extern "C" {
__attribute__((visibility("default"))) int InitDebug(const char* outputPath);
__attribute__((visibility("default"))) void SetFlag(int module, int on);
__attribute__((visibility("default"))) int IsEnable(int module);
__attribute__((visibility("default"))) void TraceA(const char* file, int line, int module, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
__attribute__((visibility("default"))) void DumpA(const char* file, int line, int module, const void* data,
                                                  size_t length);
}

#endif

// lb_trace.h - trace helpers of the library over the tracing library.
#ifndef LUMBRIN_API_LB_TRACE_H
#define LUMBRIN_API_LB_TRACE_H

#include "lb_debug/lb_debug.h"

// Trace one line at level when that level is enabled; the format ends in
// " #<%s>#" with the function's signature as the last argument.
#define LB_TRACE(level, fmt, ...)                                               \
  do {                                                                          \
    if (IsEnable(level)) TraceA(__FILE__, __LINE__, (level), fmt, __VA_ARGS__); \
  } while (0)

// The same with " #<%s>#" and the calling function's signature appended.
#define LB_TRACEF(level, fmt, ...)                                                                    \
  do {                                                                                                \
    if (IsEnable(level)) TraceA(__FILE__, __LINE__, (level), fmt " #<%s>#", ##__VA_ARGS__, __PRETTY_FUNCTION__); \
  } while (0)

const int kLbTraceError = 20;
const int kLbTraceEnd = 40;
const int kLbTraceDetail = 40;
const int kLbTraceLimit = 50;
const int kLbTraceApi = 60;
const int kLbTraceResult = 61;
const int kLbTraceInternal = 80;

#endif

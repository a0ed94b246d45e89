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

const int kLbTraceError = 20;
const int kLbTraceDetail = 40;
const int kLbTraceApi = 60;

#endif

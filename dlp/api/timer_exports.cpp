// timer_exports.cpp - the scan timer as exported plain functions for hosts.
#include "qfbasic/scan_timer.h"
#include "varnexapi/varnex_log.h"

// Hosts read the results as int 1/0; a bool would leave the upper bytes of
// the return register undefined for them.
extern "C" int initLbTimer(long limitMs, int granularity) { return qfbasic::initTimer(limitMs, granularity) ? 1 : 0; }
extern "C" int lb_TimerReset() { return qfbasic::TimerReset() ? 1 : 0; }
extern "C" int lb_isTimeOut(int level) { return qfbasic::TimeOutChecker(level) ? 1 : 0; }
extern "C" void lb_TimerClear() { qfbasic::TimerClear(); }

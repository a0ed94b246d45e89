// timer_exports.cpp - the scan timer as exported plain functions for hosts.
#include "qfbasic/scan_timer.h"
#include "varnexapi/varnex_log.h"

extern "C" bool initLbTimer(long limitMs, int granularity) { return qfbasic::initTimer(limitMs, granularity); }
extern "C" bool lb_TimerReset() { return qfbasic::TimerReset(); }
extern "C" bool lb_isTimeOut(int level) { return qfbasic::TimeOutChecker(level); }
extern "C" void lb_TimerClear() { qfbasic::TimerClear(); }

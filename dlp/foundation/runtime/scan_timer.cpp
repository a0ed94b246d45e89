// scan_timer.cpp - the process-wide scan timer and its plain front functions.
//
// Each thread reads and changes only its own entry; checks share the read
// side of the lock, Reset and Clear take the write side. The settings and the
// on/off pointer are written without a lock: the host configures the timer
// before its scan threads start.
#include "qfbasic/scan_timer.h"

#include <time.h>

#include "runtime_internal.h"

namespace qfbasic {

namespace {
CLbTimer* g_pLbTimer = nullptr;
}

CLbTimer::CLbTimer() : limit(0), granularity(0) {}

CLbTimer* CLbTimer::getInstance(long newLimit, int newGranularity) {
  if (newLimit <= 0 || newGranularity < 1 || newGranularity > 30) return nullptr;
  static CLbTimer Timer;
  Timer.limit = newLimit;
  Timer.granularity = newGranularity;
  return &Timer;
}

void CLbTimer::m_GetTime(timeval& now) {
  struct timespec monotonic;
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  now.tv_sec = monotonic.tv_sec;
  now.tv_usec = monotonic.tv_nsec / 1000;
}

long CLbTimer::m_TimeCalculate(const timeval& start, const timeval& now) {
  long long micros = (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000000LL + (now.tv_usec - start.tv_usec);
  return static_cast<long>(micros / 1000);
}

bool CLbTimer::Reset() {
  timeval now;
  m_GetTime(now);
  QFAutoRWLock guard(timerLock);
  guard.wrlock(0);
  startTimes[runtime_internal::currentThreadId()] = now;
  return true;
}

bool CLbTimer::Clear() {
  QFAutoRWLock guard(timerLock);
  guard.wrlock(0);
  startTimes.erase(runtime_internal::currentThreadId());
  return true;
}

bool CLbTimer::isTimeOut(int level) {
  if (granularity < level) return false;
  QFAutoRWLock guard(timerLock);
  guard.rdlock(0);
  auto it = startTimes.find(runtime_internal::currentThreadId());
  if (it == startTimes.end()) return false;
  timeval now;
  m_GetTime(now);
  return m_TimeCalculate(it->second, now) > limit;
}

bool initTimer(long limit, int granularity) {
  g_pLbTimer = CLbTimer::getInstance(limit, granularity);
  return g_pLbTimer != nullptr;
}

bool TimerReset() { return g_pLbTimer ? g_pLbTimer->Reset() : false; }
bool TimeOutChecker(int level) { return g_pLbTimer ? g_pLbTimer->isTimeOut(level) : false; }
void TimerClear() {
  if (g_pLbTimer) g_pLbTimer->Clear();
}

}  // namespace qfbasic

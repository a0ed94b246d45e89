// scan_timer.h - per-thread time limit for the scan of one item.
//
// The host configures the limit (in milliseconds) and the check granularity
// once, resets a thread's clock before it scans an item, asks at check points
// whether the thread has run longer than the limit, and clears the clock
// afterwards. A check point of a level above the granularity never looks at
// the clock. Elapsed time is measured on the monotonic clock, so a change of
// the wall clock never fires or hides a time-out.
#ifndef QFBASIC_SCAN_TIMER_H
#define QFBASIC_SCAN_TIMER_H

#include <sys/time.h>

#include <map>

#include "qfbasic/rwlock.h"

namespace qfbasic {

class CLbTimer {
 public:
  // Null for limit <= 0 or granularity outside 1..30 (an existing instance
  // keeps its settings); otherwise the one instance with the new settings.
  static CLbTimer* getInstance(long limit, int granularity);

  bool Reset();
  bool Clear();
  bool isTimeOut(int level);

  static void m_GetTime(timeval& now);
  // Milliseconds from start to now, fractions dropped.
  static long m_TimeCalculate(const timeval& start, const timeval& now);

  long getLimit() const { return limit; }
  int getGranularity() const { return granularity; }

 private:
  CLbTimer();
  CLbTimer(const CLbTimer&) = delete;
  CLbTimer& operator=(const CLbTimer&) = delete;

  std::map<unsigned long, timeval> startTimes;  // thread id -> start of its item
  long limit;
  int granularity;
  QFRWLock timerLock;  // guards startTimes
};

// Host front: initTimer switches the timer on (valid values) or off.
bool initTimer(long limit, int granularity);
bool TimerReset();
bool TimeOutChecker(int level);
void TimerClear();

}  // namespace qfbasic

#endif  // QFBASIC_SCAN_TIMER_H

// KvTaskClock - a task's "now" in seconds since the epoch, read from the
// Domino clock (so it follows the server's test time settings): the scan
// tasks' timers and the monitor's heartbeat times.
#ifndef SERVERTASK_KVTASKCLOCK_H
#define SERVERTASK_KVTASKCLOCK_H

#include <time.h>

class KvTaskClock {
 public:
  static time_t Now();
};

#endif  // SERVERTASK_KVTASKCLOCK_H

// KvTaskClock - the scan tasks' "now" in seconds since the epoch, read from
// the Domino clock (so it follows the server's test time settings).
#ifndef REALSCAN_KVTASKCLOCK_H
#define REALSCAN_KVTASKCLOCK_H

#include <time.h>

class KvTaskClock {
 public:
  static time_t Now();
};

#endif  // REALSCAN_KVTASKCLOCK_H

// ZelkQueueHealth - says on the console when the sandbox queue database
// cannot be opened or searched, naming it and the error: at the first
// failure, again once a minute while it lasts, and once when it reads
// again. A queue that cannot be read leaves its parked mails where they
// are (the scanning tasks keep mail they cannot park held), so the
// condition must be seen, not only written to the debug log.
#ifndef TASKS_SANDBOX_ZELKQUEUEHEALTH_H
#define TASKS_SANDBOX_ZELKQUEUEHEALTH_H

#include <time.h>

#include "ZelkSupport.h"
#include "notes/global.h"

class ZelkQueueHealth {
 public:
  static constexpr int kRepeatSeconds = 60;

  // A read of the queue failed with status (what: "opened", "searched").
  static void Failed(const char* what, STATUS status);
  // A read of the queue succeeded.
  static void Read();

 private:
  static ThreadLock m_Lock;
  static bool m_failing;
  static time_t m_lastSaid;
};

#endif  // TASKS_SANDBOX_ZELKQUEUEHEALTH_H

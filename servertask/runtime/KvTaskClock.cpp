// KvTaskClock: seconds since the epoch from OSCurrentTIMEDATE.
#include "KvTaskClock.h"

#include "notes/timedate.h"

// Counts seconds from midnight GMT on 1 January 1970, a reference built once on the first call, to
// the current Notes time.
time_t KvTaskClock::Now() {
  static TIMEDATE epoch = [] {
    TIME fields = {};
    fields.year = 1970;
    fields.month = 1;
    fields.day = 1;
    fields.zone = 0;
    fields.dst = 0;
    TimeLocalToGM(&fields);
    return fields.GM;
  }();
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  return static_cast<time_t>(TimeDateDifference(&now, &epoch));
}

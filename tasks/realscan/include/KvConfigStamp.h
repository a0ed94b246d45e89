// KvConfigStamp - the configuration-change time stamp on KV_CONFIG_QUEUE:
// one 8-byte time in seconds that readers take and put back at once.
#ifndef REALSCAN_KVCONFIGSTAMP_H
#define REALSCAN_KVCONFIGSTAMP_H

#include <stdint.h>

#include "notes/global.h"

class KvConfigStamp {
 public:
  // Looks at the stamp on queue (leaving it there). 1 when it is newer than
  // *lastTaken, which then becomes the stamp; 0 otherwise (also when the
  // queue is empty or cannot be read).
  static int TakeNewer(MQHANDLE queue, int64_t* lastTaken);
};

#endif  // REALSCAN_KVCONFIGSTAMP_H

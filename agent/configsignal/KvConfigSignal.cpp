// The configuration-change signal (see KvConfigSignal.h).
#include "KvConfigSignal.h"

#include <stdint.h>
#include <time.h>

#include "KvMailHold.h"
#include "StringPool.h"
#include "notes/mq.h"

int SendConfigUpdate2Scan() {
  MQHANDLE queue = 0;
  if (MQOpen(KV_CONFIG_QUEUE, 0, &queue) != NOERROR) return -25535;
  int64_t newest = 0;
  WORD length = 0;
  // Empty the queue: the one time stamp it holds is replaced.
  for (int taken = 0; taken < 1024; ++taken) {
    int64_t old = 0;
    if (MQGet(queue, &old, sizeof old, 0, 0, &length) != NOERROR) break;
    if (length == sizeof old && old > newest) newest = old;
  }
  // Readers act only on a stamp newer than the last they took: a second
  // change within the same second must still get a newer one.
  int64_t now = static_cast<int64_t>(time(nullptr));
  if (now <= newest) now = newest + 1;
  MQPut(queue, 1, &now, sizeof now, 0);
  MQClose(queue, 0);
  LogEMEvent(nullptr, "INFO: Got ZRN Configuration update event.");
  return 0;
}

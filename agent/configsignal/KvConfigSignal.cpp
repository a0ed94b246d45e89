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
  int64_t old = 0;
  WORD length = 0;
  // Empty the queue: the one time stamp it holds is replaced.
  for (int taken = 0; taken < 1024; ++taken) {
    if (MQGet(queue, &old, sizeof old, 0, 0, &length) != NOERROR) break;
  }
  int64_t now = static_cast<int64_t>(time(nullptr));
  MQPut(queue, 1, &now, sizeof now, 0);
  MQClose(queue, 0);
  LogEMEvent(nullptr, "INFO: Got ZRN Configuration update event.");
  return 0;
}

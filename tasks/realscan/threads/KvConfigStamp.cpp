// KvConfigStamp - reading the configuration-change stamp on KV_CONFIG_QUEUE.
#include "KvConfigStamp.h"

#include <string.h>

#include "notes/mq.h"

int KvConfigStamp::TakeNewer(MQHANDLE queue, int64_t* lastTaken) {
  if (queue == 0) return 0;
  unsigned char buffer[8] = {0};
  WORD length = 0;
  if (MQGet(queue, buffer, sizeof(buffer), 0, 0, &length) != NOERROR) return 0;
  // Put it back at once: the other tasks read the same stamp.
  MQPut(queue, 1, buffer, length, 0);
  if (length == 0) return 0;
  int64_t stamp = 0;
  memcpy(&stamp, buffer, sizeof(stamp));
  if (stamp <= *lastTaken) return 0;
  *lastTaken = stamp;
  return 1;
}

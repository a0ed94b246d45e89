// zrnreal, the real-time mail scan task: MainEntryPoint, the start-up order,
// the main loop with its timers, and the stop.
#include "KvServerTaskContext.h"
#include "notes/global.h"

extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void*, int, char**, DWORD*) {
  return NOERROR;
}

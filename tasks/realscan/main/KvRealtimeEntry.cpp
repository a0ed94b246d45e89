// Start-up chores of the real-time task: hook check, list backup, temp
// folder clean-up.
#include "KvRealtimeEntry.h"

#include "KvServerTaskContext.h"

int IsExtmgrHooked() { return 0; }
void checkZrlistBak() {}
void cleanTempFolder(KvServerTaskContext&) {}
int IsCleanableTempFolder(const char*) { return 0; }
void RomoveOutdateTempFolder(const char*, int (*)(const char*)) {}
int FileOutdate(const char*) { return KV_TEMP_KEEP; }
long OutdatedTempSeconds() { return 36000; }

// KvRealDBScan.h - the real-time scan of one changed database document: the
// database rules whose time scope and database selection cover the note run
// their filters on it, and the note is saved once when a filter changed it.
// No split, no pre-rule scanner, no disclaimer, no delivery.
//
// The class has no data; several database-event threads run it at once,
// each with its own context and counters.
#ifndef TASKS_REALSCAN_KVREALDBSCAN_H
#define TASKS_REALSCAN_KVREALDBSCAN_H

#include <stdint.h>

#include "KvMailPolicyFlow.h"

class KvActionHandle;
class KvMailMessage;
struct KvScanThreadContext;
class KvServerTaskContext;
struct ScanEventInfo;

class KvRealDBScan {
 public:
  // Scans the note of one record of the database-event queue; 0. The raw
  // queue message (4 + path + 1 bytes) marks the note as being scanned.
  static int DoScanDB(KvServerTaskContext* server, KvScanThreadContext& context, ScanEventInfo& record,
                      char* rawMessage, uint32_t* counters);
  // The rules on an open note; the result 1 blocked, 2 clean, 3 modified; 0.
  static int DoScanDBNote(const char* path, KvMailMessage* note, KVZRNScanResult* result, KvScanThreadContext* context,
                          uint32_t* counters, KvActionHandle* handle);
  // 1 when no active rule covers the database now, 0 otherwise.
  static int CanThisDatabaseSkipped(const char* path, KvScanThreadContext* context);
};

#endif  // TASKS_REALSCAN_KVREALDBSCAN_H

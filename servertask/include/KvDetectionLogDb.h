// KvDetectionLogDb - the detection log zrn/zrvlog.nsf as the writers of
// detections open it. A log that is missing or cannot be opened is said on
// the console, the damaged file (with its side files) is kept aside as
// zrn/zrvlog.nsf.damaged-<time>, and the log is made again from its
// template zrn/zrvlog.ntf; a write that fails is said on the console.
// Processes recover one at a time (a lock file in zrntemp).
#ifndef SERVERTASK_KVDETECTIONLOGDB_H
#define SERVERTASK_KVDETECTIONLOGDB_H

#include "notes/global.h"
#include "notes/nsfdb.h"

class KvDetectionLogDb {
 public:
  // Opens the log into *db, made again first when it cannot be opened.
  static STATUS Open(DBHANDLE* db);
  // The console line of a detection that could not be written.
  static void ReportWriteFailure(STATUS status);
};

#endif  // SERVERTASK_KVDETECTIONLOGDB_H

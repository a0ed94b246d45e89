// KvDbCloser - a database handle of the scan that is closed when it goes
// out of scope, whichever way the scan of a database ends.
#ifndef DBSCAN_KVDBCLOSER_H
#define DBSCAN_KVDBCLOSER_H

#include "notes/nsfdb.h"

class KvDbCloser {
 public:
  KvDbCloser() = default;
  KvDbCloser(const KvDbCloser&) = delete;
  KvDbCloser& operator=(const KvDbCloser&) = delete;
  ~KvDbCloser() {
    if (db != NULLHANDLE) NSFDbClose(db);
  }
  // NSFDbOpen's status; the handle stays null when it fails.
  STATUS Open(const char* path) {
    STATUS status = NSFDbOpen(path, &db);
    if (status != NOERROR) db = NULLHANDLE;
    return status;
  }
  DBHANDLE db = NULLHANDLE;
};

#endif  // DBSCAN_KVDBCLOSER_H

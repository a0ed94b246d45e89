// KvDiskFullNotice - says on the console that mail is held because the disk
// is full. Every failed save or removal of the mail actions passes its
// status here; a full disk is said at once, then at most once a minute
// while it lasts (a line per mail would flood the console).
#ifndef SERVERTASK_KVDISKFULLNOTICE_H
#define SERVERTASK_KVDISKFULLNOTICE_H

#include "notes/global.h"

class KvDiskFullNotice {
 public:
  static const int kIntervalSeconds = 60;
  // True (and the line said when due) when status is the full-disk status.
  static bool Say(STATUS status);
};

#endif  // SERVERTASK_KVDISKFULLNOTICE_H

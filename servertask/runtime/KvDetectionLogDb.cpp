// KvDetectionLogDb: open, or keep the damaged file aside and make the log
// again from its template.
#include "KvDetectionLogDb.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "KvPolicyReadError.h"
#include "KvZRNInit.h"
#include "notes/addin.h"
#include "notes/nsfdb.h"
#include "notes/runtime.h"

namespace {

// Opens the detection log and, when that fails, makes it again from its template. Open tries the
// existing file first; only on failure does it take the recovery locks, try once more, move the
// old file aside and copy the template. The caller gets either an open handle with NOERROR, or
// NULLHANDLE with the status of the failed copy. ReportWriteFailure only puts a line on the
// console.
const char kLog[] = "zrn/zrvlog.nsf";
const char kTemplate[] = "zrn/zrvlog.ntf";

std::mutex g_recovery;

std::string DataPath(const char* relative) {
  char data[MAXPATH > 256 ? MAXPATH : 256] = {0};
  OSGetDataDirectory(data);
  return std::string(data) + "/" + relative;
}

// Holds the recovery lock file of the data directory.
class RecoveryLock {
 public:
  RecoveryLock() {
    std::string path = std::string(gZRNInit.tempDir) + "/zrvlog.recovery.lock";
    m_fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    // Waits until the holder in another process closes its descriptor.
    if (m_fd >= 0) flock(m_fd, LOCK_EX);
  }
  ~RecoveryLock() {
    if (m_fd >= 0) close(m_fd);  // closing releases the lock
  }
  RecoveryLock(const RecoveryLock&) = delete;
  RecoveryLock& operator=(const RecoveryLock&) = delete;

 private:
  int m_fd = -1;
};

}  // namespace

STATUS KvDetectionLogDb::Open(DBHANDLE* db) {
  *db = NULLHANDLE;
  STATUS status = NSFDbOpen(kLog, db);
  if (status == NOERROR) return NOERROR;
  // The mutex orders the threads of this process, the lock file the processes; both are held until
  // Open returns.
  std::lock_guard<std::mutex> guard(g_recovery);
  RecoveryLock lock;
  // Another thread or process may have made it again meanwhile.
  if (NSFDbOpen(kLog, db) == NOERROR) return NOERROR;
  *db = NULLHANDLE;
  std::string file = DataPath(kLog);
  struct stat st;
  // Stays empty when there is no file to move, and the console line then leaves out the part about
  // the kept file.
  std::string kept;
  if (stat(file.c_str(), &st) == 0) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    kept = file + ".damaged-" + stamp;
    // The files beside the database move with it, so that the new log does not meet leftovers of
    // the old one: zrvlog.nsf-wal becomes zrvlog.nsf.damaged-20240305140709-wal.
    for (const char* side : {"", "-wal", "-shm", "-use"}) {
      std::string from = file + side;
      if (access(from.c_str(), F_OK) == 0) rename(from.c_str(), (kept + side).c_str());
    }
  }
  AddInLogMessageText("ZRN: the detection log %s cannot be opened: %s; it is made again from %s%s%s", NOERROR, kLog,
                      KvPolicyReadError::ErrorText(status).c_str(), kTemplate,
                      kept.empty() ? "" : ", the damaged file kept as ",
                      kept.empty() ? "" : kept.substr(kept.find_last_of('/') + 1).c_str());
  // The note class takes the template's design and other non-data notes but no documents, so the
  // new log starts without entries.
  STATUS made = NSFDbCreateAndCopy(kTemplate, kLog, NOTE_CLASS_ALLNONDATA, 0, 0, db);
  if (made != NOERROR) {
    *db = NULLHANDLE;
    AddInLogMessageText("ZRN: the detection log %s cannot be made again: %s; detections are not logged", NOERROR,
                        kLog, KvPolicyReadError::ErrorText(made).c_str());
    return made;
  }
  return NOERROR;
}

void KvDetectionLogDb::ReportWriteFailure(STATUS status) {
  AddInLogMessageText("ZRN: a detection could not be written to the detection log %s: %s", NOERROR, kLog,
                      KvPolicyReadError::ErrorText(status).c_str());
}

// KvDiskFullNotice: the last time the line was said, under a mutex.
#include "KvDiskFullNotice.h"

#include <mutex>

#include "KvTaskClock.h"
#include "notes/addin.h"

namespace {

std::mutex g_noticeMutex;  // guards g_lastSaid
time_t g_lastSaid = 0;

}  // namespace

bool KvDiskFullNotice::Say(STATUS status) {
  if (status == NOERROR || ERR(status) != ERR(ERR_SA_DISK_FULL)) return false;
  time_t now = KvTaskClock::Now();
  {
    std::lock_guard<std::mutex> guard(g_noticeMutex);
    if (g_lastSaid != 0 && now - g_lastSaid < kIntervalSeconds) return true;
    g_lastSaid = now;
  }
  // The status's own text follows the line: "Not enough disk space".
  AddInLogMessageText("ZRN: mail is held because the disk is full; it is scanned again when space is free",
                      ERR_SA_DISK_FULL);
  return true;
}

// this_process.h - who the calling process is, without a system call.
//
// The queues ask on every open and close whether this process created a
// queue; glibc no longer keeps the pid, so getpid() is a system call each
// time. The pid and start time are read once and read again in the child
// of every fork.
#ifndef NOTES_SRC_THIS_PROCESS_H
#define NOTES_SRC_THIS_PROCESS_H

#include <sys/types.h>

#include <cstdint>

namespace notes_sa {

class ThisProcess {
 public:
  // getpid() of the calling process.
  static pid_t Id();
  // ProcessStartTime(Id()): with the pid it names this process for good.
  static uint64_t StartTime();
};

}  // namespace notes_sa

#endif  // NOTES_SRC_THIS_PROCESS_H

// The calling process's pid and start time (see this_process.h).
#include "this_process.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "mq_shared_queue.h"

namespace notes_sa {
namespace {

// Read in the child of a fork before anything else runs there; 0 until the
// first ask. The start time is read lazily: /proc costs a file open.
std::atomic<pid_t> g_pid{0};
std::atomic<uint64_t> g_start_time{0};
std::atomic<bool> g_start_time_known{false};

void ForgetAfterFork() {
  g_pid.store(getpid());
  g_start_time_known.store(false);
}

[[maybe_unused]] const bool g_fork_handler_registered = [] {
  pthread_atfork(nullptr, nullptr, &ForgetAfterFork);
  return true;
}();

}  // namespace

pid_t ThisProcess::Id() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

uint64_t ThisProcess::StartTime() {
  if (g_start_time_known.load(std::memory_order_acquire)) return g_start_time.load(std::memory_order_relaxed);
  uint64_t start = ProcessStartTime(Id());
  g_start_time.store(start, std::memory_order_relaxed);
  g_start_time_known.store(true, std::memory_order_release);
  return start;
}

}  // namespace notes_sa

// addin.cpp - quit detection, idle calls and the console log of add-in tasks.
//
// The console queue is watched without a handle (WatchQueue), so watching
// never keeps the queue alive nor counts as the task's own handle; a missing
// queue is looked for again at most once a second, since AddInIdle sits in
// tight loops.
#include "notes/addin.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "mq_internal.h"
#include "mq_shared_queue.h"
#include "notes/osenv.h"
#include "os_internal.h"
#include "runtime_internal.h"
#include "test_time_scale.h"

namespace notes_sa {
namespace {

volatile sig_atomic_t g_quit_signalled = 0;

// The longest AddInIdle waits on an empty work queue: what a polling thread
// notices besides its queue (a stop, a new configuration, a quit) it
// notices within this time.
constexpr int kIdleQueueWaitMs = 10;

std::mutex g_task_mutex;  // guards the task name and the console-queue watch
std::string g_task_name;
std::shared_ptr<SharedQueue> g_console_queue;
int64_t g_console_next_look_ms = 0;

std::mutex g_elapsed_mutex;  // guards g_elapsed_since_ms
int64_t g_elapsed_since_ms = -1;

int64_t MonotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void OnQuitSignal(int signal_number) {
  if (g_quit_signalled) {
    // Told twice: the task did not stop, so end the way the signal would.
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  g_quit_signalled = 1;
}

void InstallIfDefault(int signal_number) {
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) != 0) return;
  // A handler the program set itself stays in charge.
  if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) return;
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

bool ConsoleQueueQuitPending() {
  std::lock_guard<std::mutex> guard(g_task_mutex);
  if (g_task_name.empty() || DataDirectory().empty()) return false;
  if (!g_console_queue || g_console_queue->IsDeleted()) {
    int64_t now = MonotonicMillis();
    if (now < g_console_next_look_ms) return false;
    g_console_next_look_ms = now + 1000;
    std::string upper;
    for (char c : g_task_name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    g_console_queue = WatchQueue("MQ$" + upper);
    if (!g_console_queue) return false;
  }
  return g_console_queue->IsQuitPending();
}

}  // namespace

void InstallQuitSignalHandlers() {
  InstallIfDefault(SIGTERM);
  InstallIfDefault(SIGINT);
  std::lock_guard<std::mutex> guard(g_elapsed_mutex);
  if (g_elapsed_since_ms < 0) g_elapsed_since_ms = notes_sa::ScaledMonotonicMillis();
}

void SetTaskNameFromProgram(const char* argv0) {
  if (!argv0 || !*argv0) return;
  std::string name = argv0;
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::lock_guard<std::mutex> guard(g_task_mutex);
  if (g_task_name.empty()) g_task_name = name;
}

std::string CurrentTaskName() {
  std::lock_guard<std::mutex> guard(g_task_mutex);
  return g_task_name;
}

void ResetQuitStateForTests() {
  g_quit_signalled = 0;
  std::lock_guard<std::mutex> guard(g_task_mutex);
  g_console_queue.reset();
  g_console_next_look_ms = 0;
}

}  // namespace notes_sa

using namespace notes_sa;

BOOL AddInShouldTerminate(void) {
  MarkConsoleCommandsHandled();
  return g_quit_signalled || ConsoleQueueQuitPending() ? TRUE : FALSE;
}

BOOL AddInIdle(void) {
  // A thread that found its work queue empty just before waits for the next
  // record (or a while); any other idle point yields for a millisecond.
  if (!IdleOnEmptyQueue(kIdleQueueWaitMs)) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return AddInShouldTerminate();
}

BOOL AddInIdleDelay(DWORD delayMs) {
  // The wait follows the test time scale; a quit is still seen within 20 ms.
  int64_t end = MonotonicMillis() + notes_sa::RealMillisFor(delayMs);
  for (;;) {
    if (AddInShouldTerminate()) return TRUE;
    int64_t left = end - MonotonicMillis();
    if (left <= 0) return FALSE;
    int64_t step = left < 20 ? left : 20;
    struct timespec pause = {0, static_cast<long>(step) * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

BOOL AddInSecondsHaveElapsed(WORD seconds) {
  std::lock_guard<std::mutex> guard(g_elapsed_mutex);
  int64_t now = notes_sa::ScaledMonotonicMillis();
  if (g_elapsed_since_ms < 0) g_elapsed_since_ms = now;
  if (now - g_elapsed_since_ms < static_cast<int64_t>(seconds) * 1000) return FALSE;
  g_elapsed_since_ms = now;
  return TRUE;
}

STATUS AddInSetTaskName(const char* taskName) {
  if (!taskName || !*taskName) return ERR_SA_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_task_mutex);
  g_task_name = taskName;
  g_console_queue.reset();
  g_console_next_look_ms = 0;
  return NOERROR;
}

STATUS AddInLogMessageText(const char* format, STATUS status, ...) {
  if (!format) return ERR_SA_BAD_ARGUMENT;
  if (DataDirectory().empty()) return ERR_SA_NOT_INITIALIZED;
  char text[4096];
  va_list args;
  va_start(args, status);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string line = text;
  if (ERR(status) != NOERROR) {
    char error_text[256];
    OSLoadString(NULLHANDLE, ERR(status), error_text, sizeof error_text);
    line += std::string(": ") + error_text;
  }
  AppendConsoleLog(line);
  return NOERROR;
}

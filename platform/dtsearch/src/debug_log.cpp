// debug_log.cpp - appends lines to a file under a mutex.
#include "debug_log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace dtskit {

namespace {
// Keeps one log file for the whole process and appends time-stamped lines to it. Start swaps or
// closes the file and sets the flag; Line tests the flag without the lock, then writes under the
// mutex.
std::mutex logMutex;
std::FILE* logFile = nullptr;
std::atomic<bool> enabled{false};
}  // namespace

void DebugLog::Start(const char* path, uint32_t) {
  std::lock_guard<std::mutex> hold(logMutex);
  if (logFile != nullptr) std::fclose(logFile);
  logFile = path != nullptr && path[0] != '\0' ? std::fopen(path, "ae") : nullptr;
  // A path that cannot be opened leaves the log off.
  enabled = logFile != nullptr;
}

bool DebugLog::Enabled() { return enabled; }

void DebugLog::Line(const std::string& text) {
  if (!enabled) return;
  std::lock_guard<std::mutex> hold(logMutex);
  // Start may have closed the file between the flag test and the lock.
  if (logFile == nullptr) return;
  const std::time_t now = std::time(nullptr);
  struct tm local;
  char stamp[32];
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(logFile, "%s %s\n", stamp, text.c_str());
  std::fflush(logFile);
}

}  // namespace dtskit

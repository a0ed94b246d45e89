// engine_log.h - the engine's own log file (KV_AS_startLog).
//
// One file per process, appended under a lock; started afresh (renamed to
// "<path>.1") when it grows past its size bound, so it never fills a disk.
#ifndef KORVI_ENGINE_LOG_H
#define KORVI_ENGINE_LOG_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace korvi {

enum LogLevel { kLogError = 10, kLogWarning = 20, kLogInfo = 30, kLogDebug = 40, kLogTrace = 50 };

class EngineLog {
 public:
  static EngineLog& Get();
  // False when the file cannot be opened.
  bool Start(const std::string& path, int level, uint64_t maxBytes);
  void Stop();
  void Write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Whether a line of this level would be written (no lock taken).
  bool Enabled(int level) const { return level <= activeLevel_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> activeLevel_{0};  // the level while a file is open, else 0
  std::mutex lock_;                  // guards everything below
  FILE* file_ = nullptr;
  std::string path_;
  int level_ = 0;
  uint64_t maxBytes_ = 0;
};

}  // namespace korvi

#endif  // KORVI_ENGINE_LOG_H

// engine_log.cpp - the engine log file.
#include "engine_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>

namespace korvi {

EngineLog& EngineLog::Get() {
  static EngineLog log;
  return log;
}

// Any earlier log is closed first, so a failed open leaves logging off rather than falling back to
// the old file.
bool EngineLog::Start(const std::string& path, int level, uint64_t maxBytes) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_) fclose(file_);
  file_ = nullptr;
  activeLevel_ = 0;
  // 0600 and no symbolic link followed: the log may name senders and subjects.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  file_ = fdopen(fd, "a");
  if (file_ == nullptr) {
    // Without a FILE to own it, the descriptor must be closed here.
    close(fd);
    return false;
  }
  path_ = path;
  level_ = level;
  activeLevel_ = level;
  // A bound of 0 selects 64 MiB (64 << 20 = 67108864 bytes).
  maxBytes_ = maxBytes ? maxBytes : (64u << 20);
  return true;
}

void EngineLog::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  activeLevel_ = 0;
  if (file_) fclose(file_);
  file_ = nullptr;
}

void EngineLog::Write(int level, const char* format, ...) {
  std::lock_guard<std::mutex> guard(lock_);
  // Checked again under the lock, since Stop may have closed the file after a caller asked
  // Enabled().
  if (file_ == nullptr || level > level_) return;
  long size = ftell(file_);
  if (size >= 0 && static_cast<uint64_t>(size) >= maxBytes_) {
    fclose(file_);
    file_ = nullptr;
    // The rename replaces an earlier ".1", so just one old log is kept. The size is tested before
    // writing, so a file can pass the bound by its last line.
    rename(path_.c_str(), (path_ + ".1").c_str());
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || (file_ = fdopen(fd, "a")) == nullptr) {
      if (fd >= 0) close(fd);
      return;
    }
  }
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  fprintf(file_, "%s [%d] ", stamp, level);
  va_list args;
  va_start(args, format);
  vfprintf(file_, format, args);
  va_end(args);
  fputc('\n', file_);
  // Flushed per line so that finished lines are not left in the stdio buffer if the process dies.
  fflush(file_);
}

}  // namespace korvi

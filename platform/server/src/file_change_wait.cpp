// file_change_wait.cpp - inotify on one folder, filtered by name prefixes.
#include "file_change_wait.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

namespace domsim {

namespace {
// Writes through write() and pwrite() (an SQLite database and its WAL),
// files written and closed, and files created or renamed into the folder.
constexpr uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO;
}  // namespace

FileChangeWait::FileChangeWait(const std::string& folder, std::vector<std::string> prefixes)
    : prefixes_(std::move(prefixes)) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), kEvents) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

FileChangeWait::~FileChangeWait() {
  if (fd_ >= 0) close(fd_);
}

bool FileChangeWait::Matches(const char* name) const {
  for (const std::string& prefix : prefixes_)
    if (strncmp(name, prefix.c_str(), prefix.size()) == 0) return true;
  return false;
}

bool FileChangeWait::Drain() {
  bool matched = false;
  alignas(struct inotify_event) char buffer[8192];
  for (;;) {
    ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;  // EAGAIN: nothing more queued
    for (ssize_t offset = 0; offset < got;) {
      const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
      // An overflowed queue lost names: count it as a change.
      if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && Matches(event->name))) matched = true;
      offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  return matched;
}

bool FileChangeWait::Wait(int timeoutMs) {
  if (fd_ < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Drain()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd waiting = {fd_, POLLIN, 0};
    int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace domsim

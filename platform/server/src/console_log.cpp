// console_log.cpp - writing and following the data directory's log file.
#include "console_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "console_wire.h"

namespace domsim {

ConsoleLog::ConsoleLog(const std::string& dataDirectory) : dataDirectory_(dataDirectory), path_(PathIn(dataDirectory)) {}

std::string ConsoleLog::PathIn(const std::string& dataDirectory) { return dataDirectory + "/console.log"; }

std::string ConsoleLog::TimeStamp() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
  return text;
}

bool ConsoleLog::Append(const std::string& text) const {
  std::string stamp = TimeStamp();
  std::vector<std::string> lines;
  size_t start = 0;
  do {
    size_t end = text.find('\n', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty() && part.back() == '\r') part.pop_back();
    lines.push_back(stamp + "  " + part + "\n");
    start = end == std::string::npos ? std::string::npos : end + 1;
  } while (start != std::string::npos && start < text.size());
  // One write per line: O_APPEND keeps lines of several writers whole.
  // A line the file does not take goes to the server's console directly.
  return console_wire::AppendLogLines(dataDirectory_, lines);
}

LogFollower::LogFollower(const std::string& path) : path_(path) {}

void LogFollower::SkipExisting() {
  struct stat st;
  offset_ = stat(path_.c_str(), &st) == 0 ? st.st_size : 0;
  partial_.clear();
}

void LogFollower::ReadNewLines(std::vector<std::string>* lines) {
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size < offset_) {
    offset_ = 0;  // the file was truncated or replaced
    partial_.clear();
  }
  char buffer[8192];
  for (;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, offset_);
    if (got <= 0) break;
    offset_ += got;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        lines->push_back(partial_);
        partial_.clear();
      } else {
        partial_ += buffer[i];
      }
    }
  }
  close(fd);
}

}  // namespace domsim

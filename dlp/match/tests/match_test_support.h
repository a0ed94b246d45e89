// Shared helpers of the matching-core tests: a private temporary folder and
// a capture of the core's log lines.
#ifndef QXE_MATCH_TEST_SUPPORT_H
#define QXE_MATCH_TEST_SUPPORT_H

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "qxe/qxeLog.h"

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/qxe_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    // A test without its folder would write beside the root: stop it here.
    if (made == nullptr) {
      std::perror("mkdtemp /tmp/qxe_test_XXXXXX");
      std::abort();
    }
    path_ = made;
  }
  ~TempFolder() {
    if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name, const std::string& content) const {
    const std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }

 private:
  std::string path_;
};

// Collects every line of the core's sinks while it lives.
class CoreLogCapture {
 public:
  CoreLogCapture() {
    lines().clear();
    setQFLogMsgFuncSetVa(&effective, &sink, &sink, &sink, &sink, &sink);
  }
  ~CoreLogCapture() { setQFLogMsgFuncSetVa(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> captured;
    return captured;
  }
  static bool contains(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex());
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int effective() { return 1; }
  static int sink(const char* format, va_list args) {
    char buffer[2048];
    vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> guard(mutex());
    lines().push_back(buffer);
    return 0;
  }
};

#endif  // QXE_MATCH_TEST_SUPPORT_H

// runtime_test_support.h - captures what the library reports, for the tests.
#ifndef DLP_RUNTIME_TEST_SUPPORT_H
#define DLP_RUNTIME_TEST_SUPPORT_H

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qfbasic/syslog_shim.h"

// Installs itself as the syslog channel while alive and keeps every report.
class SyslogCapture {
 public:
  // The store is static and shared by all captures, so a new one starts by emptying it. Captures
  // must not overlap: the end of either one uninstalls the function for both.
  SyslogCapture() {
    std::lock_guard<std::mutex> guard(lock());
    lines().clear();
    SetSyslogFunction(&SyslogCapture::record);
  }
  ~SyslogCapture() { SetSyslogFunction(nullptr); }

  // Returns a copy made under the lock, so contains() and size() can work on it while other
  // threads go on reporting.
  std::vector<std::pair<int, std::string>> all() const {
    std::lock_guard<std::mutex> guard(lock());
    return lines();
  }
  bool contains(int priority, const std::string& part) const {
    for (const auto& line : all())
      if (line.first == priority && line.second.find(part) != std::string::npos) return true;
    return false;
  }
  size_t size() const { return all().size(); }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<int, std::string>>& lines() {
    static std::vector<std::pair<int, std::string>> l;
    return l;
  }
  // Text beyond 2047 characters is cut. The result 1 differs from the 0 that syslog() gives with
  // nothing installed.
  static int record(int priority, const char* format, va_list args) {
    char buffer[2048];
    vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> guard(lock());
    lines().emplace_back(priority, buffer);
    return 1;
  }
};

#endif  // DLP_RUNTIME_TEST_SUPPORT_H

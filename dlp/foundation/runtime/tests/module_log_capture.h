// Test helper shared by the DLP library's tests: captures every line the
// module-named logger writes while a capture is alive, so a test can count
// the lines holding a text. ENGINE_TEST_LOG set in the environment also
// echoes them to stderr.
#ifndef QFBASIC_TESTS_MODULE_LOG_CAPTURE_H
#define QFBASIC_TESTS_MODULE_LOG_CAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "qfbasic/module_named_logger.h"

namespace qfbasictest {

class ModuleLogCapture {
 public:
  ModuleLogCapture() {
    clear();
    qfbasic::setModuleNamedLogFuncSet(&debugOff, &sink, &sink, &sink, &sink, &sink);
  }
  ~ModuleLogCapture() { qfbasic::setModuleNamedLogFuncSet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }
  ModuleLogCapture(const ModuleLogCapture&) = delete;
  ModuleLogCapture& operator=(const ModuleLogCapture&) = delete;

  static void clear() {
    std::lock_guard<std::mutex> guard(mutex());
    lines().clear();
  }
  static int count(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex());
    int n = 0;
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  static std::vector<std::string>& lines() {
    static std::vector<std::string> captured;
    return captured;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static int debugOff(const char*) { return 0; }
  static int sink(const char*, int, const char* format, va_list args) {
    char buffer[4096];
    vsnprintf(buffer, sizeof buffer, format, args);
    if (getenv("ENGINE_TEST_LOG")) fprintf(stderr, "%s\n", buffer);
    std::lock_guard<std::mutex> guard(mutex());
    lines().push_back(buffer);
    return 0;
  }
};

}  // namespace qfbasictest

#endif  // QFBASIC_TESTS_MODULE_LOG_CAPTURE_H

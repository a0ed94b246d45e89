// debug_log_capture.h - points the task's debug log at a folder for the
// life of the object, so that a test can read the lines written.
#ifndef SCANNERS_TESTS_DEBUG_LOG_CAPTURE_H
#define SCANNERS_TESTS_DEBUG_LOG_CAPTURE_H

#include <dirent.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>

#include "KvZRNInit.h"

class DebugLogCapture {
 public:
  // folder must exist; task names the log file.
  DebugLogCapture(const std::string& folder, const char* task) : folder_(folder) {
    saved_ = gZRNInit;
    snprintf(gZRNInit.tempDir, sizeof gZRNInit.tempDir, "%s", folder.c_str());
    snprintf(gZRNInit.taskName, sizeof gZRNInit.taskName, "%s", task);
    gZRNInit.debugLevel = 0;
  }
  ~DebugLogCapture() { gZRNInit = saved_; }
  DebugLogCapture(const DebugLogCapture&) = delete;
  DebugLogCapture& operator=(const DebugLogCapture&) = delete;

  // Every debug log line written into the folder so far.
  std::string Text() const {
    std::string all;
    DIR* dir = opendir(folder_.c_str());
    if (dir == nullptr) return all;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dbg") != 0) continue;
      std::ifstream in(folder_ + "/" + name, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    closedir(dir);
    return all;
  }

 private:
  std::string folder_;
  KvZRNInit saved_;
};

#endif  // SCANNERS_TESTS_DEBUG_LOG_CAPTURE_H

// FixdeployLog - the hotfix installer's log /var/log/fixdeploy_<YYYYmmdd>.dbg,
// appended to by every run; a line that cannot be written is lost and
// nothing else happens.
#ifndef INSTALL_FIXDEPLOY_FIXDEPLOYLOG_H
#define INSTALL_FIXDEPLOY_FIXDEPLOYLOG_H

#include <string>

class FixdeployLog {
 public:
  // The folder of the log files; "/var/log" unless a test moves it.
  static void SetFolder(const std::string& folder);
  static std::string PathOfToday();
};

void LogDebugMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif  // INSTALL_FIXDEPLOY_FIXDEPLOYLOG_H

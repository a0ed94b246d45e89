// status_table.h - the status-line table of "show tasks".
//
// Each process publishes its status lines in "<data dir>/.status/<pid>",
// one line per status line, the task name and its text separated by a tab.
// The table shows the lines of live processes and skips (and removes) the
// files that dead processes left behind.
#ifndef PLATFORM_SERVER_STATUS_TABLE_H
#define PLATFORM_SERVER_STATUS_TABLE_H

#include <string>
#include <vector>

namespace domsim {

struct StatusLine {
  int pid = 0;
  std::string task;
  std::string text;
};

class StatusTable {
 public:
  explicit StatusTable(const std::string& dataDirectory);
  // The status lines of every live process, ordered by pid.
  std::vector<StatusLine> Read() const;
  // The console form: a heading and one aligned row per status line.
  std::string Format() const;
  static std::string Format(const std::vector<StatusLine>& lines);

 private:
  std::string folder_;  // "<data dir>/.status"
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_STATUS_TABLE_H

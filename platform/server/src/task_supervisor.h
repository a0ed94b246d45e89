// task_supervisor.h - the processes the server started.
//
// Every task, the router and any other role the server runs is a child
// process: its executable is the program folder's file named after the
// role, so that the process carries the role's name. The supervisor starts
// them, collects their ends (reporting abnormal ones) and stops them. It
// never restarts a task: that is left to whoever asks for it.
#ifndef PLATFORM_SERVER_TASK_SUPERVISOR_H
#define PLATFORM_SERVER_TASK_SUPERVISOR_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace domsim {

struct ChildProcess {
  pid_t pid = 0;
  std::string name;  // lower-cased role or task name
};

struct ChildExit {
  ChildProcess child;
  bool signalled = false;  // ended by a signal (crash or kill)
  int code = 0;            // exit code, or the signal number
};

class TaskSupervisor {
 public:
  // `environment` entries ("NAME=value") are added to each child's
  // environment; `workingDirectory` becomes its current folder.
  TaskSupervisor(std::string programFolder, std::string workingDirectory, std::vector<std::string> environment);

  // Starts "<program folder>/<name>" with argv[0] = name and `args`.
  // Returns the pid, or 0 with `error` set (program missing, fork failed).
  pid_t Start(const std::string& name, const std::vector<std::string>& args, std::string* error);
  // Collects every child that ended since the last call.
  std::vector<ChildExit> Reap();
  std::vector<ChildProcess> Running() const { return children_; }
  std::vector<pid_t> PidsOf(const std::string& name) const;
  // Sends `signal` to every running child of that name (all when empty).
  void Signal(const std::string& name, int signal) const;
  bool Empty() const { return children_.empty(); }
  std::string ProgramPath(const std::string& name) const;

 private:
  std::string programFolder_;
  std::string workingDirectory_;
  std::vector<std::string> environment_;
  std::vector<ChildProcess> children_;  // started and not yet reaped
};

// Text of a child's end for the console: "" for a clean exit.
std::string DescribeExit(const ChildExit& exit);

}  // namespace domsim

#endif  // PLATFORM_SERVER_TASK_SUPERVISOR_H

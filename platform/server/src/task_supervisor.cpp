// task_supervisor.cpp - starting, reaping and signalling child processes.
#include "task_supervisor.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <utility>

// POSIX leaves the declaration of environ to the program. Start copies it into each child's
// environment.
extern char** environ;

namespace domsim {

TaskSupervisor::TaskSupervisor(std::string programFolder, std::string workingDirectory,
                               std::vector<std::string> environment)
    : programFolder_(std::move(programFolder)),
      workingDirectory_(std::move(workingDirectory)),
      environment_(std::move(environment)) {}

std::string TaskSupervisor::ProgramPath(const std::string& name) const { return programFolder_ + "/" + name; }

pid_t TaskSupervisor::Start(const std::string& name, const std::vector<std::string>& args, std::string* error) {
  std::string program = ProgramPath(name);
  // Checking before fork lets a missing program come back as a message and 0, rather than as a
  // child that exits with 127.
  if (access(program.c_str(), X_OK) != 0) {
    *error = "Unable to load " + name + ": program " + program + " not found";
    return 0;
  }
  // Everything the child needs is prepared before fork: the child only
  // calls async-signal-safe functions.
  std::vector<std::string> argvText;
  argvText.push_back(name);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once argvText is complete, since a later push_back could move the strings.
  // The same order holds for envText and envp.
  for (std::string& word : argvText) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** entry = environ; *entry; ++entry) {
    bool replaced = false;
    for (const std::string& mine : environment_) {
      size_t eq = mine.find('=');
      // Comparing eq + 1 characters includes the '=', so the whole name must match: "LANG=C"
      // compares 5 characters and replaces "LANG=de" but not "LANGUAGE=en".
      if (std::strncmp(*entry, mine.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) envText.push_back(*entry);
  }
  envText.insert(envText.end(), environment_.begin(), environment_.end());
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("Unable to load ") + name + ": " + std::strerror(errno);
    return 0;
  }
  if (pid == 0) {
    // A child must not outlive a server that died without stopping it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that case.
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    // A blocked signal mask and an ignored SIGPIPE would both survive execve, so they are reset
    // for the new program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(workingDirectory_.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and buffered output inherited from the parent. DescribeExit
    // reports 127 as a failed start.
    _exit(127);
  }
  children_.push_back(ChildProcess{pid, name});
  return pid;
}

std::vector<ChildExit> TaskSupervisor::Reap() {
  std::vector<ChildExit> ended;
  for (;;) {
    int status = 0;
    // WNOHANG keeps this from blocking: 0 means the remaining children still run, -1 that there
    // are none. The loop is needed because several may have ended.
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    for (size_t i = 0; i < children_.size(); ++i) {
      // waitpid(-1) takes any child of this process; one that is not in children_ is collected but
      // not reported.
      if (children_[i].pid != pid) continue;
      ChildExit exit;
      exit.child = children_[i];
      exit.signalled = WIFSIGNALED(status);
      exit.code = exit.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
      ended.push_back(exit);
      children_.erase(children_.begin() + static_cast<long>(i));
      break;
    }
  }
  return ended;
}

std::vector<pid_t> TaskSupervisor::PidsOf(const std::string& name) const {
  std::vector<pid_t> pids;
  for (const ChildProcess& child : children_) {
    if (child.name == name) pids.push_back(child.pid);
  }
  return pids;
}

void TaskSupervisor::Signal(const std::string& name, int signalNumber) const {
  for (const ChildProcess& child : children_) {
    // An ended child keeps its pid until it is waited for, and Reap removes it from children_
    // right after that.
    if (name.empty() || child.name == name) kill(child.pid, signalNumber);
  }
}

std::string DescribeExit(const ChildExit& exit) {
  const ChildProcess& child = exit.child;
  std::string who = child.name + " (pid " + std::to_string(child.pid) + ")";
  if (exit.signalled) {
    return who + " ended abnormally: " + strsignal(exit.code);
  }
  if (exit.code == 127) return who + " could not be started";
  if (exit.code != 0) return who + " ended with exit code " + std::to_string(exit.code);
  return "";
}

}  // namespace domsim

// e2e_support.h - what the end-to-end tests share to watch real processes
// of the simulated server: reading the files they write, polling for their
// work, and stopping a server that was told to quit.
#ifndef TESTS_E2E_SUPPORT_E2E_SUPPORT_H
#define TESTS_E2E_SUPPORT_E2E_SUPPORT_H

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"

namespace e2e {

// The whole file, or "" when it cannot be read (yet).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls a condition of another process's work; the limit only ends a test
// that would otherwise hang, it is not what the test checks.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

// How often `part` occurs in `text`, overlapping occurrences included.
inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++count;
  return count;
}

// The processes of a data directory that run as `task` (their argv[0] and
// working folder).
inline std::vector<pid_t> TaskProcesses(const std::string& dir, const std::string& task) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    pid_t pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string base = std::string("/proc/") + entry->d_name;
    std::string argv0 = ReadFile(base + "/cmdline");
    argv0 = argv0.substr(0, argv0.find('\0'));
    char cwd[4096] = {0};
    ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (argv0 == task && n > 0 && std::string(cwd, n) == dir) pids.push_back(pid);
  }
  if (proc) closedir(proc);
  return pids;
}

// True once none of the processes exists any more (all reaped).
inline bool AllGone(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    if (kill(pid, 0) == 0 || errno != ESRCH) return false;
  }
  return true;
}

// Waits for a server that was told to quit; one that does not stop within
// its time is killed, so no test leaves a process behind, and fails the test.
inline void AwaitServerStop(pid_t server) {
  int code = 0;
  if (!domsim::ProgramRunner::WaitFor(server, 20000, &code)) {
    kill(server, SIGKILL);
    domsim::ProgramRunner::WaitFor(server, 2000, &code);
    ADD_FAILURE() << "the server did not stop";
  }
}

}  // namespace e2e

#endif  // TESTS_E2E_SUPPORT_E2E_SUPPORT_H

// task_scan_run.cpp - see task_scan_run.h.
#include "task_scan_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "console_socket.h"
#include "../bench_server.h"
#include "program_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kFinished[] = "ZRN database scan finished.";

// What the file holds, or as much as could be read: a /proc file of a
// process that ends meanwhile fails its read (a stream would throw).
std::string ReadFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// The fields of /proc/<pid>/stat after the name: [0] is the state,
// [1] the parent, [11]-[14] utime, stime, cutime and cstime in ticks.
std::vector<std::string> StatFields(pid_t pid, std::string* name = nullptr) {
  std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t open = text.find('('), close = text.rfind(')');
  std::vector<std::string> fields;
  if (open == std::string::npos || close == std::string::npos || close < open) return fields;
  if (name) *name = text.substr(open + 1, close - open - 1);
  std::istringstream words(text.substr(close + 1));
  for (std::string word; words >> word;) fields.push_back(word);
  return fields;
}

}  // namespace

void TaskScanRun::Fail(const std::string& error) {
  if (error_.empty()) error_ = error;
}

size_t TaskScanRun::Ends() const {
  std::string log = ReadFile(dir_ + "/console.log");
  size_t count = 0;
  for (size_t at = log.find(kFinished); at != std::string::npos; at = log.find(kFinished, at + 1)) ++count;
  return count;
}

bool TaskScanRun::TaskRunning() const {
  DIR* proc = opendir("/proc");
  bool running = false;
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    pid_t pid = static_cast<pid_t>(atol(entry->d_name));
    std::string name;
    std::vector<std::string> fields = pid > 0 ? StatFields(pid, &name) : std::vector<std::string>();
    if (fields.size() > 1 && name == "zrndbs" && atol(fields[1].c_str()) == server_) running = true;
  }
  if (proc) closedir(proc);
  return running;
}

// The task is the server's child: once reaped, its CPU is in the server's
// cutime and cstime.
double TaskScanRun::ReapedChildrenSeconds() const {
  std::vector<std::string> fields = StatFields(server_);
  if (fields.size() < 15) return 0;
  return (atof(fields[13].c_str()) + atof(fields[14].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool TaskScanRun::ScanEnded() const { return Ends() > endsBefore_; }

bool TaskScanRun::ScanOver() const { return ScanEnded() && !TaskRunning(); }

bool TaskScanRun::WaitFor(bool (TaskScanRun::*done)() const, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!(this->*done)()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool TaskScanRun::StartServer() {
  // The console log of the data directory keeps the end messages of
  // earlier servers: only one more counts.
  endsBefore_ = Ends();
  server_ = domsim::ProgramRunner::Start(bin_ + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
  if (server_ == 0 || !WaitFor(&TaskScanRun::ScanOver, 180)) {
    Fail("the server's start-up database scan did not end: " + ReadFile(dir_ + "/server.out").substr(0, 2000));
    return false;
  }
  return true;
}

bool TaskScanRun::Scan(const std::string& database) {
  double before = ReapedChildrenSeconds();
  endsBefore_ = Ends();
  Clock::time_point start = Clock::now();
  std::string output;
  int code = domsim::ProgramRunner::Run(bin_ + "/domsim", {"console", dir_, "load zrndbs -manual " + database}, &output);
  if (code != 0) {
    Fail("domsim console \"load zrndbs -manual " + database + "\" failed (" + std::to_string(code) + "): " + output);
    return false;
  }
  if (!WaitFor(&TaskScanRun::ScanEnded, 3600)) {
    Fail("zrndbs did not finish within an hour");
    return false;
  }
  wallSeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WaitFor(&TaskScanRun::ScanOver, 60)) {
    Fail("zrndbs did not end after its last message");
    return false;
  }
  cpuSeconds_ = ReapedChildrenSeconds() - before;
  return true;
}

void TaskScanRun::StopServer() {
  bench::BenchServer::Stop(dir_, &server_);
}

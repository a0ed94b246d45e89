// task_scan_run.h - the database scan task as the server runs it: the
// simulated server started on a data directory set up with --product, the
// console command "load zrndbs -manual <db>" given through "domsim
// console", and the CPU of the task (the server's reaped children, read
// from /proc) and the time until the task printed its end.
#ifndef BENCH_DBSCAN_TASK_SCAN_RUN_H
#define BENCH_DBSCAN_TASK_SCAN_RUN_H

#include <sys/types.h>

#include <string>

class TaskScanRun {
 public:
  TaskScanRun(const std::string& binFolder, const std::string& dataDirectory)
      : bin_(binFolder), dir_(dataDirectory) {}
  ~TaskScanRun() { StopServer(); }
  TaskScanRun(const TaskScanRun&) = delete;
  TaskScanRun& operator=(const TaskScanRun&) = delete;
  // Starts the server and waits until the scan zrnreal starts at its own
  // start (the hand-over of held mail) has ended and its process is gone.
  bool StartServer();
  // One "load zrndbs -manual <database>"; waits for its end message and
  // the end of its process.
  bool Scan(const std::string& database);
  void StopServer();
  double cpuSeconds() const { return cpuSeconds_; }
  double wallSeconds() const { return wallSeconds_; }
  const std::string& error() const { return error_; }

 private:
  size_t Ends() const;
  bool TaskRunning() const;
  double ReapedChildrenSeconds() const;
  bool WaitFor(bool (TaskScanRun::*done)() const, int seconds);
  // One more end message than endsBefore_, and no zrndbs process left.
  bool ScanOver() const;
  bool ScanEnded() const;
  void Fail(const std::string& error);

  std::string bin_;
  std::string dir_;
  pid_t server_ = 0;
  size_t endsBefore_ = 0;
  double cpuSeconds_ = 0;
  double wallSeconds_ = 0;
  std::string error_;
};

#endif  // BENCH_DBSCAN_TASK_SCAN_RUN_H

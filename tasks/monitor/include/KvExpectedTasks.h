// KvExpectedTasks.h - the product tasks the server is set to run (its
// ServerTasks list) that the monitor keeps running: a task that is not
// running - it ended at its start because its configuration cannot be read,
// it was killed before it registered, or an instance loaded beside a dying
// one refused to start - is loaded again with a back-off (1, 2, 4, 8, then
// every 16 minutes on the task clock). While a task is down the console
// says so every minute, the administrators get one mail per outage and the
// statistic "ZRN Monitor.TasksDown" counts the tasks that are down.
#ifndef MONITOR_KVEXPECTEDTASKS_H
#define MONITOR_KVEXPECTEDTASKS_H

#include <time.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#define KV_MON_TASKS_DOWN_STAT "Monitor.TasksDown"

class KvExpectedTasks {
 public:
  // load: what starts a task ("lo <task>"); mail: the mail to the
  // administrators about a task that is down.
  KvExpectedTasks(std::function<void(const std::string&)> load, std::function<void(const std::string&)> mail);

  // The product tasks named in notes.ini's ServerTasks (read once).
  void ReadServerTasks();
  // One check: every expected task that runs no process is down. A task
  // the monitor watches through its heartbeats (watched answers true) is
  // left to the crash watch, which restarts and reports it.
  void Check(time_t now, const std::function<bool(const std::string&)>& watched);
  // A task the crash watch has just loaded again: given time to start.
  void NoteLoaded(const std::string& task, time_t now);
  // A task that told the monitor it stops (a quit): not loaded again until
  // it runs again.
  void NoteStopped(const std::string& task);
  const std::vector<std::string>& Names() const { return m_names; }

  // Whether a process of the task runs in this data directory.
  static bool Runs(const std::string& task);
  // The delay before the next load after `attempts` loads.
  static time_t BackOff(int attempts);

 private:
  struct State {
    bool down = false;
    time_t nextLoad = 0;
    time_t lastLoad = 0;
    int attempts = 0;
    bool stopped = false;
    bool seenRunning = false;  // while down: running at the last check
  };
  std::function<void(const std::string&)> m_load;
  std::function<void(const std::string&)> m_mail;
  std::vector<std::string> m_names;
  std::map<std::string, State> m_states;
};

#endif  // MONITOR_KVEXPECTEDTASKS_H

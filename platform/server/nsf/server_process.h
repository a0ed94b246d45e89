// server_process.h - the simulated Domino server: console, tasks, router, stop.
//
// The server of one data directory:
//   - holds the lock file "~notes.lck" (one server per data directory);
//   - starts the router and the tasks of notes.ini ServerTasks;
//   - runs console commands from standard input and from the console socket
//     (load, tell, quit, show tasks, show stat, restart task, help); a
//     socket client's "tell" is answered with the console lines written
//     while the task handled it, a "load" with the lines written while the
//     task started (see PendingAnswer), unless the client is one of the
//     server's own tasks; a client that asks gets the command's status too
//     (failed: unknown command, task not loadable or not running);
//   - shows the lines every process appends to console.log;
//   - reports tasks that end abnormally and never restarts them, except the
//     router, which the server owns: one router, restarted when it ends
//     unexpectedly;
//   - on quit tells every task to quit (its console queue's quit, or
//     SIGTERM when it has no queue), waits a grace period, kills what is
//     left (and logs it), and ends only when no child is left.
#ifndef PLATFORM_SERVER_SERVER_PROCESS_H
#define PLATFORM_SERVER_SERVER_PROCESS_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "console_command.h"
#include "console_line_relay.h"
#include "console_log.h"
#include "console_socket.h"
#include "notes/global.h"
#include "task_supervisor.h"

namespace domsim {

// What the console answers a command, and whether the command failed.
struct ConsoleAnswer {
  std::string text;
  bool failed = false;
};

struct ServerOptions {
  std::string dataDirectory;
  int graceSeconds = 10;      // how long tasks get to stop after quit
  bool readStdin = true;      // the console on standard input
  std::string programFolder;  // default: notes.ini NotesProgram, else this program's folder
};

// A socket client's tell while the task works on it, or load while the task
// starts. Its answer is every console line written from the put (the start)
// until the task is done with the command (NotesSAMQCommandDone), or shows
// its status line or ends, or until kTellAnswerWait has passed; lines of
// other processes in that window are part of it, as on a console. The
// task's lines go to the server console as always.
struct PendingAnswer {
  ConsoleConnection client;
  std::string task;
  MQHANDLE queue = NULLHANDLE;  // tell: open until answered
  unsigned long long ticket = 0;
  pid_t pid = 0;           // load: the started task
  bool ended = false;      // load: the task has ended
  bool endFailed = false;  // load: it ended by a signal or with a non-zero code
  std::unique_ptr<LogFollower> lines;  // console.log from the put (start) on
  std::vector<std::string> relayed;    // lines that came through the relay meanwhile
  std::chrono::steady_clock::time_point deadline;
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions options);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Runs until quit. Returns the process exit code; a start failure is
  // printed to stderr with its reason and returns 1.
  int Run();
  // Runs one console command and returns the console's answer.
  std::string Execute(const std::string& line) { return Answer(line).text; }
  // The same with the command's status.
  ConsoleAnswer Answer(const std::string& line);

 private:
  bool Start(std::string* error);
  void Loop();
  void Shutdown();
  void Pump();  // reaps children, shows new log lines
  // Starts the task; its pid in *started (when given, 0 when it failed).
  ConsoleAnswer Load(const ConsoleCommand& command, pid_t* started = nullptr);
  ConsoleAnswer Tell(const ConsoleCommand& command);
  // Puts a tell's text on the task's console queue. On success the queue
  // stays open in *queue (when given) with the record's ticket; otherwise
  // the console's answer comes back.
  std::string PutTell(const ConsoleCommand& command, MQHANDLE* queue, unsigned long long* ticket);
  // Runs one command of a socket client: answered now, or kept in pending_
  // while a task handles a tell or starts after a load.
  void Serve(ConsoleConnection client);
  // Answers the kept commands whose task is done (all of them when `all`).
  void AnswerPendingTells(bool all);
  // A kept load is done when its task shows a status line or has ended.
  bool LoadDone(const PendingAnswer& pending) const;
  ConsoleAnswer RestartTask(const ConsoleCommand& command);
  // Asks every process of a task to quit; false when none runs.
  bool QuitTask(const std::string& task);
  // Waits up to the grace period until no process of `task` (all when
  // empty) is left; true when they all ended.
  bool WaitForEnd(const std::string& task);
  std::string ShowStatistics(const std::string& facility);
  std::string ShowTasks();
  void RestartRouter(const ChildExit& exit);
  void Log(const std::string& text) { log_.Append(text); }
  // Shows the lines that came through the relay and adds them to the
  // answers of the waiting tells.
  void ReceiveRelayedLines();

  ServerOptions options_;
  ConsoleLog log_;
  LogFollower follower_;
  ConsoleSocketServer socket_;
  ConsoleLineRelay relay_;  // console lines console.log did not take
  std::unique_ptr<TaskSupervisor> supervisor_;
  int lockFd_ = -1;  // "~notes.lck", locked while the server runs
  bool runtimeStarted_ = false;
  bool quitRequested_ = false;
  bool stdinOpen_ = true;
  bool routerStopping_ = false;  // the router was told to quit
  std::vector<std::chrono::steady_clock::time_point> routerRestarts_;
  std::string stdinBuffer_;

  std::vector<PendingAnswer> pending_;
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_SERVER_PROCESS_H

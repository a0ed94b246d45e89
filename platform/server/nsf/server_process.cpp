// server_process.cpp - the server's start, console loop and stop.
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "data_directory_setup.h"
#include "ini_file.h"
#include "notes_ini_check.h"
#include "notes/mq.h"
#include "notes/runtime.h"
#include "program_runner.h"
#include "server_statistics.h"
#include "status_table.h"

namespace domsim {
namespace {

// Runs one data directory's server from start to shutdown. Run installs the signal handling, calls
// Start to take the lock, bring up the runtime and load the tasks, then stays in Loop until a quit
// command or a stop signal, and ends with Shutdown. Each pass of Loop takes console input, calls
// Pump to reap children and print new console lines, and then answers the socket clients whose
// commands were kept in pending_. Commands from both consoles meet in Answer, except a client's
// load or tell that Serve keeps until the task is done with it.
volatile sig_atomic_t g_stopSignal = 0;  // SIGTERM or SIGINT arrived

// Sets a flag and nothing more, because little else is allowed inside a signal handler; Loop and
// RestartRouter read it later.
void OnStopSignal(int) { g_stopSignal = 1; }

// How long a socket client's tell waits for the task to be done with it.
constexpr std::chrono::seconds kTellAnswerWait(10);

const char* kHelpText =
    "Console commands:\n"
    "  load <task> [arguments]    start a task\n"
    "  tell <task> <text>         hand a text to a task (tell <task> quit stops it)\n"
    "  restart task <task>        stop a task and load it again\n"
    "  show tasks                 the status lines of the running tasks\n"
    "  show stat [facility]       statistics\n"
    "  quit                       stop the tasks and the server\n";

}  // namespace

ServerProcess::ServerProcess(ServerOptions options)
    : options_(std::move(options)),
      log_(options_.dataDirectory),
      follower_(ConsoleLog::PathIn(options_.dataDirectory)) {}

// Also cleans up after a Start that failed halfway, so the runtime and the lock are released only
// if they were obtained. The lock goes last: until then no other server can take the data
// directory.
ServerProcess::~ServerProcess() {
  socket_.Close();
  relay_.Close();
  if (runtimeStarted_) NotesTerm();
  if (lockFd_ >= 0) close(lockFd_);
}

bool ServerProcess::Start(std::string* error) {
  if (!DataDirectorySetup::CheckSetUp(options_.dataDirectory, error)) return false;
  const std::string& dir = options_.dataDirectory;
  std::string lockPath = dir + "/~notes.lck";
  lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  struct flock lock;
  // Zeroed start and length together with SEEK_SET make the lock cover the whole file. The lock
  // belongs to the process, so the kernel drops it even when the server is killed, and a leftover
  // lock file does not block the next start.
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (lockFd_ < 0 || fcntl(lockFd_, F_SETLK, &lock) != 0) {
    *error = "A server is already running on " + dir;
    return false;
  }
  IniFile ini;
  if (!NotesIniCheck::Load(dir + "/notes.ini", &ini, error)) {
    *error = "Cannot start the server: " + *error;
    return false;
  }
  if (options_.programFolder.empty()) options_.programFolder = ini.GetOr("NotesProgram", ProgramRunner::OwnFolder());

  // The runtime takes its arguments as writable char pointers, so both live in local buffers
  // instead of string literals.
  std::string iniArg = "=" + dir + "/notes.ini";
  char program[] = "server";
  char* argv[] = {program, &iniArg[0], nullptr};
  STATUS status = NotesInitExtended(2, argv);
  if (status != NOERROR) {
    *error = "Cannot start the Notes runtime on " + dir + " (status " + std::to_string(status) + ")";
    return false;
  }
  // Set as soon as the runtime is up, so that the destructor ends it even if one of the next steps
  // fails.
  runtimeStarted_ = true;
  if (!relay_.Open(dir, error)) return false;
  if (!socket_.Open(ConsoleSocketServer::PathIn(dir), error)) return false;
  std::vector<std::string> taskEnvironment{"NOTES_DATA_DIR=" + dir};
  // GLib before 2.76 keeps freed small objects (the MIME library's header
  // fields among them) in its own slice cache, which no trim of the heap
  // returns: the tasks allocate them from the heap instead, unless the site
  // chose otherwise.
  if (getenv("G_SLICE") == nullptr) taskEnvironment.push_back("G_SLICE=always-malloc");
  supervisor_.reset(new TaskSupervisor(options_.programFolder, dir, taskEnvironment));
  // Must come before the first Log of this run: the console then shows the lines from this start
  // on and not those of earlier runs.
  follower_.SkipExisting();

  // The mail boxes are the files setup made: mail.box, or mail1.box ...
  int mailBoxes = 0;
  // A set, because the two name lists may share a name and each file must be counted once.
  std::set<std::string> boxes;
  for (const std::string& box : DataDirectorySetup::MailBoxNames(1)) boxes.insert(box);
  for (const std::string& box : DataDirectorySetup::MailBoxNames(16)) boxes.insert(box);
  for (const std::string& box : boxes) {
    if (access((dir + "/" + box).c_str(), F_OK) == 0) ++mailBoxes;
  }
  // Published before the tasks are loaded, since they read these statistics.
  ServerStatistics::PublishStart(mailBoxes);

  Log("Server started on " + dir + " (" + ini.GetOr("ServerName", "unnamed server") + ")");
  // The router always runs; ServerTasks names it like any other task.
  std::vector<std::string> tasks = {"Router"};
  for (const std::string& task : SplitCommaList(ini.GetOr("ServerTasks", "Router"))) {
    // With ServerTasks "Update,Router,router" the list becomes Router, Update: the router is
    // already in front, and its other mentions are dropped in any letter case.
    if (ToLowerAscii(task) != "router") tasks.push_back(task);  // one router, whatever the list says
  }
  for (const std::string& task : tasks) {
    // A task that cannot be loaded is logged but does not fail the start; the loop goes on with
    // the next one.
    std::string answer = Execute("load " + task);
    if (!answer.empty()) Log(answer);
  }
  return true;
}

int ServerProcess::Run() {
  std::string error;
  // Writing to a console client that has gone away then returns an error instead of ending the
  // server.
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  // Installed before Start, so a signal that arrives while the tasks are being loaded is
  // remembered: Loop then ends at once and Shutdown still stops what was started.
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  if (!Start(&error)) {
    std::fprintf(stderr, "server: %s\n", error.c_str());
    return 1;
  }
  stdinOpen_ = options_.readStdin;
  // Started in the background of a terminal ("domsim start <dir> &"):
  // reading the terminal would stop the server, so the console socket is
  // the only console.
  signal(SIGTTIN, SIG_IGN);
  if (stdinOpen_ && isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) != getpgrp()) {
    stdinOpen_ = false;
    std::printf("Server runs in the background: give console commands with domsim console %s \"<command>\"\n",
                options_.dataDirectory.c_str());
    std::fflush(stdout);
  }
  Loop();
  Shutdown();
  return 0;
}

// Log only appends to console.log; the text reaches standard output when the follower reads it
// back here. Children are reaped first, so the line about an ended task is shown in the same pass.
// Loops that wait for a task must call this, or its exit would not be noticed.
void ServerProcess::Pump() {
  for (const ChildExit& exit : supervisor_->Reap()) {
    std::string text = DescribeExit(exit);
    if (!text.empty()) Log("Task " + text);
    for (PendingAnswer& pending : pending_) {
      // A kept tell has pid 0 and so matches no child; only a kept load is marked as ended here.
      if (pending.pid != exit.child.pid) continue;
      pending.ended = true;
      pending.endFailed = exit.signalled || exit.code != 0;
    }
    if (exit.child.name == "router") RestartRouter(exit);
  }
  std::vector<std::string> lines;
  follower_.ReadNewLines(&lines);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  if (!lines.empty()) std::fflush(stdout);
  ReceiveRelayedLines();
}

void ServerProcess::ReceiveRelayedLines() {
  // Lines console.log did not take come through the relay: shown, and part
  // of the answers of the tells waiting now.
  std::vector<std::string> relayed;
  relay_.Receive(&relayed);
  if (relayed.empty()) return;
  // Receiving empties the relay once for everybody, so each waiting client gets its own copy.
  // Lines in console.log need no such copying, as each client has its own follower.
  for (PendingAnswer& pending : pending_) pending.relayed.insert(pending.relayed.end(), relayed.begin(), relayed.end());
  for (const std::string& line : relayed) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void ServerProcess::Loop() {
  while (!quitRequested_ && !g_stopSignal) {
    pollfd fds[2];
    int count = 0;
    // The socket always takes slot 0, so slot 1, when used, is standard input. The poll timeout
    // also sets how late exits and log lines are noticed: 200 ms when idle, 10 ms while an answer
    // is pending.
    fds[count++] = {socket_.fd(), POLLIN, 0};
    if (stdinOpen_) fds[count++] = {STDIN_FILENO, POLLIN, 0};
    // A kept tell is looked at often, so its answer comes soon after the task.
    int ready = poll(fds, static_cast<nfds_t>(count), pending_.empty() ? 200 : 10);
    if (ready > 0 && (fds[0].revents & POLLIN)) Serve(socket_.Accept());
    // A closed pipe can report POLLHUP without POLLIN. The read then returns 0 and standard input
    // leaves the poll set; otherwise poll would return immediately on every pass.
    if (ready > 0 && count > 1 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buffer[1024];
      ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) {
        stdinOpen_ = false;  // no terminal: the socket stays the console
      } else {
        stdinBuffer_.append(buffer, static_cast<size_t>(got));
        size_t newline;
        // One read may bring part of a line or several lines. If "show ta" arrives first and
        // "sks\nquit\n" next, nothing runs after the first read, then "show tasks" and "quit" run
        // in turn and the buffer is empty again.
        while ((newline = stdinBuffer_.find('\n')) != std::string::npos) {
          std::string line = stdinBuffer_.substr(0, newline);
          stdinBuffer_.erase(0, newline + 1);
          std::string answer = Execute(line);
          if (!answer.empty()) {
            std::fputs(answer.c_str(), stdout);
            std::fflush(stdout);
          }
        }
      }
    }
    Pump();
    AnswerPendingTells(false);
  }
  // Clients still waiting are answered before Shutdown, with what was written so far, so they do
  // not sit through the grace period.
  AnswerPendingTells(true);
}

void ServerProcess::Serve(ConsoleConnection client) {
  if (!client.valid()) return;
  ConsoleCommand command = ConsoleCommandParser::Parse(client.command());
  // A task that sends console commands (through NSFRemoteConsole) is not
  // held until another task, or itself, is done with them.
  bool fromTask = false;
  for (const ChildProcess& child : supervisor_->Running()) fromTask = fromTask || child.pid == client.peer();
  // Only a load and a tell other than quit are kept. The remaining commands are answered at once,
  // so a client's "restart task" does not wait for the new process to show its status line.
  bool kept = (command.verb == ConsoleVerb::kTell && ToLowerAscii(command.text) != "quit") ||
              command.verb == ConsoleVerb::kLoad;
  if (!kept || fromTask) {
    ConsoleAnswer answer = Answer(client.command());
    client.Reply(answer.text, answer.failed);
    return;
  }
  PendingAnswer pending;
  std::unique_ptr<LogFollower> lines(new LogFollower(ConsoleLog::PathIn(options_.dataDirectory)));
  // The follower is positioned before the command is carried out, because the task may write its
  // first line before Load or PutTell returns.
  lines->SkipExisting();
  if (command.verb == ConsoleVerb::kLoad) {
    ConsoleAnswer answer = Load(command, &pending.pid);
    // Pid 0 means that nothing was started, so there is no task to wait for and the refusal is the
    // whole answer.
    if (pending.pid == 0) {
      client.Reply(answer.text, answer.failed);
      return;
    }
  } else {
    std::string answer = PutTell(command, &pending.queue, &pending.ticket);
    if (!answer.empty()) {
      client.Reply(answer, true);
      return;
    }
  }
  pending.client = std::move(client);
  pending.task = command.task;
  pending.lines = std::move(lines);
  pending.deadline = std::chrono::steady_clock::now() + kTellAnswerWait;
  pending_.push_back(std::move(pending));
}

void ServerProcess::AnswerPendingTells(bool all) {
  auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < pending_.size();) {
    PendingAnswer& pending = pending_[i];
    // A nonzero pid marks a kept load; a kept tell is recognised as done by its queue and ticket.
    bool done = pending.pid != 0 ? LoadDone(pending) : NotesSAMQCommandDone(pending.queue, pending.ticket) != FALSE;
    if (!done && !all && now < pending.deadline) {
      ++i;
      continue;
    }
    // What the task sent before it was done is all in by now.
    ReceiveRelayedLines();
    std::vector<std::string> lines;
    pending.lines->ReadNewLines(&lines);
    lines.insert(lines.end(), pending.relayed.begin(), pending.relayed.end());
    std::string answer;
    for (const std::string& line : lines) answer += line + "\n";
    if (!done) {
      answer += "(" + pending.task + (pending.pid != 0 ? " is still starting" : " has not finished with the command yet") +
                "; what it writes later shows on the server console)\n";
    }
    // Only a load whose task ended badly is reported as failed. Running into the deadline is not a
    // failure, since the task may still finish.
    pending.client.Reply(answer, pending.ended && pending.endFailed);
    if (pending.queue != NULLHANDLE) MQClose(pending.queue, 0);
    // The next entry moves into position i, so the index is not advanced here.
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool ServerProcess::LoadDone(const PendingAnswer& pending) const {
  // Checked first, because a short-lived task can end without its status line ever being seen in
  // the table.
  if (pending.ended) return true;
  for (const StatusLine& line : StatusTable(options_.dataDirectory).Read()) {
    if (line.pid == pending.pid) return true;
  }
  return false;
}

ConsoleAnswer ServerProcess::Answer(const std::string& line) {
  ConsoleCommand command = ConsoleCommandParser::Parse(line);
  switch (command.verb) {
    case ConsoleVerb::kEmpty:
      return {};
    case ConsoleVerb::kInvalid:
      return {command.error + "\n", true};
    case ConsoleVerb::kLoad:
      return Load(command);
    case ConsoleVerb::kTell:
      return Tell(command);
    case ConsoleVerb::kRestartTask:
      return RestartTask(command);
    case ConsoleVerb::kQuit:
      // Only requests the stop: the command still gets its answer, and Loop ends when it next
      // tests the flag.
      quitRequested_ = true;
      return {"Server shutdown requested\n"};
    case ConsoleVerb::kShowTasks:
      return {ShowTasks()};
    case ConsoleVerb::kShowStat:
      return {ShowStatistics(command.facility)};
    case ConsoleVerb::kHelp:
      return {kHelpText};
  }
  return {};
}

void ServerProcess::RestartRouter(const ChildExit& exit) {
  // The server owns its router: one that ends without being told to is
  // started again, unless it keeps ending at once.
  if (quitRequested_ || g_stopSignal || routerStopping_) return;
  auto now = std::chrono::steady_clock::now();
  // Keeps the restarts of the last 60 seconds, oldest first. With restarts at 0, 10, 20, 30 and 40
  // seconds, an exit at 50 finds five and gives up; an exit at 61 drops the first, finds four and
  // restarts.
  while (!routerRestarts_.empty() && now - routerRestarts_.front() > std::chrono::seconds(60)) {
    routerRestarts_.erase(routerRestarts_.begin());
  }
  if (routerRestarts_.size() >= 5) {
    Log("Router ended (pid " + std::to_string(exit.child.pid) +
        ") and was restarted 5 times within a minute;"
        " not restarted again (load router to start it)");
    return;
  }
  // Recorded before the attempt, so a start that fails counts toward the limit too.
  routerRestarts_.push_back(now);
  std::string error;
  if (supervisor_->Start("router", {}, &error) == 0) {
    Log(error);
  } else {
    Log("Router ended unexpectedly (pid " + std::to_string(exit.child.pid) + "); restarted");
  }
}

ConsoleAnswer ServerProcess::Load(const ConsoleCommand& command, pid_t* started) {
  // Cleared first, so that the early refusals below also leave 0, which Serve reads as not
  // started.
  if (started) *started = 0;
  if (quitRequested_) return {"Server is shutting down: " + command.task + " not loaded\n", true};
  if (command.task == "router" && !supervisor_->PidsOf("router").empty()) {
    return {"Router is already running (one router per data directory)\n", true};
  }
  // A router loaded on request is again restarted when it ends unexpectedly. This comes after the
  // check above, so a refused load does not clear the flag for a router that is still stopping.
  if (command.task == "router") routerStopping_ = false;
  std::string error;
  pid_t pid = supervisor_->Start(command.task, command.args, &error);
  if (pid == 0) {
    Log(error);
    return {error + "\n", true};
  }
  if (started) *started = pid;
  return {};
}

ConsoleAnswer ServerProcess::Tell(const ConsoleCommand& command) {
  if (ToLowerAscii(command.text) == "quit") {
    if (!QuitTask(command.task)) return {"Task " + command.task + " is not running\n", true};
    return {};
  }
  std::string error = PutTell(command, nullptr, nullptr);
  return {error, !error.empty()};
}

std::string ServerProcess::PutTell(const ConsoleCommand& command, MQHANDLE* keep, unsigned long long* ticket) {
  MQHANDLE queue = NULLHANDLE;
  if (MQOpen(ConsoleQueueName(command.task).c_str(), 0, &queue) != NOERROR) {
    return "Task " + command.task + " is not running or takes no console commands\n";
  }
  unsigned long long put = 0;
  STATUS status = NotesSAMQPutCommand(queue, command.text.data(), static_cast<WORD>(command.text.size()), &put);
  // The queue stays open only when the put succeeded and the caller asked to keep it; that caller
  // must then close it, as AnswerPendingTells does.
  if (status != NOERROR || keep == nullptr) MQClose(queue, 0);
  if (status != NOERROR)
    return "Unable to send the command to " + command.task + " (status " + std::to_string(status) + ")\n";
  if (keep != nullptr) {
    *keep = queue;
    *ticket = put;
  }
  return "";
}

bool ServerProcess::QuitTask(const std::string& task) {
  // Set before the quit message goes out, because the router's exit may be reaped by the Pump
  // further down and must not look unexpected.
  if (task == "router") routerStopping_ = true;  // ends on request: no restart
  MQHANDLE queue = NULLHANDLE;
  // A router that is still starting has no queue yet: it gets a moment to
  // open it, so that it ends through its own shutdown.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (MQOpen(ConsoleQueueName(task).c_str(), 0, &queue) == NOERROR) {
      MQPutQuitMsg(queue);
      MQClose(queue, 0);
      return true;
    }
    // Other tasks get a single attempt. The router is retried every 20 ms until its queue opens,
    // its process is gone or two seconds have passed.
    if (task != "router" || supervisor_->PidsOf(task).empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Pump();
  }
  if (supervisor_->PidsOf(task).empty()) return false;
  // Reached when the task runs but its queue could not be opened, so a signal is the remaining way
  // to ask.
  supervisor_->Signal(task, SIGTERM);
  return true;
}

bool ServerProcess::WaitForEnd(const std::string& task) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.graceSeconds);
  for (;;) {
    Pump();
    bool left = task.empty() ? !supervisor_->Empty() : !supervisor_->PidsOf(task).empty();
    if (!left) return true;
    // Tested after the processes were looked at, so even a grace period of 0 gives one check.
    // Console input is not served while this loop waits.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ConsoleAnswer ServerProcess::RestartTask(const ConsoleCommand& command) {
  if (supervisor_->PidsOf(command.task).empty()) return {"Task " + command.task + " is not running\n", true};
  QuitTask(command.task);
  if (!WaitForEnd(command.task)) {
    return {"Task " + command.task + " did not stop within " + std::to_string(options_.graceSeconds) +
                " seconds; not restarted\n",
            true};
  }
  // Cleared only after the old router has been reaped; earlier, its requested end would have
  // started a second one through RestartRouter.
  routerStopping_ = false;
  return Load(command);
}

void ServerProcess::Shutdown() {
  Log("Server shutdown: telling the tasks to quit");
  std::set<std::string> names;
  for (const ChildProcess& child : supervisor_->Running()) names.insert(child.name);
  // All tasks are asked before any waiting for their end starts, so they share one grace period
  // instead of having one each.
  for (const std::string& name : names) QuitTask(name);
  if (!WaitForEnd("")) {
    for (const ChildProcess& child : supervisor_->Running()) {
      Log("Task " + child.name + " (pid " + std::to_string(child.pid) + ") did not stop within " +
          std::to_string(options_.graceSeconds) + " seconds and was killed");
      kill(child.pid, SIGKILL);
    }
    // Has no deadline: SIGKILL cannot be caught or ignored, and the server must not end before its
    // children are reaped.
    while (!supervisor_->Empty()) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ServerStatistics::Clear();
  Log("Server shutdown complete");
  // Prints the last log lines, as Loop no longer runs to show them.
  Pump();
  socket_.Close();
  relay_.Close();
}

std::string ServerProcess::ShowTasks() {
  Pump();  // a task that ended is not shown
  std::vector<StatusLine> lines = StatusTable(options_.dataDirectory).Read();
  // A running task without a status line of its own is shown too.
  for (const ChildProcess& child : supervisor_->Running()) {
    bool shown = false;
    // Matched by pid and not by name, so two processes of the same task are both listed.
    for (const StatusLine& line : lines) shown = shown || line.pid == child.pid;
    if (!shown) lines.push_back(StatusLine{child.pid, child.name, "Running"});
  }
  return StatusTable::Format(lines);
}

std::string ServerProcess::ShowStatistics(const std::string& facility) { return ServerStatistics::Format(facility); }

}  // namespace domsim

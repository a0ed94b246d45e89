// ServerControl.cpp - lock-file tests and console commands of one partition.
#include "ServerControl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FixdeployLog.h"
#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvZRNFileOpUtil.h"
#include "WorkingFolderGuard.h"

namespace {

// Tells from lock files whether a partition's server and tasks run, and hands console commands to
// that server through a child process. The callbacks that stop, load or restart tasks test with
// ServerRuns and Runs, then call Send, which ends in RunDominoCommand. There the parent forks and
// waits, while the child takes the owner's identity in ChangeUser before it executes the server
// program. ChangeUser works through the table held here and pauses go through g_sleeper, so a
// replacement of either must be set before the command is started.
OwnerSwitchCalls& Calls() {
  static OwnerSwitchCalls calls = ServerControl::SystemCalls();
  return calls;
}

void SleepSeconds(int seconds) {
  // A negative count would become a huge wait once cast to unsigned, so zero and below return at
  // once.
  if (seconds > 0) sleep(static_cast<unsigned>(seconds));
}

void (*g_sleeper)(int) = SleepSeconds;

// The child's part of a console command: the owner's identity, then the
// server program; never returns.
[[noreturn]] void RunServerProgram(const char* notesIni, const std::string& programFolder, const char* command) {
  // The identity changes first, so everything after it, the execve included, happens with the
  // owner's rights. Failure leaves by _exit, which neither flushes stdio buffers copied from the
  // parent nor runs its exit handlers.
  if (ChangeUser(notesIni) != 0) _exit(127);
  // The installer prints nothing but its progress dots: the server
  // program's answer is not wanted.
  int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
  // The copies made by dup2 do not carry O_CLOEXEC, so descriptors 1 and 2 stay open in the server
  // program while quiet itself closes at execve.
  if (quiet >= 0) {
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
  }
  std::string program = programFolder + "/server";
  std::string iniArgument = std::string("=") + notesIni;
  // No shell is involved: a command such as "te zrnreal quit" arrives as one argument, blanks
  // included. The array must end with a null pointer, and program and iniArgument must outlive it.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(iniArgument.c_str()),
                             const_cast<char*>("-c"), const_cast<char*>(command), nullptr};
  std::vector<std::string> settings = ServerControl::ProgramEnvironment(programFolder);
  std::vector<char*> env;
  // env holds pointers into the strings of settings, so settings must not be changed between here
  // and execve.
  for (std::string& setting : settings) env.push_back(const_cast<char*>(setting.c_str()));
  env.push_back(nullptr);
  execve(program.c_str(), argv.data(), env.data());
  // Reached only when execve failed, since on success it does not return.
  _exit(127);
}

bool ServerRuns(const ZRKQParInfo& partition) { return isDominoServerRunning(partition, nullptr) != 0; }

void Send(const ZRKQParInfo& partition, const char* command) {
  RunDominoCommand(partition.notesIni.c_str(), partition.programFolder.c_str(), command);
}

bool Runs(const ZRKQParInfo& partition, const char* task) { return IsZRNRun(partition.dataFolder.c_str(), task) != 0; }

// Quits a task that keeps running: after the first quit and wait, up to 121
// more, a progress dot after each of the first 120.
void QuitUntilGone(const ZRKQParInfo& partition, const char* task, const char* quit, int waitSeconds) {
  Send(partition, quit);
  KvZRNSleep(waitSeconds);
  // Runs is asked before each repeat, so a task gone after the first wait gets one quit and no
  // dot. A task that never ends costs 122 waits: 610 seconds at 5 each, 244 at 2. The caller is
  // not told whether the task ended.
  for (int more = 0; more < 121 && Runs(partition, task); ++more) {
    Send(partition, quit);
    KvZRNSleep(waitSeconds);
    if (more < 120) {
      fputs(".", stdout);
      fflush(stdout);
    }
  }
}

}  // namespace

const OwnerSwitchCalls& ServerControl::SystemCalls() {
  // The entries are matched by position and must keep the order of the fields in OwnerSwitchCalls.
  static const OwnerSwitchCalls calls = {::stat, ::getpwuid, ::initgroups, ::setgroups, ::setgid, ::setuid};
  return calls;
}

std::vector<std::string> ServerControl::ProgramEnvironment(const std::string& programFolder) {
  // Nothing of root's environment: a library path, a preload, a locale
  // folder or a shell setting of the administrator's would be taken up by
  // a program the account's folder holds.
  std::vector<std::string> settings = {"PATH=/usr/bin:/bin", "LD_LIBRARY_PATH=" + programFolder, "LANG=C",
                                       "SHELL=/bin/sh"};
  // Looks up the real user id, which is the account's only after ChangeUser has succeeded; called
  // earlier, it would give the installer's own home and name.
  struct passwd* user = getpwuid(getuid());
  if (user != nullptr) {
    settings.push_back(std::string("HOME=") + user->pw_dir);
    settings.push_back(std::string("USER=") + user->pw_name);
    settings.push_back(std::string("LOGNAME=") + user->pw_name);
  } else {
    // A user id without an account has no name to pass on, so USER and LOGNAME stay unset.
    settings.push_back("HOME=/");
  }
  return settings;
}

// Replaces the copy held by Calls(); SystemCalls() keeps the real calls and can be passed here to
// restore them.
void ServerControl::SetOwnerSwitchCalls(const OwnerSwitchCalls& calls) { Calls() = calls; }

void ServerControl::SetSleeper(void (*sleeper)(int seconds)) { g_sleeper = sleeper ? sleeper : SleepSeconds; }

void KvZRNSleep(int seconds) { g_sleeper(seconds); }

// Groups are set first, then the group id, and the user id last, because after setuid the process
// no longer has the right to change its groups. A failure midway leaves the earlier steps in
// force, so the caller must end the process, as RunServerProgram does. The change cannot be
// undone, which is why it belongs in a forked child.
int ChangeUser(const char* notesIni) {
  const OwnerSwitchCalls& calls = Calls();
  LogDebugMessage(1, "szNotesIniFiles: %s", notesIni);
  struct stat info;
  if (calls.stat(notesIni, &info) != 0) {
    LogDebugMessage(1, "Cannot get the fstat for file '%s'.", notesIni);
    return 1;
  }
  uid_t uid = info.st_uid;
  LogDebugMessage(1, "stat: over, uid is: %d", static_cast<int>(uid));
  // A command run for a root-owned notes.ini would run with every right of
  // the installer.
  if (uid == 0) {
    LogDebugMessage(1, "Error: The file '%s' belongs to root; no command is run as root.", notesIni);
    return 1;
  }
  // The file's group serves only an owner without an account; otherwise the account's primary
  // group replaces it below.
  gid_t gid = info.st_gid;
  struct passwd* user = calls.getpwuid(uid);
  if (user != nullptr) {
    gid = user->pw_gid;
    if (calls.initgroups(user->pw_name, gid) != 0) {
      LogDebugMessage(1, "Cannot set the groups of user '%s'.", user->pw_name);
      return 1;
    }
  } else if (calls.setgroups(0, nullptr) != 0) {
    // An owner without an account keeps no group of the installer.
    LogDebugMessage(1, "Cannot drop the groups of the installer for uid %d.", static_cast<int>(uid));
    return 1;
  }
  if (calls.setgid(gid) != 0) {
    LogDebugMessage(1, "Cannot set the gid to %d", static_cast<int>(gid));
    return 1;
  }
  if (calls.setuid(uid) != 0) {
    LogDebugMessage(1, "Cannot set the uid to %d", static_cast<int>(uid));
    return 1;
  }
  LogDebugMessage(1, "setuid over: %d", static_cast<int>(uid));
  return 0;
}

void RunDominoCommand(const char* notesIni, const char* programFolder, const char* command) {
  // Brings the parent back to its folder on each return, the failed fork included.
  WorkingFolderGuard back;
  if (chdir(programFolder) != 0) LogDebugMessage(1, "Error: Cannot change to folder (%s).", programFolder);
  // This text is only logged. The child builds its own arguments and environment, so a change here
  // does not alter what is run.
  std::string line = std::string("LD_LIBRARY_PATH=") + programFolder + " " + programFolder + "/server =" + notesIni +
                     " -c \"" + command + "\"";
  LogDebugMessage(1, "Submit command '%s' to restart the ZRN", line.c_str());
  // Empties the buffer before the fork, so the child does not start with a copy of unprinted
  // progress dots.
  fflush(stdout);
  pid_t child = fork();
  if (child < 0) {
    LogDebugMessage(1, "Run domino command fork error. %d", errno);
    return;
  }
  if (child == 0) RunServerProgram(notesIni, programFolder, command);
  int status = 0;
  // A signal may interrupt the wait, which is then taken up again; any other error ends it. The
  // exit status is not examined, so callers learn nothing of a command that failed.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

int isDominoServerRunning(const ZRKQParInfo& partition, void*) {
  char lock[511];
  kv_snprintf(lock, sizeof lock, "%s/~notes.lck", partition.dataFolder.c_str());
  if (KvCommonUtil::isFileLocked(lock)) {
    LogDebugMessage(1, "The server's file lock '%s' is locked!", lock);
    return 1;
  }
  LogDebugMessage(1, "The server's file lock '%s' is not locked!", lock);
  return 0;
}

int IsZRNRun(const char* dataFolder, const char* task) {
  char folder[266];
  kv_snprintf(folder, sizeof folder, "%s/zrntemp/", dataFolder);
  size_t length = strlen(task);
  KvZRNDirList listing(folder);
  while (listing.hasNext()) {
    std::string entry = listing.getNext();
    // When the entry has no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole entry
    // is taken.
    std::string name = entry.substr(entry.rfind('/') + 1).substr(0, 255);
    // For "zrnreal" the length is 7, so "ZRNREAL{12}" matches with '{' at index 7, while
    // "zrnrealx{12}" does not. The size test comes first and keeps name[length] inside the name.
    if (name.size() <= length || strncasecmp(name.c_str(), task, length) != 0 || name[length] != '{') continue;
    std::string path = std::string(dataFolder) + "/zrntemp/" + name;
    // An unlocked file does not count as a running task, and the search goes on to further files
    // of the same task.
    if (KvCommonUtil::isFileLocked(path.c_str())) return 1;
  }
  return 0;
}

// Each running task gets a single quit and nothing waits for it to end, so tasks may still be
// running on return. The quit for zrnmon is sent without a test.
int StopAllZRN(const ZRKQParInfo& partition, void*) {
  if (!ServerRuns(partition)) return 1;
  static const char* const kTasks[] = {"zrnreal", "zrndbs", "zrnzelk", "zrnemf", "zrnsch", "zrnhg"};
  for (const char* task : kTasks) {
    if (Runs(partition, task)) Send(partition, (std::string("te ") + task + " quit").c_str());
  }
  Send(partition, "te zrnmon quit");
  return 1;
}

// Loads only what is not running, except zrnmon, whose load command is sent in any case.
int LoadAllZRN(const ZRKQParInfo& partition, void*) {
  if (!ServerRuns(partition)) return 1;
  if (!Runs(partition, "zrnemf")) Send(partition, "load zrnemf");
  if (!Runs(partition, "zrnsch")) Send(partition, "load zrnsch");
  Send(partition, "load zrnmon");
  if (!Runs(partition, "zrnreal")) Send(partition, "load zrnreal");
  if (!Runs(partition, "zrnhg")) Send(partition, "load zrnhg");
  return 1;
}

int RestartAllZRN(const ZRKQParInfo& partition, void*) {
  if (!ServerRuns(partition)) {
    LogDebugMessage(1, "Domino isnot running now.");
    return 1;
  }
  for (const char* task : {"zrnemf", "zrnsch"}) {
    if (Runs(partition, task)) {
      Send(partition, (std::string("te ") + task + " quit").c_str());
      // The pause gives the task time to end before its load command; a task that was not running
      // is loaded without delay.
      KvZRNSleep(2);
    }
    Send(partition, (std::string("load ") + task).c_str());
  }
  if (Runs(partition, "zrnreal")) QuitUntilGone(partition, "zrnreal", "te zrnreal quit", 5);
  // Sent even when zrnreal outlasted all the quits of QuitUntilGone.
  Send(partition, "load zrnreal");
  Send(partition, "te zrnmon quit");
  KvZRNSleep(2);
  Send(partition, "load zrnmon");
  Send(partition, Runs(partition, "zrnhg") ? "restart task zrnhg" : "load zrnhg");
  // Loaded again only if it was running before; a partition without zrnzelk does not get it
  // started here.
  if (Runs(partition, "zrnzelk")) {
    QuitUntilGone(partition, "zrnzelk", "te zrnzelk quit", 2);
    Send(partition, "load zrnzelk");
  }
  return 1;
}

// Adds to the caller's number without resetting it, so a walk over several partitions gives their
// sum and the caller must start at 0. With zrnreal running in two partitions and zrnupd in one,
// the result is 3. A null counter is accepted and nothing is counted.
int GetRunningZRNNum(const ZRKQParInfo& partition, void* counter) {
  int* count = static_cast<int*>(counter);
  for (const char* task : {"zrnreal", "zrndbs", "zrnupd"}) {
    if (Runs(partition, task) && count != nullptr) ++*count;
  }
  return 1;
}

// End-to-end tests of the simulated server under faults: a router or a
// deposit killed at any moment, a server killed and started again, two
// routers asked for, and what a newcomer types first (--help, bad options).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console_socket.h"
#include "e2e_support.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "notes_runtime.h"
#include "program_runner.h"

namespace domsim {
namespace {

const std::string kBin = DOMSIM_BIN_DIR;

using e2e::CountOf;
using e2e::ReadFile;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000) { return e2e::WaitUntil(done, timeoutMs); }

// The state letter of a process (R, S, T stopped, Z ...); 0 when gone.
char ProcessState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The pids of the live (not zombie) children of `parent` named `name`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    std::istringstream rest(stat.substr(close + 1));
    rest >> state >> ppid;
    if (comm == name && ppid == parent && state != 'Z') pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

bool ShowsRouter(std::string tasks) {
  for (char& c : tasks) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tasks.find("router") != std::string::npos;
}

class ServerUnderFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/domsim_faults_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    if (server_ != 0) {
      std::string answer;
      ConsoleClient::Send(dir_, "quit", &answer, &scratch_);
      e2e::AwaitServerStop(server_);
    }
    runtime_.Close();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void SetUpDirectory(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"setup", dir_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string output;
    ASSERT_EQ(0, ProgramRunner::Run(kBin + "/domsim", args, &output)) << output;
  }
  void StartServer() {
    server_ = ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "2"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    ASSERT_TRUE(WaitUntil([&] { return Console("show tasks", nullptr); })) << ReadFile(dir_ + "/server.out");
  }
  bool Console(const std::string& command, std::string* answer) {
    std::string text, error;
    bool ok = ConsoleClient::Send(dir_, command, &text, &error);
    if (answer) *answer = text;
    return ok;
  }
  std::string Log() const { return ReadFile(dir_ + "/console.log"); }
  void OpenRuntime() { ASSERT_EQ(NOERROR, runtime_.Open(dir_)); }
  // Message-ID -> how many documents of the database carry it.
  std::map<std::string, int> MessageIdsIn(const std::string& database) {
    std::map<std::string, int> counts;
    DbGuard db;
    std::vector<NOTEID> ids;
    if (db.Open(database) != NOERROR || ListDocuments(db.get(), &ids) != NOERROR) return counts;
    for (NOTEID id : ids) {
      NoteGuard note;
      if (note.Open(db.get(), id) != NOERROR) continue;
      std::string messageId = note.Text("$MessageID");
      if (!messageId.empty()) ++counts[messageId];
    }
    return counts;
  }

  std::string dir_;
  pid_t server_ = 0;
  e2e::NotesRuntime runtime_;
  std::string scratch_;
};

TEST_F(ServerUnderFaults, AKilledRouterIsRestartedAndShowTasksTellsTheTruth) {
  SetUpDirectory();
  StartServer();
  ASSERT_TRUE(WaitUntil([&] { return ChildrenNamed(server_, "router").size() == 1; }));
  std::string tasks;
  ASSERT_TRUE(Console("show tasks", &tasks));
  EXPECT_TRUE(ShowsRouter(tasks)) << tasks;
  pid_t first = ChildrenNamed(server_, "router")[0];
  kill(first, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "Router ended unexpectedly") == 1; })) << Log();
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<pid_t> now = ChildrenNamed(server_, "router");
    return now.size() == 1 && now[0] != first;
  }));
  ASSERT_TRUE(Console("show tasks", &tasks));
  EXPECT_TRUE(ShowsRouter(tasks)) << tasks;
  // Told to quit, it stays away, and show tasks says so.
  ASSERT_TRUE(Console("tell router quit", nullptr));
  ASSERT_TRUE(WaitUntil([&] { return ChildrenNamed(server_, "router").empty(); }));
  // The process is gone before the server has reaped it and taken it off
  // its list: wait for show tasks to drop it, then see that it stays away.
  EXPECT_TRUE(WaitUntil([&] { return Console("show tasks", &tasks) && !ShowsRouter(tasks); })) << tasks;
  ASSERT_TRUE(Console("show tasks", &tasks));
  EXPECT_FALSE(ShowsRouter(tasks)) << tasks;
  EXPECT_TRUE(ChildrenNamed(server_, "router").empty());
  EXPECT_EQ(1u, CountOf(Log(), "Router ended unexpectedly")) << Log();
}

TEST_F(ServerUnderFaults, OneRouterPerDataDirectory) {
  SetUpDirectory({"--tasks", "Router,router"});
  StartServer();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "Router: started") == 1; })) << Log();
  EXPECT_EQ(1u, ChildrenNamed(server_, "router").size());
  std::string answer;
  ASSERT_TRUE(Console("load router", &answer));
  EXPECT_NE(std::string::npos, answer.find("already running")) << answer;
  // A router started by hand beside the server's waits and routes nothing.
  pid_t extra = ProgramRunner::Start(kBin + "/router", {"=" + dir_ + "/notes.ini"});
  ASSERT_NE(0, extra);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "another router is running") == 1; })) << Log();
  kill(extra, SIGTERM);
  int code = -1;
  EXPECT_TRUE(ProgramRunner::WaitFor(extra, 10000, &code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(1u, CountOf(Log(), "Router: started")) << Log();
  EXPECT_EQ(1u, ChildrenNamed(server_, "router").size());
}

TEST_F(ServerUnderFaults, EveryProgramAnswersHelpAndBadOptionsAreRefused) {
  const std::vector<std::vector<std::string>> helps = {
      {"domsim", "--help"},
      {"domsim", "setup", "--help"},
      {"domsim", "start", "--help"},
      {"domsim", "console", "--help"},
      {"domsim", "deposit", "--help"},
      {"domsim", "list", "--help"},
      {"domsim", "demo", "--help"},
      {"server", "--help"},
      {"router", "--help"},
      {"smtp", "--help"},
      {"taskloader", "--help"},
      // The task programs (copies of the loader): help, never a task run.
      {"zrnreal", "--help"},
      {"zrndbs", "--help"},
      {"zrnemf", "--help"},
      {"zrnzelk", "--help"},
      {"simtask", "-h"},
  };
  for (const auto& help : helps) {
    std::vector<std::string> args(help.begin() + 1, help.end());
    std::string output;
    SCOPED_TRACE(help[0] + " " + args[0]);
    EXPECT_EQ(0, ProgramRunner::Run(kBin + "/" + help[0], args, &output));
    EXPECT_FALSE(output.empty());
    // Usage lines name what a user types, never an internal program.
    for (const char* internal : {"usage: server", "usage: smtp", "usage: router", "usage: taskloader"}) {
      EXPECT_EQ(std::string::npos, output.find(internal)) << output;
    }
    if (help[0].compare(0, 3, "zrn") == 0 || help[0] == "simtask") {
      EXPECT_NE(std::string::npos, output.find("load " + help[0])) << output;
    }
  }
  SetUpDirectory();
  std::string output;
  EXPECT_EQ(2, ProgramRunner::Run(kBin + "/domsim", {"start", dir_, "--grace", "abc"}, &output));
  EXPECT_EQ(2, ProgramRunner::Run(kBin + "/domsim", {"start", dir_, "--grace", "-1"}, &output));
  EXPECT_EQ(std::string::npos, Log().find("Server started")) << Log();
}

TEST_F(ServerUnderFaults, AServerStartedInTheBackgroundOfATerminalKeepsServing) {
  // "domsim start <dir> &" in an interactive shell: the server runs in a
  // background process group of a terminal session and a line is typed.
  SetUpDirectory();
  std::string program = kBin + "/server";
  std::string output = dir_ + "/server.out";
  int terminal = -1;
  pid_t shell = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_LE(0, shell);
  if (shell == 0) {
    pid_t server = fork();
    if (server == 0) {
      setpgid(0, 0);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(out, 1);
      dup2(out, 2);
      execl(program.c_str(), "server", dir_.c_str(), "--grace", "2", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(server, &status, 0);
    _exit(0);
  }
  server_ = shell;  // ends when the server ends
  std::string answer, error;
  ASSERT_TRUE(WaitUntil([&] { return ConsoleClient::Send(dir_, "show tasks", &answer, &error, 2000); }))
      << error << ReadFile(output);
  std::vector<pid_t> servers = ChildrenNamed(shell, "server");
  ASSERT_EQ(1u, servers.size());
  // The line typed waits in the terminal's input queue, seen from a
  // descriptor of our own on it.
  int typedLine = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_LE(0, typedLine);
  auto pending = [typedLine] {
    int bytes = -1;
    return ioctl(typedLine, FIONREAD, &bytes) == 0 ? bytes : -1;
  };
  ASSERT_EQ(5, write(terminal, "help\n", 5));
  ASSERT_TRUE(WaitUntil([&] { return pending() == 5; }));
  // Each pass of the server's loop serves one console connection and then
  // reads whatever else was ready, the terminal too if it watched it: by
  // its answer to the second command it has passed a whole loop with the
  // line there. A server that read it would have been stopped (SIGTTIN).
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(ConsoleClient::Send(dir_, "show tasks", &answer, &error, 2000)) << error;
  }
  EXPECT_NE('T', ProcessState(servers[0]));
  EXPECT_EQ(5, pending());  // never read
  close(typedLine);
  EXPECT_NE(std::string::npos, ReadFile(output).find("runs in the background")) << ReadFile(output);
  if (!ConsoleClient::Send(dir_, "quit", &answer, &error, 2000)) {
    // A stopped server: end it, so that the test leaves nothing behind.
    std::vector<pid_t> stopped = ChildrenNamed(shell, "server");
    for (pid_t pid : stopped) kill(pid, SIGKILL);
  }
  int code = 0;
  EXPECT_TRUE(ProgramRunner::WaitFor(shell, 20000, &code));
  server_ = 0;
  close(terminal);
}

TEST_F(ServerUnderFaults, KilledRoutersDepositsAndServerLoseNothingAndDeliverOnce) {
  SetUpDirectory({"--mailboxes", "2"});
  StartServer();
  const int kMails = 300;
  std::string inbox = dir_ + "/in";
  ASSERT_EQ(0, mkdir(inbox.c_str(), 0755));
  std::vector<std::string> files;
  std::string body(1024, 'b');
  for (int i = 0; i < kMails; ++i) {
    std::string path = inbox + "/" + std::to_string(i) + ".eml";
    std::ofstream(path) << "From: pat@outside.test\nTo: alice@example.test, bob@example.test\nSubject: mail " << i
                        << "\nMessage-ID: <k" << i << "@outside.test>\n\n"
                        << body << "\n";
    files.push_back(path);
  }
  std::mt19937 random(12345);
  // Deposits in groups of 30; every other group's deposit is killed at a
  // random moment, and so is the router now and then.
  std::set<std::string> acknowledged;
  int routerKills = 0;
  for (int group = 0; group * 30 < kMails; ++group) {
    std::vector<std::string> args = {dir_};
    for (int i = group * 30; i < (group + 1) * 30 && i < kMails; ++i) args.push_back(files[i]);
    std::string out = dir_ + "/smtp" + std::to_string(group) + ".out";
    pid_t smtp = ProgramRunner::Start(kBin + "/smtp", args, out);
    ASSERT_NE(0, smtp);
    int code = 0;
    if (group % 2 == 1) {
      usleep(static_cast<useconds_t>(random() % 40000));
      kill(smtp, SIGKILL);
    }
    ASSERT_TRUE(ProgramRunner::WaitFor(smtp, 30000, &code));
    if (group % 3 == 2 && routerKills < 4) {
      std::vector<pid_t> routers = ChildrenNamed(server_, "router");
      if (!routers.empty()) {
        usleep(static_cast<useconds_t>(random() % 20000));
        kill(routers[0], SIGKILL);
        ++routerKills;
      }
    }
    std::istringstream lines(ReadFile(out));
    std::string line;
    while (std::getline(lines, line)) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      acknowledged.insert(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
  }
  // The server is killed too; the next one takes over the data directory.
  kill(server_, SIGKILL);
  int code = 0;
  ASSERT_TRUE(ProgramRunner::WaitFor(server_, 10000, &code));
  server_ = 0;
  StartServer();

  OpenRuntime();
  std::vector<std::string> boxes = {"mail1.box", "mail2.box"};
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const std::string& box : boxes) {
          if (!MessageIdsIn(box).empty()) return false;
        }
        return true;
      },
      30000))
      << Log();
  std::map<std::string, int> alice = MessageIdsIn("mail/aable.nsf");
  std::map<std::string, int> bob = MessageIdsIn("mail/bbaker.nsf");
  EXPECT_LE(acknowledged.size(), static_cast<size_t>(kMails));
  EXPECT_GE(alice.size(), acknowledged.size());
  for (const std::string& messageId : acknowledged) {
    EXPECT_EQ(1, alice[messageId]) << messageId << " acknowledged";
    EXPECT_EQ(1, bob[messageId]) << messageId << " acknowledged";
  }
  std::string log = Log();
  for (const auto& entry : alice) {
    EXPECT_EQ(1, entry.second) << entry.first;
    EXPECT_EQ(1, bob[entry.first]) << entry.first;
    EXPECT_EQ(1u, CountOf(log, "Router: Message " + entry.first + " delivered to ")) << entry.first;
  }
  EXPECT_EQ(alice.size(), bob.size());
  EXPECT_EQ(std::string::npos, log.find(" is dead in ")) << log;
}

}  // namespace
}  // namespace domsim

// End-to-end tests of the console's answers and their status: `domsim
// console` prints what the server answered (for a load, the lines written
// while the task started) and exits 3 when the server says the command
// failed; a client that does not ask for the status, and NSFRemoteConsole
// inside a task, get the plain answer as before.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "console_socket.h"
#include "console_wire.h"
#include "e2e_support.h"
#include "program_runner.h"

namespace domsim {
namespace {

const std::string kBin = DOMSIM_BIN_DIR;

using e2e::CountOf;
using e2e::ReadFile;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 8000) { return e2e::WaitUntil(done, timeoutMs); }

// A set-up data directory with a running server, stopped and removed at
// the end.
class ConsoleStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/domsim_console_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    std::string output;
    ASSERT_EQ(0, ProgramRunner::Run(kBin + "/domsim", {"setup", dir_, "--hooks", "libsimhook.so"}, &output));
    server_ = ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "2"}, dir_ + "/server.out");
    ASSERT_NE(0, server_);
    ASSERT_TRUE(WaitUntil([&] {
      std::string text, error;
      return ConsoleClient::Send(dir_, "show tasks", &text, &error);
    })) << ReadFile(dir_ + "/server.out");
  }

  void TearDown() override {
    if (server_ != 0) {
      std::string text, error;
      ConsoleClient::Send(dir_, "quit", &text, &error);
      e2e::AwaitServerStop(server_);
    }
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Runs `domsim console <dir> <command>`; its exit code, its output in *output.
  int DomsimConsole(const std::string& command, std::string* output) {
    return ProgramRunner::Run(kBin + "/domsim", {"console", dir_, command}, output);
  }
  std::string Log() const { return ReadFile(dir_ + "/console.log"); }
  bool WaitForLog(const std::string& part) {
    return WaitUntil([&] { return CountOf(Log(), part) >= 1; });
  }

  std::string dir_;
  pid_t server_ = 0;
};

struct ConsoleCase {
  const char* command;
  int exitCode;        // domsim console's exit code
  const char* answer;  // a part of what it prints
};

TEST_F(ConsoleStatus, DomsimConsolePrintsTheAnswerAndExitsWithTheCommandsStatus) {
  const ConsoleCase cases[] = {
      {"load simtask", 0, "simtask: started"},  // the lines written while the task started
      {"tell simtask hello", 0, "simtask: got 'hello'"},
      {"show tasks", 0, "simtask"},
      {"help", 0, "load"},
      {"frobnicate", 3, "Unknown command: 'frobnicate'"},
      {"load nosuchtask", 3, "nosuchtask"},                               // no such program
      {"load simtask -failstart", 3, "simtask: cannot start (asked to fail)"},  // starts and ends at once
      {"load ../bin/server", 3, ""},                                      // not a task name
      {"tell nosuchtask hello", 3, "Task nosuchtask is not running"},
      {"tell nosuchtask quit", 3, "Task nosuchtask is not running"},
      {"restart task nosuchtask", 3, "Task nosuchtask is not running"},
  };
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.command);
    std::string output;
    EXPECT_EQ(c.exitCode, DomsimConsole(c.command, &output)) << output;
    EXPECT_NE(std::string::npos, output.find(c.answer)) << output;
    EXPECT_EQ(std::string::npos, output.find(console_wire::kStatusRequest)) << output;  // no status line shown
  }
}

TEST_F(ConsoleStatus, AFailedStartIsSaidWithTheTasksEnd) {
  std::string output;
  EXPECT_EQ(3, DomsimConsole("load simtask -failstart", &output)) << output;
  // The server's report of the task's end is part of the answer.
  EXPECT_NE(std::string::npos, output.find("simtask")) << output;
  EXPECT_GE(CountOf(output, "\n"), 2u) << output;
  // A task that started and ended cleanly is not a failure.
  EXPECT_EQ(0, DomsimConsole("load simtask", &output)) << output;
  EXPECT_EQ(0, DomsimConsole("tell simtask quit", &output)) << output;
  ASSERT_TRUE(WaitForLog("simtask: quit")) << Log();
}

TEST_F(ConsoleStatus, AClientThatDoesNotAskGetsThePlainAnswer) {
  for (const char* command : {"frobnicate", "tell nosuchtask hello", "help"}) {
    SCOPED_TRACE(command);
    std::string plain, asked;
    console_wire::CommandStatus status = console_wire::CommandStatus::kUnknown;
    ASSERT_EQ(console_wire::Outcome::kAnswered, console_wire::Exchange(dir_, command, 10000, 1 << 20, &plain));
    ASSERT_EQ(console_wire::Outcome::kAnswered,
              console_wire::Exchange(dir_, command, 10000, 1 << 20, &asked, &status));
    EXPECT_EQ(std::string::npos, plain.find(console_wire::kStatusRequest)) << plain;
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(plain, asked);  // the status line is taken off
    EXPECT_EQ(std::string(command) == "help" ? console_wire::CommandStatus::kDone
                                                   : console_wire::CommandStatus::kFailed,
              status);
  }
}

TEST_F(ConsoleStatus, RemoteConsoleCallersGetTheAnswerTextAsBefore) {
  std::string output;
  ASSERT_EQ(0, DomsimConsole("load simtask", &output)) << output;
  // A failing command through NSFRemoteConsole: the call succeeds and the
  // text is the console's answer, with no status line in it.
  ASSERT_EQ(0, DomsimConsole("tell simtask CONSOLE frobnicate", &output)) << output;
  ASSERT_TRUE(WaitForLog("simtask: console status 0 answered 'Unknown command: 'frobnicate'")) << Log();
  ASSERT_EQ(0, DomsimConsole("tell simtask CONSOLE tell nosuchtask hello", &output)) << output;
  ASSERT_TRUE(WaitForLog("simtask: console status 0 answered 'Task nosuchtask is not running")) << Log();
  EXPECT_EQ(std::string::npos, Log().find(console_wire::kStatusRequest)) << Log();
}

}  // namespace
}  // namespace domsim

// zrnsch's console as a real process of the simulated server: a second
// scheduler loaded while the first still runs finds the first one's console
// queue ("exists"). A queue goes with the process that made it, so once the
// first has ended - stopped by a signal or killed - the second must make
// the queue again: "tell zrnsch" reaches it, RESTART restarts it, and after
// the restart it still takes commands.
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "update_server_fixture.h"

namespace {

struct FirstEnds {
  const char* how;
  int signal;
};
void PrintTo(const FirstEnds& ends, std::ostream* out) { *out << ends.how; }

class SchedulerConsoleE2E : public UpdateServerTest, public ::testing::WithParamInterface<FirstEnds> {
 protected:
  SchedulerConsoleE2E() : UpdateServerTest("zrnsch_console_e2e", "zrnsch") {}
  // A tell that reached a task's console queue (the server answers the
  // others with "... is not running or takes no console commands").
  bool Told(const std::string& text) {
    return Console("tell zrnsch " + text).find("takes no console commands") == std::string::npos;
  }
  // Debug-log lines of one process that hold text.
  size_t DebugLines(pid_t pid, const std::string& text) const {
    std::string log = DebugLog("zrnsch");
    const std::string mark = "[pid=" + std::to_string(pid) + "]";
    size_t count = 0;
    for (size_t start = 0; start < log.size();) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      if (line.find(mark) != std::string::npos && line.find(text) != std::string::npos) ++count;
      start = end + 1;
    }
    return count;
  }
};

TEST_P(SchedulerConsoleE2E, ASchedulerLoadedBesideAnotherTakesCommandsOnceTheOtherHasEnded) {
  StartServer();
  ASSERT_TRUE(e2e::WaitUntil([&] { return QueueExists("MQ$ZRNSCH") && TaskProcesses("zrnsch").size() == 1; }, 30000))
      << Logs();
  const pid_t first = TaskProcesses("zrnsch")[0];
  Console("load zrnsch -debug 3");
  pid_t second = 0;
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        for (pid_t pid : TaskProcesses("zrnsch")) second = pid != first ? pid : second;
        return second != 0;
      },
      20000))
      << Logs();
  // Past its console set-up: the second is in its cycles.
  ASSERT_TRUE(e2e::WaitUntil([&] { return DebugLines(second, "No scheduled tasks now.") > 0; }, 30000))
      << DebugLog("zrnsch");

  ASSERT_EQ(0, kill(first, GetParam().signal));
  ASSERT_TRUE(e2e::WaitUntil([&] { return AllGone({first}); }, 20000)) << Logs();
  ASSERT_EQ(std::vector<pid_t>{second}, TaskProcesses("zrnsch"));

  // The first one's queue went with it; the second makes its own.
  EXPECT_TRUE(e2e::WaitUntil([&] { return Told("RESTART"); }, 30000)) << Logs() << DebugLog("zrnsch");
  EXPECT_TRUE(e2e::WaitUntil([&] { return CountInLog("ZRN scheduler task is restarting.") == 1; }, 20000)) << Logs();
  EXPECT_TRUE(e2e::WaitUntil([&] { return Told("hello"); }, 30000)) << Logs();
  EXPECT_TRUE(e2e::WaitUntil([&] { return DebugLines(second, "Unknown console command.") == 1; }, 20000))
      << DebugLog("zrnsch");
  EXPECT_EQ(std::vector<pid_t>{second}, TaskProcesses("zrnsch")) << "restarted in its own process";
}

INSTANTIATE_TEST_SUITE_P(FirstEndsBy, SchedulerConsoleE2E,
                         ::testing::Values(FirstEnds{"Stopped", SIGTERM}, FirstEnds{"Killed", SIGKILL}),
                         [](const ::testing::TestParamInfo<FirstEnds>& info) { return std::string(info.param.how); });

}  // namespace

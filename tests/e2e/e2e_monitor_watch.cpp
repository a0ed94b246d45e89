// The monitor as an installation runs it: "domsim setup --product" puts
// zrnmon in ServerTasks before the product's tasks, and zrnmon keeps every
// product task of ServerTasks running, zrnzelk included: killed, or loaded
// while the killed instance is still dying (that instance refuses to
// start), the task is loaded again, said on the console and counted while
// it is down. The test time scale runs the monitor's minute in 3 seconds.
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "update_server_fixture.h"

namespace {

class MonitorWatchE2E : public UpdateServerTest {
 protected:
  MonitorWatchE2E() : UpdateServerTest("zrnmon_watch_e2e", "zrnzelk") {}
  void SetUp() override {
    UpdateServerTest::SetUp();
    Set("zrn/zrconf.nsf", "PrescheduledConfiguration", {e2e::TextItem("ActiveRule", {"N"})});
    setenv("NOTES_SA_TIME_SCALE", "20", 1);
  }
  std::vector<pid_t> Kill(const std::string& task) {
    std::vector<pid_t> pids = TaskProcesses(task);
    for (pid_t pid : pids) kill(pid, SIGKILL);
    return pids;
  }
  // Runs again in a process other than the killed ones.
  bool RunsAgain(const std::string& task, const std::vector<pid_t>& killed) {
    return e2e::WaitUntil(
        [&] {
          std::vector<pid_t> now = TaskProcesses(task);
          for (pid_t pid : now) {
            if (std::find(killed.begin(), killed.end(), pid) != killed.end()) return false;
          }
          return !now.empty() && AllGone(killed);
        },
        60000);
  }
};

TEST_F(MonitorWatchE2E, TheProductSetUpRunsTheMonitorAndAKilledSandboxTaskIsLoadedAgain) {
  std::string ini = e2e::ReadFile(dir_ + "/notes.ini");
  ASSERT_NE(ini.find("ServerTasks=Router,zrnzelk,zrnmon,zrnemf,zrnreal"), std::string::npos) << ini;
  StartServer();
  ASSERT_TRUE(e2e::WaitUntil([&] { return !TaskProcesses("zrnmon").empty() && !TaskProcesses("zrnzelk").empty(); },
                             30000))
      << Logs();

  // Killed: the monitor loads it again.
  std::vector<pid_t> killed = Kill("zrnzelk");
  ASSERT_FALSE(killed.empty());
  ASSERT_TRUE(RunsAgain("zrnzelk", killed)) << Logs();
  EXPECT_GE(CountInLog("ZRN: the task zrnzelk is not running; loading it again"), 1u) << Logs();

  // Killed and loaded at once, while it is still dying: whether that
  // instance starts or refuses, zrnzelk ends up running, loaded again by
  // the monitor when it refused.
  killed = Kill("zrnzelk");
  ASSERT_FALSE(killed.empty());
  Console("load zrnzelk");
  ASSERT_TRUE(RunsAgain("zrnzelk", killed)) << Logs();
  std::vector<pid_t> first = TaskProcesses("zrnzelk");
  // An instance that refuses ends: then the monitor's next load follows.
  if (e2e::WaitUntil([&] { return AllGone(first); }, 6000)) { EXPECT_TRUE(RunsAgain("zrnzelk", first)) << Logs(); }
}

}  // namespace

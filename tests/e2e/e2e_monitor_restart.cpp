// zrnmon as a real process of the simulated server, on the test time
// scale (its 60 s check and 90 s silence rule run twenty times faster):
// a watched task killed with SIGKILL is found through its unlocked pid file,
// loaded again with "lo <task>" and reported to the administrators by mail;
// mail that arrived while the scan task was away is held and scanned once
// it is back, none lost.
#include <signal.h>
#include <unistd.h>

#include <utility>

#include "update_server_fixture.h"

namespace {

class MonitorE2E : public UpdateServerTest {
 protected:
  MonitorE2E() : UpdateServerTest("zrnmon_e2e", "zrnmon,zrnsch") {}
  void SetUp() override {
    UpdateServerTest::SetUp();
    // No scheduled scan may come due on the fast clock.
    Set("zrn/zrconf.nsf", "PrescheduledConfiguration", {e2e::TextItem("ActiveRule", {"N"})});
    setenv("NOTES_SA_TIME_SCALE", "20", 1);
  }
  // Kills every process of the task; the pids killed.
  std::vector<pid_t> Kill(const std::string& task) {
    std::vector<pid_t> pids = TaskProcesses(task);
    for (pid_t pid : pids) kill(pid, SIGKILL);
    return pids;
  }
  // Waits until the task runs again in a process other than the killed ones.
  bool Restarted(const std::string& task, const std::vector<pid_t>& killed) {
    return e2e::WaitUntil(
        [&] {
          if (!AllGone(killed)) return false;
          std::vector<pid_t> now = TaskProcesses(task);
          return !now.empty();
        },
        60000);
  }
  // Waits until the monitor lists every running process of the task (its
  // STATUS display): a task killed before its first heartbeat reached the
  // monitor is not one it watches.
  bool Watched(const std::string& task, const std::string& display) {
    return e2e::WaitUntil(
        [&] {
          std::vector<pid_t> pids = TaskProcesses(task);
          if (pids.empty()) return false;
          Console("tell zrnmon status");
          usleep(200000);
          for (pid_t pid : pids) {
            if (Log().find(display + " (" + std::to_string(pid) + ")") == std::string::npos) return false;
          }
          return true;
        },
        30000);
  }
  int AdminMails(const std::string& task) {
    std::string subject = "Task " + task + " stopped on Sim01/SimOrg";
    domsim::ProductOutcomeReader reader(dir_);
    return reader.CopiesIn("mail/sadmin.nsf", "", subject) + reader.CopiesIn("mail.box", "", subject);
  }
};

TEST_F(MonitorE2E, AKilledTaskIsLoadedAgainAndItsHeldMailIsScannedOnceItIsBack) {
  StartServer();
  ASSERT_TRUE(e2e::WaitUntil([] { return QueueExists("KV_MON_QUEUE") && QueueExists("MQ$ZRNSCH"); }, 20000)) << Logs();
  ASSERT_TRUE(Watched("zrnreal", "ZRNreal")) << Logs();
  std::vector<pid_t> killed = Kill("zrnreal");
  ASSERT_EQ(killed.size(), 1u);
  ASSERT_TRUE(e2e::WaitUntil([&] { return AllGone(killed) && !QueueExists("MQ$ZRNREAL"); }, 10000));
  std::string infected = Deposit("while-away-eicar", "EICAR while zrnreal is away",
                                 {{"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}});
  std::string clean = Deposit("while-away-clean", "Clean mail while zrnreal is away", {});
  ASSERT_TRUE(Restarted("zrnreal", killed)) << Logs();
  EXPECT_TRUE(Quarantined(infected));
  EXPECT_FALSE(Quarantined(clean));
  EXPECT_TRUE(e2e::WaitUntil([&] { return AdminMails("ZRNreal") == 1; }, 30000)) << Logs();

  const std::pair<const char*, const char*> tasks[] = {{"zrnemf", "ZRNemf"}, {"zrnsch", "ZRNsch"}};
  for (const auto& task : tasks) {
    SCOPED_TRACE(task.first);
    ASSERT_TRUE(Watched(task.first, task.second)) << Logs();
    killed = Kill(task.first);
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_TRUE(Restarted(task.first, killed)) << Logs();
  }
  EXPECT_TRUE(e2e::WaitUntil([&] { return AdminMails("ZRNemf") == 1 && AdminMails("ZRNsch") == 1; }, 30000)) << Logs();
  // Mail goes on through the restarted event filter and scan task.
  EXPECT_TRUE(Quarantined(Deposit("after-restarts", "EICAR after the restarts",
                                  {{"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}})));
}

}  // namespace

// The product on the mail road when processes fail: held mail whose event
// was lost is found and scanned without a restart of zrnreal; a quit just
// after the server starts stops zrnreal in time; mail released unscanned
// (ZrStopMail 0 while a scan task is away) is counted and named; and the
// kill test, where zrnreal, zrnemf, the deposit and the router die at
// random moments while mail keeps coming.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo_samples.h"
#include "KvMailHold.h"
#include "e2e_support.h"
#include "mail_road_fixture.h"
#include "notes/stats.h"

namespace {

// The test time scale of the processes these tests start: zrnreal's
// periodic steps (and its held-mail sweep) come that many times sooner.
const int kTimeScale = 10;
// The bound on the wait of held mail whose event was lost, in test seconds.
const int kLostEventBoundSeconds = 60;
// The line of a sweep that hands held mail over to the scan.
const char* const kSweepHandOver = "had no scan on its way; handed to the scan";

class MailRoadFaultsE2E : public MailRoadE2E {
 protected:
  void TearDown() override {
    MailRoadE2E::TearDown();
    unsetenv("NOTES_SA_TIME_SCALE");
    unsetenv("NOTES_SA_TIME_ANCHOR");
  }
  // Every process started from now on runs on one scaled clock.
  static void UseTestTimeScale(int scale) {
    setenv("NOTES_SA_TIME_SCALE", std::to_string(scale).c_str(), 1);
    setenv("NOTES_SA_TIME_ANCHOR", std::to_string(time(nullptr)).c_str(), 1);
  }
  // The console log alone (Logs() adds the server's output, which shows
  // the same lines again).
  std::string ConsoleLog() const { return e2e::ReadFile(dir_ + "/console.log"); }
  static std::string MessageIdOf(const std::string& id) { return "<" + id + "@outside.test>"; }
  // A clean and an infected mail to alice, named after `tag`; their ids.
  std::vector<std::string> WritePair(const std::string& tag, std::vector<std::string>* files) {
    const std::vector<domsim::DemoAttachment> eicar = {
        {"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}};
    files->push_back(Write(tag + "-clean.eml", domsim::DemoSamples::Compose(tag + "-clean", "alice@example.test",
                                                                           tag + ": clean", "Hello.", {})));
    files->push_back(Write(tag + "-eicar.eml", domsim::DemoSamples::Compose(tag + "-eicar", "alice@example.test",
                                                                           tag + ": EICAR", "Attached.", eicar)));
    return {tag + "-clean", tag + "-eicar"};
  }
  // Kills every process of the task and waits until the server reaped it
  // (until then its queues count as alive).
  void KillTask(const std::string& task, int signal = SIGKILL) {
    std::vector<pid_t> pids = TaskProcesses(task);
    ASSERT_FALSE(pids.empty()) << task;
    for (pid_t pid : pids) kill(pid, signal);
    if (signal == SIGKILL) {
      ASSERT_TRUE(e2e::WaitUntil([&] { return AllReaped(pids); }, 10000)) << task;
    }
  }
  // Mails of mail.box that a database scan handed back to zrnreal after
  // they were in scan when a zrnreal ended, and that are not decided yet.
  int MailsHandedOverForRescan() const {
    return CountInMailBox([](domsim::NoteGuard& note) { return !note.Text("ZRN_Skip_Mail_Rescan").empty(); });
  }
  void LoadAndAwait(const std::string& task) {
    ASSERT_TRUE(Console("load " + task));
    ASSERT_TRUE(e2e::WaitUntil([&] { return task == "zrnreal" ? ScanTaskTakesMail() : EventFilterTakesEvents(); },
                               20000))
        << task;
  }
  // Clean mails delivered to alice once as they came, infected ones
  // quarantined once and never delivered as they came.
  void ExpectHandledOnce(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      SCOPED_TRACE(id);
      std::string messageId = MessageIdOf(id);
      Copies alice = CopiesOf("mail/aable.nsf", messageId);
      if (id.find("eicar") != std::string::npos) {
        EXPECT_EQ(CopiesIn("zrn/zrquar.nsf", messageId), 1);
        EXPECT_EQ(alice.plain, 0);
        EXPECT_LE(alice.stamped, 1);
      } else {
        EXPECT_EQ(alice.plain, 1);
        EXPECT_EQ(CopiesIn("zrn/zrquar.nsf", messageId), 0);
      }
    }
  }
  bool AllSettled(const std::vector<std::string>& ids) const {
    for (const std::string& id : ids) {
      if (!Outcome(MessageIdOf(id), "").Settled()) return false;
    }
    return true;
  }
  // Held still, or already taken by the sweep: on a loaded machine the
  // two sweeps that hand a mail over may both run before the look (a mail
  // scanned any other way fails this). The sweep writes its console line
  // after the hand-over, so a mail may be scanned and delivered before the
  // line is there: a mail no longer held waits for the line.
  bool AllHeldOrSwept(const std::vector<std::string>& ids, size_t sweptBefore) const {
    if (AllHeld(ids)) return true;
    return e2e::WaitUntil([&] { return e2e::CountOf(ConsoleLog(), kSweepHandOver) > sweptBefore; }, 10000);
  }
  bool AllHeld(const std::vector<std::string>& ids) const {
    domsim::MailTracker tracker(dir_);
    for (const std::string& id : ids) {
      domsim::MailLocation where = tracker.Locate(MessageIdOf(id));
      if (!where.inMailBox || !where.mailFiles.empty()) return false;
    }
    return true;
  }
};

// The three ways a held mail loses its event: the event filter is away
// while ZrStopMail keeps mail held; it dies with events in its queue; the
// deposit dies between its commit and the hook's forward. Each time the
// mail is scanned within a minute (test time) by the zrnreal that ran all
// along.
TEST_F(MailRoadFaultsE2E, HeldMailWhoseEventWasLostIsScannedWithinAMinuteWithoutAScanTaskRestart) {
  enum class Loss { kFilterAway, kFilterDiedWithEvents, kDepositDiedAfterCommit };
  struct Case {
    const char* tag;
    Loss loss;
  };
  const Case cases[] = {
      {"filter-away", Loss::kFilterAway},
      {"filter-died", Loss::kFilterDiedWithEvents},
      {"deposit-died", Loss::kDepositDiedAfterCommit},
  };
  SetLocalSetting("ZRStopmail", {"Y"});
  QuarantineEveryVirus();
  UseTestTimeScale(kTimeScale);
  StartServer();
  std::vector<pid_t> scanTask = TaskProcesses("zrnreal");
  ASSERT_EQ(scanTask.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::vector<std::string> files;
    std::vector<std::string> ids = WritePair(c.tag, &files);
    const size_t swept = e2e::CountOf(ConsoleLog(), kSweepHandOver);
    switch (c.loss) {
      case Loss::kFilterAway:
        ASSERT_NO_FATAL_FAILURE(KillTask("zrnemf"));
        Deposit(files);
        ASSERT_TRUE(AllHeldOrSwept(ids, swept));
        ASSERT_NO_FATAL_FAILURE(LoadAndAwait("zrnemf"));
        break;
      case Loss::kFilterDiedWithEvents:
        ASSERT_NO_FATAL_FAILURE(KillTask("zrnemf", SIGSTOP));
        Deposit(files);  // the hook queues the events for the stopped filter
        ASSERT_NO_FATAL_FAILURE(KillTask("zrnemf"));
        ASSERT_TRUE(AllHeldOrSwept(ids, swept));
        ASSERT_NO_FATAL_FAILURE(LoadAndAwait("zrnemf"));
        break;
      case Loss::kDepositDiedAfterCommit: {
        setenv("NOTES_SA_FAIL", "NSFTransactionCommitEvents:0:1:1", 1);
        std::vector<std::string> args = {dir_};
        args.insert(args.end(), files.begin(), files.end());
        std::string output;
        int code = domsim::ProgramRunner::Run(kBin + "/smtp", args, &output);
        unsetenv("NOTES_SA_FAIL");
        ASSERT_EQ(code, -1) << "the deposit was to die after its commit: " << output;
        ASSERT_TRUE(AllHeldOrSwept(ids, swept));
        break;
      }
    }
    time_t lost = time(nullptr);
    ASSERT_TRUE(e2e::WaitUntil([&] { return AllSettled(ids); }, (kLostEventBoundSeconds * 1000) / kTimeScale + 3000))
        << Logs();
    RecordProperty(std::string(c.tag) + "_seconds", static_cast<int>(time(nullptr) - lost));
    ExpectHandledOnce(ids);
  }
  EXPECT_EQ(TaskProcesses("zrnreal"), scanTask) << "zrnreal was never restarted";
  EXPECT_EQ(e2e::CountOf(ConsoleLog(), "Scanning mail"), 1u)
      << "only zrnreal's start hands mail over";
}

// A quit given while zrnreal is still starting: zrnreal stops by itself
// within the server's grace period, however its start-up hand-over of the
// held mail fares with a server that no longer answers.
TEST_F(MailRoadFaultsE2E, AQuitRightAfterTheServerStartsStopsTheScanTaskInTime) {
  StartRuntime();
  server_ = domsim::ProgramRunner::Start(kBin + "/server", {dir_, "--no-stdin", "--grace", "5"}, dir_ + "/server.out");
  ASSERT_NE(0, server_);
  // zrnreal has opened its console queue: its start-up goes on from there.
  ASSERT_TRUE(e2e::WaitUntil(
      [] {
        KvEventQueue q;
        return q.Open("MQ$ZRNREAL") == NOERROR;
      },
      20000))
      << Logs();
  ASSERT_TRUE(Console("quit"));
  e2e::AwaitServerStop(server_);
  server_ = 0;
  std::string log = ConsoleLog();
  EXPECT_NE(log.find("Server shutdown complete"), std::string::npos) << log;
  EXPECT_EQ(log.find("was killed"), std::string::npos) << log;
  EXPECT_NE(log.find("ZRN real-time scan task stopped."), std::string::npos) << log;
}

// With the shipped ZrStopMail 0, mail stored while a scan task is away goes
// on unscanned (the site's choice); each such mail is counted in the
// statistic Mail.ReleasedUnscanned and named on the console.
TEST_F(MailRoadFaultsE2E, MailReleasedUnscannedWhileAScanTaskIsAwayIsCountedAndNamed) {
  enum class Step { kKillFilter, kKillScanTask, kLoadFilter };
  struct Case {
    const char* tag;
    Step step;  // what changes before the deposit
  };
  // In this order: the event filter away (the hook lets the mail through),
  // then zrnreal away too, then the event filter back while zrnreal is
  // still away (the event filter releases the held mail itself).
  const Case cases[] = {
      {"no-filter", Step::kKillFilter},
      {"nothing", Step::kKillScanTask},
      {"no-scan", Step::kLoadFilter},
  };
  StartServer();
  double expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    switch (c.step) {
      case Step::kKillFilter:
        ASSERT_NO_FATAL_FAILURE(KillTask("zrnemf"));
        break;
      case Step::kKillScanTask:
        ASSERT_NO_FATAL_FAILURE(KillTask("zrnreal"));
        break;
      case Step::kLoadFilter:
        ASSERT_NO_FATAL_FAILURE(LoadAndAwait("zrnemf"));
        break;
    }
    std::vector<std::string> files;
    std::vector<std::string> ids = WritePair(c.tag, &files);
    Deposit(files);
    expected += 2;
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
          for (const std::string& id : ids) {
            if (CopiesOf("mail/aable.nsf", MessageIdOf(id)).plain != 1) return false;
          }
          return true;
        },
        30000))
        << Logs();
    EXPECT_TRUE(e2e::WaitUntil([&] { return Statistic(KV_UNSCANNED_RELEASE_STAT) == expected; }, 10000))
        << Statistic(KV_UNSCANNED_RELEASE_STAT);
    for (const std::string& id : ids) {
      EXPECT_EQ(e2e::CountOf(ConsoleLog(), "ZRN: mail " + MessageIdOf(id) + " in mail.box released without a scan"),
                1u)
          << ConsoleLog();
    }
  }
}

// zrnreal, zrnemf, the deposit and the router die by SIGKILL at random
// moments while mail keeps coming; the site holds mail while the product
// is away, and a killed task is loaded again (the server restarts its
// router itself). Every acknowledged mail is delivered or quarantined
// exactly once, any other stored mail at most once, none is released
// unscanned, and none stays held although zrnreal is not restarted after
// the last mail. ZRN_E2E_KILL_MAILS sets the number of mails.
TEST_F(MailRoadFaultsE2E, KilledTasksDepositsAndRoutersLoseNoMailDeliverNoneTwiceAndReleaseNoneUnscanned) {
  const char* count = getenv("ZRN_E2E_KILL_MAILS");
  const int total = count != nullptr && atoi(count) > 0 ? atoi(count) : 2000;
  const int batch = 50;
  SetLocalSetting("ZRStopmail", {"Y"});
  QuarantineEveryVirus();
  UseTestTimeScale(4);
  StartServer();
  std::mt19937 random(20261217);
  const std::vector<domsim::DemoAttachment> eicar = {
      {"eicar.com", "application/octet-stream", domsim::DemoSamples::Eicar()}};
  std::map<std::string, int> kills;
  std::set<std::string> acknowledged;
  // A kill, and the load again; the next kill comes only once the loaded
  // task has taken up its queue again (a task killed over and over before
  // it could scan anything would be a crash loop, not a random kill).
  // A zrnreal start hands the mails that were in scan when the last one
  // ended over to a database scan, which counts the ending against each of
  // them; a mail that ends the scan three times stays held for the
  // administrator. So the next kill of zrnreal waits until the hand-over has
  // run and its mails are scanned again: otherwise kills in quick
  // succession would hit the same handed-over mails and make a crash loop
  // of them, which is not what this test is after.
  auto killAndLoad = [&](const char* task) {
    const bool isScanTask = strcmp(task, "zrnreal") == 0;
    const size_t handOversBefore = e2e::CountOf(ConsoleLog(), "ZRN database scan finished.");
    std::vector<pid_t> killed = TaskProcesses(task);
    for (pid_t pid : killed) kill(pid, SIGKILL);
    kills[task] += static_cast<int>(killed.size());
    EXPECT_TRUE(e2e::WaitUntil([&] { return AllReaped(killed); }, 10000)) << task;
    EXPECT_TRUE(Console(std::string("load ") + task));
    EXPECT_TRUE(e2e::WaitUntil([&] { return isScanTask ? ScanTaskTakesMail() : EventFilterTakesEvents(); }, 20000))
        << task;
    if (isScanTask) {
      EXPECT_TRUE(e2e::WaitUntil(
          [&] {
            return e2e::CountOf(ConsoleLog(), "ZRN database scan finished.") > handOversBefore &&
                   MailsHandedOverForRescan() == 0;
          },
          60000))
          << Logs();
    }
  };
  // The server restarts a killed router, up to five times a minute: the
  // router is killed at most every 15 s.
  time_t lastRouterKill = 0;
  auto killRouter = [&] {
    std::vector<pid_t> routers = TaskProcesses("router");
    if (routers.empty() || time(nullptr) - lastRouterKill < 15) return;
    for (pid_t pid : routers) kill(pid, SIGKILL);
    kills["router"] += static_cast<int>(routers.size());
    lastRouterKill = time(nullptr);
    EXPECT_TRUE(e2e::WaitUntil(
        [&] {
          std::vector<pid_t> now = TaskProcesses("router");
          return now.size() == 1 && now[0] != routers[0];
        },
        10000));
  };
  for (int first = 0; first < total; first += batch) {
    std::vector<std::string> files;
    for (int i = first; i < first + batch && i < total; ++i) {
      bool bad = i % 5 == 0;
      std::string id = "kill-" + std::to_string(i);
      // Every other clean mail goes to two recipients; an infected one to one.
      std::string to = !bad && i % 2 == 0 ? "alice@example.test, bob@example.test" : "alice@example.test";
      files.push_back(Write(id + ".eml",
                            domsim::DemoSamples::Compose(id, to, "Kill test " + std::to_string(i),
                                                         "Mail " + std::to_string(i),
                                                         bad ? eicar : std::vector<domsim::DemoAttachment>{})));
    }
    std::vector<std::string> args = {dir_};
    args.insert(args.end(), files.begin(), files.end());
    std::string out = dir_ + "/smtp" + std::to_string(first) + ".out";
    pid_t smtp = domsim::ProgramRunner::Start(kBin + "/smtp", args, out);
    ASSERT_NE(0, smtp);
    unsigned roll = random() % 12;
    if (roll < 2) {
      usleep(static_cast<useconds_t>(random() % 300) * 1000);  // while the deposit stores and forwards
      kill(smtp, SIGKILL);
      ++kills["smtp"];
    }
    int code = 0;
    ASSERT_TRUE(domsim::ProgramRunner::WaitFor(smtp, 60000, &code));
    std::istringstream lines(e2e::ReadFile(out));
    std::string line;
    while (std::getline(lines, line)) {
      size_t tab = line.find('\t');
      if (tab != std::string::npos) acknowledged.insert(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    // zrnreal is not restarted in the last batches: its start would hand
    // the held mail over and hide a mail that waits for nothing.
    const bool lastBatches = first + 4 * batch >= total;
    if (roll >= 2 && roll < 6) {
      usleep(static_cast<useconds_t>(random() % 400) * 1000);  // while the batch is on the road
      killAndLoad(roll % 2 && !lastBatches ? "zrnreal" : "zrnemf");
    } else if (roll == 6 || roll == 7) {
      usleep(static_cast<useconds_t>(random() % 400) * 1000);
      killRouter();
    }
  }
  killAndLoad("zrnemf");  // and with it the events of the last mails
  for (const auto& k : kills) RecordProperty("kills_" + k.first, k.second);
  ASSERT_GT(kills["zrnreal"] + kills["zrnemf"], 1);
  ASSERT_GT(kills["smtp"], 0);

  // No restart of zrnreal from here on: what is still held must find its
  // way to the scan by itself.
  std::vector<pid_t> scanTask = TaskProcesses("zrnreal");
  domsim::ProductOutcomeReader reader(dir_);
  time_t lastMail = time(nullptr);
  // The scan works through its backlog first (about a tenth of a second a
  // mail on a small machine, the product's notifications included).
  const int settleLimitMs = std::max(240000, total * 100);
  ASSERT_TRUE(e2e::WaitUntil([&] { return reader.PendingInMailBoxes() == 0; }, settleLimitMs)) << Logs();
  RecordProperty("settle_seconds", static_cast<int>(time(nullptr) - lastMail));
  EXPECT_EQ(TaskProcesses("zrnreal"), scanTask);
  RecordProperty("acknowledged", static_cast<int>(acknowledged.size()));

  std::map<std::string, Copies> alice = CopiesByMessageId("mail/aable.nsf");
  std::map<std::string, Copies> bob = CopiesByMessageId("mail/bbaker.nsf");
  std::map<std::string, int> quarantined = reader.CountByItem("zrn/zrquar.nsf", "$MessageID");
  auto countOf = [](std::map<std::string, int>& counts, const std::string& id) {
    auto found = counts.find(id);
    return found == counts.end() ? 0 : found->second;
  };
  auto copiesOf = [](std::map<std::string, Copies>& counts, const std::string& id) {
    auto found = counts.find(id);
    return found == counts.end() ? Copies() : found->second;
  };
  int lost = 0, twice = 0, unscanned = 0, shown = 0, unacknowledgedStored = 0;
  for (int i = 0; i < total; ++i) {
    const std::string id = MessageIdOf("kill-" + std::to_string(i));
    const bool infected = i % 5 == 0;
    const bool bobToo = !infected && i % 2 == 0;
    const bool mustArrive = acknowledged.count(id) > 0;
    int inQuarantine = countOf(quarantined, id);
    Copies toAlice = copiesOf(alice, id);
    Copies toBob = copiesOf(bob, id);
    int before = lost + twice + unscanned;
    if (infected) {
      // Quarantined once, never delivered as it came; what the virus action
      // leaves of it goes on at most once.
      unscanned += toAlice.plain > 0;
      lost += mustArrive && inQuarantine == 0;
      twice += (inQuarantine > 1) + (toAlice.stamped > 1) + (toBob.plain + toBob.stamped > 0);
      unacknowledgedStored += !mustArrive && inQuarantine > 0;
    } else {
      lost += mustArrive ? (toAlice.plain == 0) + (bobToo && toBob.plain == 0) : 0;
      twice += (toAlice.plain > 1) + (toBob.plain > 1) + (!bobToo && toBob.plain > 0);
      unscanned += inQuarantine + toAlice.stamped + toBob.stamped;  // a clean mail has nothing to act on
      unacknowledgedStored += !mustArrive && toAlice.plain > 0;
    }
    if (lost + twice + unscanned != before && ++shown <= 5) {
      ADD_FAILURE() << id << (mustArrive ? " (acknowledged)" : "") << ": alice " << toAlice.plain << "+"
                    << toAlice.stamped << ", bob " << toBob.plain << "+" << toBob.stamped << ", quarantined "
                    << inQuarantine << "; " << reader.Read(id, "Kill test " + std::to_string(i)).Summary();
    }
  }
  RecordProperty("stored_unacknowledged", unacknowledgedStored);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(unscanned, 0);
  EXPECT_EQ(Statistic(KV_UNSCANNED_RELEASE_STAT), 0);
}

}  // namespace

// The held-mail sweep of zrnreal under overload: one scan thread, a backlog
// far larger than it scans between two sweeps, an event filter that falls
// behind (its events wait in its queue for several sweeps) and one that is
// killed with events in its queue. The sweep hands over the mails whose
// event was lost, each once, and none whose event or record was only
// waiting; every mail is delivered exactly once.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "KvHeldMailSweep.h"
#include "KvMailHold.h"
#include "demo_samples.h"
#include "e2e_support.h"
#include "mail_road_fixture.h"
#include "notes/nsfitem.h"
#include "notes/stats.h"

namespace {

// zrnreal's sweep comes every half second of real time: the backlog below
// waits through many sweeps.
const int kTimeScale = 40;

class HeldMailSweepE2E : public MailRoadE2E {
 protected:
  void TearDown() override {
    MailRoadE2E::TearDown();
    unsetenv("NOTES_SA_TIME_SCALE");
    unsetenv("NOTES_SA_TIME_ANCHOR");
  }
  static void UseTestTimeScale(int scale) {
    setenv("NOTES_SA_TIME_SCALE", std::to_string(scale).c_str(), 1);
    setenv("NOTES_SA_TIME_ANCHOR", std::to_string(time(nullptr)).c_str(), 1);
  }
  void OneScanThread() {
    ChangeConfigDocuments("LocalSettings", [](domsim::NoteGuard& note) {
      NUMBER one = 1;
      ASSERT_EQ(NOERROR, NSFItemSetNumber(note.get(), "ThreadsMailScan", &one));
    });
  }
  static std::string MessageIdOf(const std::string& id) { return "<" + id + "@outside.test>"; }
  // count clean mails to alice named <tag>-<i>; their ids are added to ids.
  std::vector<std::string> WriteMails(const std::string& tag, int count, std::vector<std::string>* ids) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
      std::string id = tag + "-" + std::to_string(i);
      files.push_back(Write(
          id + ".eml",
          domsim::DemoSamples::Compose(id, "alice@example.test", tag + " " + std::to_string(i), "Mail " + id, {})));
      ids->push_back(id);
    }
    return files;
  }
  void Signal(const std::string& task, int signal) {
    std::vector<pid_t> pids = TaskProcesses(task);
    ASSERT_EQ(pids.size(), 1u) << task;
    kill(pids[0], signal);
    if (signal == SIGKILL) { ASSERT_TRUE(e2e::WaitUntil([&] { return AllReaped(pids); }, 10000)) << task; }
  }
  // The mails the sweep handed over, as its console lines count them.
  int HandedOverBySweep() const {
    const std::string tail = " held mails of mail.box had no scan on its way";
    std::string log = e2e::ReadFile(dir_ + "/console.log");
    int handed = 0;
    for (size_t at = log.find(tail); at != std::string::npos; at = log.find(tail, at + 1)) {
      size_t start = log.rfind("ZRN: ", at);
      if (start != std::string::npos) handed += atoi(log.c_str() + start + 5);
    }
    return handed;
  }
  // The mails not waiting in mail.box undelivered, and where they are.
  std::string NotHeld(const std::vector<std::string>& ids) const {
    domsim::MailTracker tracker(dir_);
    std::string found;
    for (const std::string& id : ids) {
      domsim::MailLocation where = tracker.Locate(MessageIdOf(id));
      if (!where.inMailBox || !where.mailFiles.empty())
        found += id + (where.inMailBox ? " in mail.box" : "") + " delivered " + std::to_string(where.mailFiles.size()) +
                 "; ";
    }
    return found;
  }
  bool AllDelivered(const std::vector<std::string>& ids) const {
    std::map<std::string, Copies> alice = CopiesByMessageId("mail/aable.nsf");
    for (const std::string& id : ids) {
      if (alice[MessageIdOf(id)].plain == 0) return false;
    }
    return true;
  }
};

TEST_F(HeldMailSweepE2E, UnderOverloadOnlyMailWhoseEventWasLostIsHandedOverAndEachMailIsDeliveredOnce) {
  SetLocalSetting("ZRStopmail", {"Y"});
  OneScanThread();
  UseTestTimeScale(kTimeScale);
  StartServer();
  // zrnreal's start hands every held mail over once (through a database
  // scan of mail.box); the test begins when that is over.
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return e2e::ReadFile(dir_ + "/console.log").find("ZRN database scan finished.") != std::string::npos; },
      60000))
      << Logs();
  std::vector<std::string> all;

  // A backlog on KV_MAIL_QUEUE: mails come far faster than one thread
  // scans them, so most wait there for many sweeps.
  std::vector<std::string> backlog;
  Deposit(WriteMails("backlog", 600, &backlog));
  all.insert(all.end(), backlog.begin(), backlog.end());
  int pending = domsim::ProductOutcomeReader(dir_).PendingInMailBoxes();
  RecordProperty("backlog_after_deposit", pending);
  ASSERT_GE(pending, 300) << "the deposit did not outrun the scan";

  // The event filter falls behind: its events wait in KV_EMFILTER_QUEUE
  // for three sweeps and more; their mails are on their way all the same.
  std::vector<std::string> behind;
  ASSERT_NO_FATAL_FAILURE(Signal("zrnemf", SIGSTOP));
  Deposit(WriteMails("behind", 40, &behind));
  all.insert(all.end(), behind.begin(), behind.end());
  const double sweeps = Statistic(KV_HELD_MAIL_SWEEPS_STAT);
  bool waited = e2e::WaitUntil(
      [&] { return Statistic(KV_HELD_MAIL_SWEEPS_STAT) >= sweeps + 3 || HandedOverBySweep() > 0; }, 60000);
  EXPECT_TRUE(waited) << Logs();
  EXPECT_EQ(HandedOverBySweep(), 0) << "mail whose event waited for the event filter was handed over";
  EXPECT_EQ(NotHeld(behind), "");
  ASSERT_NO_FATAL_FAILURE(Signal("zrnemf", SIGCONT));
  // The event filter routes those events on before the next stop: an event
  // it still held when it is stopped and killed would be lost too, and its
  // mail rightly the sweep's.
  ASSERT_TRUE(e2e::WaitUntil([&] { return AllDelivered(behind); }, 400000)) << Logs();

  // The event filter dies with events in its queue: those are lost, and
  // their mails are the sweep's to hand over.
  std::vector<std::string> lost;
  ASSERT_NO_FATAL_FAILURE(Signal("zrnemf", SIGSTOP));
  Deposit(WriteMails("lost", 10, &lost));
  all.insert(all.end(), lost.begin(), lost.end());
  ASSERT_NO_FATAL_FAILURE(Signal("zrnemf", SIGKILL));
  ASSERT_TRUE(Console("load zrnemf"));
  ASSERT_TRUE(e2e::WaitUntil([] { return EventFilterTakesEvents(); }, 20000));

  std::vector<std::string> after;
  Deposit(WriteMails("after", 200, &after));
  all.insert(all.end(), after.begin(), after.end());

  time_t start = time(nullptr);
  // The router takes a mail out of the mail box just after its copies are
  // stored: wait for both.
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return AllDelivered(all) && domsim::ProductOutcomeReader(dir_).PendingInMailBoxes() == 0; }, 400000))
      << Logs();
  RecordProperty("drain_seconds", static_cast<int>(time(nullptr) - start));
  std::map<std::string, Copies> alice = CopiesByMessageId("mail/aable.nsf");
  int twice = 0;
  for (const std::string& id : all) twice += alice[MessageIdOf(id)].plain != 1 || alice[MessageIdOf(id)].stamped != 0;
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(HandedOverBySweep(), static_cast<int>(lost.size())) << e2e::ReadFile(dir_ + "/console.log");
  EXPECT_EQ(Statistic(KV_HELD_MAIL_HANDED_OVER_STAT), lost.size());
  EXPECT_EQ(Statistic(KV_UNSCANNED_RELEASE_STAT), 0);
}

}  // namespace

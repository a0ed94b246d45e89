// The scheduler's schedule: which rows the schedule rules of the effective
// policy give, which jobs are due in a minute, and how a job is started
// (an update waits while the update task runs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KvI18NMessage.h"
#include "KvPolicy.h"
#include "KvScheduler.h"
#include "KvZRNInit.h"
#include "console_recorder.h"
#include "document_items.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/runtime.h"
#include "notes_handles.h"
#include "task_test_directory.h"

namespace {

// Checks the scheduler at three levels: the due rule on hand-made rows, the table read from a test
// server's configuration, and the console commands that start jobs. The due and clock tests need
// no server. The SchedulerTest cases open a task directory first, change rule documents through
// SetRule and read them back through LoadTable, which goes through the same policy calls as the
// task. The two DocIDs are those of the shipped scan and update rules, used both as expected
// values and to restore the scan rule between cases.
const char kScanRule[] = "4825784E000F2A614825784E00A10004";
const char kUpdateRule[] = "4825784E000F2A614825784E00A10005";

// The DocID stays empty, which is enough here because the due tests count jobs and never start
// them.
ScheduleEntry Row(uint8_t weekdays, std::vector<Period> periods, uint16_t interval, int16_t kind = KV_JOB_UPDATE) {
  ScheduleEntry row;
  row.weekdays = weekdays;
  row.periods = periods;
  row.interval = interval;
  row.job.kind = kind;
  return row;
}

// How many jobs a table makes due at one minute of one weekday.
size_t DueAt(const std::vector<ScheduleEntry>& table, int hour, int minute, int weekday) {
  // A new scheduler for each call, because jobs pile up in the queue and would spoil the next
  // count.
  KvScheduler scheduler;
  scheduler.Table = table;
  scheduler.ComputeScheduleFor(hour * 60 + minute, weekday);
  return scheduler.Jobs.size();
}

TEST(SchedulerDueTest, PeriodsAndIntervalsMakeJobsDue) {
  // Bit 0 is Sunday, so Monday is bit 1, while the weekday column below counts from 1: Monday is 2
  // there.
  const uint8_t monday = 1 << 1, everyDay = 0x7F;
  // Periods are in minutes: the 22-02 window is 1320 to 120. At 22:30 the distance is 30, not a
  // multiple of 60; 03:00 is minute 180, past the upper end and before the lower one. In the last
  // case 08:00 (480) meets the single time and also lies 60 minutes into the window from 420, so
  // one row gives two jobs.
  struct Case {
    const char* why;
    ScheduleEntry row;
    int hour, minute, weekday;
    size_t due;
  } cases[] = {
      {"Monday 00:00 on Monday", Row(monday, {{0, 0}}, 0, KV_JOB_DBSCAN), 0, 0, 2, 1},
      {"Monday 00:00 on Sunday", Row(monday, {{0, 0}}, 0, KV_JOB_DBSCAN), 0, 0, 1, 0},
      {"a scan at 01:00", Row(everyDay, {{60, 60}}, 0, KV_JOB_DBSCAN), 1, 0, 4, 1},
      {"a scan at 01:00, one minute later", Row(everyDay, {{60, 60}}, 0, KV_JOB_DBSCAN), 1, 1, 4, 0},
      {"window 22-02 hourly at 22:00", Row(everyDay, {{1320, 120}}, 60), 22, 0, 3, 1},
      {"window 22-02 hourly at 23:00", Row(everyDay, {{1320, 120}}, 60), 23, 0, 3, 1},
      {"window 22-02 hourly at 00:00", Row(everyDay, {{1320, 120}}, 60), 0, 0, 3, 1},
      {"window 22-02 hourly at 02:00", Row(everyDay, {{1320, 120}}, 60), 2, 0, 3, 1},
      {"window 22-02 hourly at 22:30", Row(everyDay, {{1320, 120}}, 60), 22, 30, 3, 0},
      {"window 22-02 hourly at 03:00", Row(everyDay, {{1320, 120}}, 60), 3, 0, 3, 0},
      {"window 22-02 on a day without its bit", Row(monday, {{1320, 120}}, 60), 0, 0, 3, 0},
      {"window 08-18 without interval at 08:00", Row(everyDay, {{480, 1080}}, 0), 8, 0, 5, 1},
      {"window 08-18 without interval at 09:00", Row(everyDay, {{480, 1080}}, 0), 9, 0, 5, 0},
      {"no weekdays", Row(0, {{480, 480}}, 0), 8, 0, 5, 0},
      {"two periods due at once", Row(everyDay, {{480, 480}, {420, 540}}, 60), 8, 0, 5, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(DueAt({c.row}, c.hour, c.minute, c.weekday), c.due) << c.why;
}

class SchedulerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running without a server directory.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(directory_.Open(std::string(DOMSIM_BIN_DIR) + "/domsim", "zrnsch", &error)) << error;
    dir_ = directory_.dir();
  }
  void TearDown() override { directory_.Close(HasFailure()); }
  // Sets the items first and then removes the named ones, in a single change to the documents of
  // that form.
  void SetRule(const char* form, const std::vector<std::pair<std::string, std::vector<std::string>>>& items,
               const std::vector<const char*>& removed = {}) {
    std::vector<e2e::DocumentItem> changes;
    for (const auto& item : items) changes.push_back(e2e::TextItem(item.first, item.second));
    for (const char* name : removed) changes.push_back(e2e::RemovedItem(name));
    STATUS status = NOERROR;
    // At least one document must have changed; otherwise a wrong form name would leave the shipped
    // rule in place and a case could pass without testing anything.
    EXPECT_GT(e2e::SetDocumentItems("zrn/zrconf.nsf", form, changes, &status), 0);
    EXPECT_EQ(NOERROR, status);
  }
  // Each call uses a new policy, so it sees the changes that SetRule has just made. The load mask
  // has to be set before Refresh.
  std::vector<ScheduleEntry> LoadTable() {
    KvPolicy policy;
    policy.m_loadMask = KV_LOAD_SCHEDULED_DBSCAN | KV_LOAD_SCHEDULED_UPDATE;
    EXPECT_EQ(0, policy.Refresh(nullptr));
    KvRegKey* effective = nullptr;
    EXPECT_EQ(0, policy.QueryEffectivePolicy(&effective));
    KvScheduler scheduler;
    scheduler.LoadTable(effective, nullptr);
    policy.ReleaseKey(effective);
    // Returned as a copy: the rows hold their own minutes and DocIDs, so they stay valid after the
    // key is released.
    return scheduler.Table;
  }

  e2e::TaskTestDirectory directory_;
  std::string dir_;
};

TEST_F(SchedulerTest, TheShippedRulesGiveAWeeklyScanAndAnHourlyUpdate) {
  std::vector<ScheduleEntry> table = LoadTable();
  // The size is asserted because the lines below index the table. Scan rows come first, as
  // LoadTable reads that kind before the updates.
  ASSERT_EQ(table.size(), 2u);
  const ScheduleEntry& scan = table[0];
  EXPECT_EQ(scan.job.kind, KV_JOB_DBSCAN);
  EXPECT_STREQ(scan.job.docid, kScanRule);
  EXPECT_EQ(scan.weekdays, 1u) << "Sundays";
  ASSERT_EQ(scan.periods.size(), 1u);
  EXPECT_EQ(scan.periods[0].lower, 120);  // 02:00, the pair's first time only
  EXPECT_EQ(scan.periods[0].upper, 120);
  EXPECT_EQ(scan.interval, 0);
  const ScheduleEntry& update = table[1];
  EXPECT_EQ(update.job.kind, KV_JOB_UPDATE);
  EXPECT_STREQ(update.job.docid, kUpdateRule);
  EXPECT_EQ(update.weekdays, 0x7Fu);
  ASSERT_EQ(update.periods.size(), 1u);
  EXPECT_EQ(update.periods[0].lower, 0);
  // 0 to 1439 is an ordinary window within one day; with a step of 60 it is due at each full hour,
  // 24 times a day.
  EXPECT_EQ(update.periods[0].upper, 1439);
  EXPECT_EQ(update.interval, 60);
}

TEST_F(SchedulerTest, RulesThatAreOffIncompleteForOtherServersOrWithoutAValidDocIdAreLeftOut) {
  // Each case changes only the scan rule, and loaded says whether its row should still appear. The
  // case without a server list expects the row: a limit whose list cannot be read does not exclude
  // this server.
  struct Case {
    const char* why;
    std::vector<std::pair<std::string, std::vector<std::string>>> items;
    std::vector<const char*> removed;
    bool loaded;
  } cases[] = {
      {"switched off", {{"ActiveRule", {"N"}}}, {}, false},
      {"for another server", {{"ApplyOn", {"1"}}, {"Server", {"CN=Sim02/O=SimOrg"}}}, {}, false},
      {"for this server's group", {{"ApplyOn", {"1"}}, {"Server", {"LocalDomainServers; CN=Sim01/O=SimOrg"}}}, {}, true},
      {"limited without a server list", {{"ApplyOn", {"1"}}}, {"Server"}, true},
      {"a DocID that would carry words into the console command", {{"DocID", {"x -manual names.nsf"}}}, {}, false},
      {"without times", {}, {"Schedule"}, false},  // last: the reset below keeps the times
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetRule("PrescheduledConfiguration", c.items, c.removed);
    std::vector<ScheduleEntry> table = LoadTable();
    // Scans are counted apart from the rest, so a case fails both when the scan is wrongly kept or
    // dropped and when the update rule is lost with it.
    size_t scans = 0;
    for (const ScheduleEntry& row : table) scans += row.job.kind == KV_JOB_DBSCAN;
    EXPECT_EQ(scans, c.loaded ? 1u : 0u);
    EXPECT_EQ(table.size() - scans, 1u) << "the update rule stays";
    // Back to the shipped rule for the next case.
    SetRule("PrescheduledConfiguration",
            {{"ActiveRule", {"Y"}}, {"ApplyOn", {"0"}}, {"Server", {""}}, {"DocID", {kScanRule}}});
  }
}

// The order matters: the update is first started while no update task runs, and the lock that
// imitates a running one is taken only afterwards.
TEST_F(SchedulerTest, JobsAreStartedByConsoleCommandAndAnUpdateWaitsForTheRunningOne) {
  e2e::ConsoleRecorder console(dir_);
  ASSERT_TRUE(console.open());
  KvScheduler scheduler;
  Job scan, update, other;
  scan.kind = KV_JOB_DBSCAN;
  strcpy(scan.docid, kScanRule);
  update.kind = KV_JOB_UPDATE;
  strcpy(update.docid, kUpdateRule);
  // Neither a scan nor an update: it must return 1, so that a caller drops it, and must leave no
  // command on the console.
  other.kind = 7;
  EXPECT_EQ(1, scheduler.ExecuteOneJob(scan));
  EXPECT_EQ(1, scheduler.ExecuteOneJob(update));
  EXPECT_EQ(1, scheduler.ExecuteOneJob(other));
  // Exactly two commands in call order, which also shows that the unknown kind sent nothing.
  EXPECT_EQ(console.Texts(), (std::vector<std::string>{std::string("load ZRNdbs -schedule ") + kScanRule,
                                                       std::string("load ZRNupd -schedule ") + kUpdateRule}));
  // An update task runs (its pid file is locked by a living process).
  e2e::LockHolder running;
  ASSERT_TRUE(running.Hold(dir_ + "/zrntemp/zrnupd{4242}.pid"));
  EXPECT_EQ(0, scheduler.ExecuteOneJob(update)) << "to be tried again";
  // Still the two earlier commands: the waiting update returned before it reached the console.
  EXPECT_EQ(console.Texts().size(), 2u);
}

TEST(SchedulerClockTest, TheNextBoundaryIsAWholeMinuteAhead) {
  KvScheduler scheduler;
  time_t left = scheduler.MinuteSync();
  // The range has no 0, because a call exactly on a boundary aims at the next one, 60 seconds
  // away.
  EXPECT_GE(left, 1);
  EXPECT_LE(left, 60);
  EXPECT_EQ(scheduler.TargetTime % 60, 0);
}

}  // namespace

// The journal a zrndbs instance leaves for the next one: a running
// instance's journal is never touched; a killed instance's raised quota is
// put back (unless an administrator changed it since) and its in-scan marks
// are taken off the queue (an equal mark of a live scan stays); a cut record
// is ignored; a quota that cannot be put back now waits for the next start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <vector>

#include "KvDbScanJournal.h"
#include "KvDbScanWorker.h"
#include "dbscan_fixture.h"

namespace {

using dbscan_test::DbScanTest;
using dbscan_test::Payload;

class DbScanJournalTest : public DbScanTest {
 protected:
  void SetUp() override {
    DbScanTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = dir_ + "/zrntemp";
    MakeDatabase("over.nsf", 4, [](int) { return Payload::kClean; });
    ASSERT_EQ(NOERROR, NSFDbQuotaGet("over.nsf", &before_));
    ASSERT_EQ(NOERROR, MQOpen("KV_SCANNED_OID_QUEUE", 0, &queue_));
  }
  void TearDown() override {
    if (queue_ != NULLHANDLE) MQClose(queue_, 0);
    DbScanTest::TearDown();
  }

  // A child process that keeps a journal filled by fill; with hold it waits
  // until it is killed, else it ends without cleaning up (as a kill would).
  pid_t Child(const std::function<void(KvDbScanJournal&)>& fill, bool hold) {
    int ready[2];
    EXPECT_EQ(0, pipe(ready));
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      KvDbScanJournal* journal = new KvDbScanJournal();  // never destroyed: no clean-up
      if (journal->Open(folder_) != 0) _exit(2);
      fill(*journal);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(3);
      if (hold) pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    return pid;
  }
  void Reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  // The raise the scan makes, done by the child, with its journal record.
  std::function<void(KvDbScanJournal&)> Raise() {
    return [this](KvDbScanJournal& journal) {
      DWORD raised = before_.SizeLimit + KV_DBS_QUOTA_RAISE_KB;
      journal.RecordQuotaRaise("over.nsf", before_, raised);
      DBQUOTAINFO quota = {before_.WarningThreshold, raised, DBQUOTA_KEEP, DBQUOTA_KEEP};
      NSFDbQuotaSetExt("over.nsf", &quota);
    };
  }
  DWORD Limit() {
    DBQUOTAINFO quota;
    NSFDbQuotaGet("over.nsf", &quota);
    return quota.SizeLimit;
  }
  size_t Marks(const std::string& mark) {
    struct Count {
      const std::string* mark;
      size_t n;
    } count = {&mark, 0};
    MQScan(
        queue_, nullptr, 0, 0,
        [](const unsigned char* message, WORD length, WORD, void* context) -> STATUS {
          Count* c = static_cast<Count*>(context);
          if (length == c->mark->size() && memcmp(message, c->mark->data(), length) == 0) ++c->n;
          return NOERROR;
        },
        &count, nullptr);
    return count.n;
  }
  bool JournalExists(pid_t pid) { return access((folder_ + "/" + KvDbScanJournal::FileName(pid)).c_str(), F_OK) == 0; }

  std::string folder_;
  DBQUOTAINFO before_ = {0, 0, 0, 0};
  MQHANDLE queue_ = NULLHANDLE;
};

TEST_F(DbScanJournalTest, ARunningInstanceIsLeftAndAKilledOnesQuotaAndMarksGoBack) {
  // Give the database a limit below its size, as the scan finds it.
  DBQUOTAINFO over = {before_.CurrentDbSize / 4, before_.CurrentDbSize / 2, DBQUOTA_KEEP, DBQUOTA_KEEP};
  ASSERT_EQ(NOERROR, NSFDbQuotaSetExt("over.nsf", &over));
  ASSERT_EQ(NOERROR, NSFDbQuotaGet("over.nsf", &before_));
  const std::string mark1 = DbScanMark(0x104, "over.nsf");
  const std::string mark2 = DbScanMark(0x108, "over.nsf");
  // The same note is also in a live scan of another task.
  ASSERT_EQ(NOERROR, MQPut(queue_, 1, mark1.data(), static_cast<WORD>(mark1.size()), 0));
  auto fill = Raise();
  pid_t child = Child(
      [&](KvDbScanJournal& journal) {
        fill(journal);
        MQHANDLE own = NULLHANDLE;
        MQOpen("KV_SCANNED_OID_QUEUE", 0, &own);
        for (const std::string* mark : {&mark1, &mark2}) {
          int slot = mark == &mark1 ? 0 : 5;
          journal.RecordMark(slot, mark->data(), mark->size());
          MQPut(own, 1, mark->data(), static_cast<WORD>(mark->size()), 0);
        }
      },
      true);
  ASSERT_EQ(before_.SizeLimit + KV_DBS_QUOTA_RAISE_KB, Limit());
  KvDbScanJournal::Recovery live = KvDbScanJournal::Recover(folder_);
  EXPECT_EQ(0, live.journals) << "the journal of a running instance is locked";
  EXPECT_EQ(before_.SizeLimit + KV_DBS_QUOTA_RAISE_KB, Limit());

  kill(child, SIGKILL);
  Reap(child);
  KvDbScanJournal::Recovery recovered = KvDbScanJournal::Recover(folder_);
  EXPECT_EQ(1, recovered.journals);
  EXPECT_EQ(1, recovered.quotasRestored);
  EXPECT_EQ(2, recovered.marksRemoved);
  EXPECT_EQ(before_.SizeLimit, Limit());
  DBQUOTAINFO after;
  NSFDbQuotaGet("over.nsf", &after);
  EXPECT_EQ(before_.WarningThreshold, after.WarningThreshold);
  EXPECT_EQ(1u, Marks(mark1)) << "the live scan's equal mark stays";
  EXPECT_EQ(0u, Marks(mark2));
  EXPECT_FALSE(JournalExists(child));
  EXPECT_EQ(0, KvDbScanJournal::Recover(folder_).journals) << "recovered once";
}

TEST_F(DbScanJournalTest, ALimitChangedSinceACutRecordAndAQuotaThatCannotGoBackYet) {
  // An administrator set another limit after the raise: it stays.
  pid_t child = Child(Raise(), false);
  Reap(child);
  DBQUOTAINFO admin = {DBQUOTA_KEEP, 777777, DBQUOTA_KEEP, DBQUOTA_KEEP};
  ASSERT_EQ(NOERROR, NSFDbQuotaSetExt("over.nsf", &admin));
  KvDbScanJournal::Recovery recovered = KvDbScanJournal::Recover(folder_);
  EXPECT_EQ(1, recovered.quotasLeft);
  EXPECT_EQ(0, recovered.quotasRestored);
  EXPECT_EQ(777777u, Limit());
  EXPECT_FALSE(JournalExists(child));

  // A record cut by the kill (its checksum fails) is nothing.
  child = Child(Raise(), false);
  Reap(child);
  std::string path = folder_ + "/" + KvDbScanJournal::FileName(child);
  std::string bytes = ReadFile(path);
  ASSERT_GT(bytes.size(), 80u);
  bytes[80] ^= 0x5A;  // inside the quota record
  WriteFile("zrntemp/" + KvDbScanJournal::FileName(child), bytes);
  recovered = KvDbScanJournal::Recover(folder_);
  EXPECT_EQ(1, recovered.journals);
  EXPECT_EQ(0, recovered.quotasRestored + recovered.quotasLeft);
  EXPECT_EQ(before_.SizeLimit + KV_DBS_QUOTA_RAISE_KB, Limit());
  DBQUOTAINFO back = {before_.WarningThreshold, before_.SizeLimit, DBQUOTA_KEEP, DBQUOTA_KEEP};
  NSFDbQuotaSetExt("over.nsf", &back);

  // The database cannot be reached now: the journal waits for a next start.
  child = Child(Raise(), false);
  Reap(child);
  ASSERT_EQ(0, rename((dir_ + "/over.nsf").c_str(), (dir_ + "/over.moved").c_str()));
  recovered = KvDbScanJournal::Recover(folder_);
  EXPECT_EQ(0, recovered.quotasRestored);
  EXPECT_TRUE(JournalExists(child));
  ASSERT_EQ(0, rename((dir_ + "/over.moved").c_str(), (dir_ + "/over.nsf").c_str()));
  recovered = KvDbScanJournal::Recover(folder_);
  EXPECT_EQ(1, recovered.quotasRestored);
  EXPECT_EQ(before_.SizeLimit, Limit());
  EXPECT_FALSE(JournalExists(child));
}

// Each worker slot changes twice per note, so a slot goes through many
// marks of every length: after a kill, recovery takes off the queue exactly
// the marks that were recorded and not cleared, each slot's last one whole,
// never one it held before, a shorter mark's leftover bytes or a cleared one.
TEST_F(DbScanJournalTest, AKilledInstancesLastMarkOfEachSlotIsTheOneTakenOff) {
  struct Step {
    int slot;
    NOTEID note;  // 0: the slot is cleared
    const char* database;
  };
  const std::string longName(KvDbScanJournal::kMaxMark, 'd');
  const std::vector<Step> steps = {
      {0, 0x104, "a.nsf"}, {0, 0, ""},           {0, 0x108, "a.nsf"},          // cleared, then another
      {1, 0x10C, longName.c_str()}, {1, 0, ""}, {1, 0x110, "b.nsf"},          // a long mark, then a short one
      {2, 0x114, "c.nsf"}, {2, 0, ""},                                        // ends cleared
      {3, 0x118, "d.nsf"}, {3, 0x11C, "d.nsf"},                              // replaced without a clear
      {KvDbScanJournal::kMaxWorkers - 1, 0x120, "last.nsf"},                  // the last slot
  };
  std::vector<std::string> held, dropped;
  std::map<int, std::string> last;
  for (const Step& step : steps) {
    if (last.count(step.slot)) dropped.push_back(last[step.slot]);
    if (step.note == 0) {
      last.erase(step.slot);
    } else {
      last[step.slot] = DbScanMark(step.note, step.database);
    }
  }
  for (const auto& slot : last) held.push_back(slot.second);
  // Every mark ever recorded is on the queue, as the workers put them.
  for (const std::string& mark : held)
    ASSERT_EQ(NOERROR, MQPut(queue_, 1, mark.data(), static_cast<WORD>(mark.size()), 0));
  for (const std::string& mark : dropped)
    ASSERT_EQ(NOERROR, MQPut(queue_, 1, mark.data(), static_cast<WORD>(mark.size()), 0));
  pid_t child = Child(
      [&](KvDbScanJournal& journal) {
        for (const Step& step : steps) {
          if (step.note == 0) {
            journal.ClearMark(step.slot);
          } else {
            std::string mark = DbScanMark(step.note, step.database);
            journal.RecordMark(step.slot, mark.data(), mark.size());
          }
        }
      },
      true);
  kill(child, SIGKILL);
  Reap(child);
  KvDbScanJournal::Recovery recovered = KvDbScanJournal::Recover(folder_);
  EXPECT_EQ(1, recovered.journals);
  EXPECT_EQ(static_cast<int>(held.size()), recovered.marksRemoved);
  for (const std::string& mark : held) EXPECT_EQ(0u, Marks(mark)) << "a held mark stays: " << mark.substr(4, 20);
  for (const std::string& mark : dropped)
    EXPECT_EQ(1u, Marks(mark)) << "a mark no longer recorded was taken: " << mark.substr(4, 20);
  EXPECT_FALSE(JournalExists(child));
}

TEST_F(DbScanJournalTest, AnInstanceDeletesItsOwnJournalWhenItEnds) {
  std::string path;
  {
    KvDbScanJournal journal;
    ASSERT_EQ(0, journal.Open(folder_));
    path = journal.Path();
    EXPECT_EQ(folder_ + "/" + KvDbScanJournal::FileName(getpid()), path);
    EXPECT_TRUE(journal.RecordMark(0, "x", 1));
    EXPECT_FALSE(journal.RecordMark(KvDbScanJournal::kMaxWorkers, "x", 1));
    EXPECT_EQ(0, KvDbScanJournal::Recover(folder_).journals) << "never its own";
  }
  EXPECT_NE(0, access(path.c_str(), F_OK));
}

}  // namespace

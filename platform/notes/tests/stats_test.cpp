// Tests of the shared statistics.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "notes/stats.h"
#include "notes/timedate.h"
#include "os_test_support.h"

namespace {

// Drives the shared statistics calls against a data directory supplied by the base fixture. Values
// go in through StatUpdate and come back through StatTraverse, whose callback Collect turns each
// visited statistic into an Entry with its value as text, so the checks compare strings. Further
// tests repeat additive updates from forked processes and from threads and compare the total with
// the number of calls made. The last one removes the statistics file between two updates of the
// same process.
class StatsTest : public os_test::DataDirTest {};

// A copy of one visited statistic, so that the checks can run after the traversal has returned.
// The value is text whatever the type, which lets one vector hold numbers, times and strings.
struct Entry {
  std::string facility;
  std::string name;
  WORD type;
  std::string value;
};

// StatTraverse hands its context pointer through unchanged, so it must be the address of a
// std::vector<Entry>. Returning 0 lets the traversal go on to the next statistic.
STATUS Collect(void* context, const char* facility, const char* name, WORD type, void* value) {
  std::string text;
  switch (type) {
    case VT_LONG: {
      LONG n;
      // The void pointer promises no alignment, so the number is copied out rather than read
      // through a cast pointer.
      std::memcpy(&n, value, sizeof n);
      text = std::to_string(n);
      break;
    }
    case VT_NUMBER: {
      NUMBER n;
      std::memcpy(&n, value, sizeof n);
      // std::to_string prints a floating value with six decimals (3.5 becomes "3.500000"), which
      // is why the tests build expected values with the same call.
      text = std::to_string(n);
      break;
    }
    case VT_TIMEDATE: {
      TIMEDATE t;
      std::memcpy(&t, value, sizeof t);
      // Only the second word is kept: {{100, 2460000}} is recorded as "2460000", and the first
      // word goes unchecked.
      text = std::to_string(t.Innards[1]);
      break;
    }
    default:
      // Every type not handled above is read as a NUL-terminated string; in these tests that is
      // VT_TEXT.
      text = static_cast<const char*>(value);
  }
  static_cast<std::vector<Entry>*>(context)->push_back({facility, name, type, text});
  return 0;
}

// Stops at a value type other than the 32-bit number, as the product does.
STATUS OnlyLongs(void*, const char*, const char*, WORD type, void*) {
  // The test expects this very value back from StatTraverse, so a callback's status has to reach
  // the caller unaltered.
  return type == VT_LONG ? 0 : static_cast<STATUS>(-17524);
}

TEST_F(StatsTest, UpdatesAddReplaceAndTraverse) {
  NUMBER one = 1, two = 2.5;
  ASSERT_EQ(StatUpdate("ZRN", "Mail.TotalScanned", ST_ADDITIVE, VT_NUMBER, &one), 0);
  // The name differs from the first one only in case and must hit the same statistic: 1 + 2.5
  // gives 3.5, listed later under the spelling used first.
  ASSERT_EQ(StatUpdate("ZRN", "mail.totalscanned", ST_ADDITIVE, VT_NUMBER, &two), 0);
  ASSERT_EQ(StatUpdate("ZRN", "Current.Version", ST_ADDITIVE, VT_TEXT, "1.0"), 0);
  // Text cannot be summed, so even with ST_ADDITIVE the second value takes the place of the first.
  ASSERT_EQ(StatUpdate("ZRN", "Current.Version", ST_ADDITIVE, VT_TEXT, "2.0"), 0);
  LONG boxes = 2;
  TIMEDATE start = {{100, 2460000}};
  ASSERT_EQ(StatUpdate("Server", "MailBoxes", 0, VT_LONG, &boxes), 0);
  ASSERT_EQ(StatUpdate("Server", "Time.Start", 0, VT_TIMEDATE, &start), 0);
  ASSERT_EQ(StatUpdate("Server", "MailBoxes", 0, VT_LONG, &boxes), 0);  // replaces
  std::vector<Entry> all;
  ASSERT_EQ(StatTraverse(nullptr, nullptr, Collect, &all), 0);
  // Seven updates leave four statistics. The indexes below also fix the order: Server before ZRN,
  // and Current.Version before Mail.TotalScanned although it was added later.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].name, "MailBoxes");
  EXPECT_EQ(all[0].value, "2");
  EXPECT_EQ(all[1].name, "Time.Start");
  EXPECT_EQ(all[1].type, VT_TIMEDATE);
  EXPECT_EQ(all[1].value, "2460000");
  EXPECT_EQ(all[2].value, "2.0");
  EXPECT_EQ(all[3].name, "Mail.TotalScanned");
  EXPECT_EQ(all[3].value, std::to_string(3.5));
  std::vector<Entry> one_stat;
  ASSERT_EQ(StatTraverse("Server", "MailBoxes", Collect, &one_stat), 0);
  ASSERT_EQ(one_stat.size(), 1u);
  // MailBoxes passes as VT_LONG, then Time.Start makes the callback return its error, which ends
  // the traversal.
  EXPECT_EQ(StatTraverse("Server", nullptr, OnlyLongs, nullptr), static_cast<STATUS>(-17524));
  ASSERT_EQ(StatDelete("ZRN", "Current.Version"), 0);
  // Deleting a statistic that is already gone still reports success.
  ASSERT_EQ(StatDelete("ZRN", "Current.Version"), 0);
  std::vector<Entry> zrn;
  ASSERT_EQ(StatTraverse("ZRN", nullptr, Collect, &zrn), 0);
  EXPECT_EQ(zrn.size(), 1u);
}

TEST_F(StatsTest, BadArgumentsGetAStatus) {
  // A valid number, so that each call below has a single thing wrong with it.
  NUMBER n = 1;
  EXPECT_EQ(StatUpdate(nullptr, "x", 0, VT_NUMBER, &n), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(StatUpdate("ZRN", nullptr, 0, VT_NUMBER, &n), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(StatUpdate("ZRN", "x", 0, VT_NUMBER, nullptr), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(StatUpdate("ZRN", "x", 0, 9, &n), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(StatDelete(nullptr, "x"), ERR_SA_BAD_ARGUMENT);
  EXPECT_EQ(StatTraverse("ZRN", nullptr, nullptr, nullptr), ERR_SA_BAD_ARGUMENT);
}

// Forks that many child processes, each adding one to the statistic name
// `updates` times; every update must succeed.
void AddInChildren(int processes, int updates, const char* name) {
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      int failures = 0;
      NUMBER one = 1;
      // The comparison binds tighter than +=, so each failed call adds exactly one, whatever its
      // status value.
      for (int i = 0; i < updates; ++i) failures += StatUpdate("ZRN", name, ST_ADDITIVE, VT_NUMBER, &one) != 0;
      // _exit skips the exit handlers and stream buffers inherited from the parent, which would
      // otherwise run or print twice. The exit status carries only eight bits; the 50 and 10
      // updates used here fit.
      _exit(failures);
    }
    children.push_back(pid);
  }
  // Waiting starts only after the last fork, so the children can overlap, and the caller reads the
  // total after they have ended.
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(StatsTest, AdditiveUpdatesOfSeveralProcessesAllCount) {
  AddInChildren(3, 50, "Mail.ScannedFiles");
  std::vector<Entry> entries;
  ASSERT_EQ(StatTraverse("ZRN", "Mail.ScannedFiles", Collect, &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].value, std::to_string(150.0));
}

// The scan threads of one task add to the same statistics at once, each
// through its own connection: no count is lost.
TEST_F(StatsTest, AdditiveUpdatesOfManyThreadsAllCount) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  // The threads only count failures; the check itself is made on the main thread after the joins.
  std::atomic<int> failures(0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      NUMBER one = 1;
      for (int i = 0; i < kPerThread; ++i) {
        if (StatUpdate("ZRN", "Mail.ProcessedMails", ST_ADDITIVE, VT_NUMBER, &one) != 0) ++failures;
        if (StatUpdate("ZRN", "Mail.TotalScanned", ST_ADDITIVE, VT_NUMBER, &one) != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<Entry> entries;
  ASSERT_EQ(StatTraverse("ZRN", nullptr, Collect, &entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  // Each of the two statistics gets 8 * 40 = 320 additions.
  for (const Entry& entry : entries) EXPECT_EQ(entry.value, std::to_string(double(kThreads * kPerThread))) << entry.name;
}

// A process keeps its statistics connection between calls: a child forked
// after the parent's first update must count on its own connection, and a
// statistics file removed under the process must be opened again (a count
// written to the removed file would be lost).
TEST_F(StatsTest, KeptConnectionSurvivesForkAndARemovedFile) {
  NUMBER one = 1;
  ASSERT_EQ(StatUpdate("ZRN", "Mail.TotalScanned", ST_ADDITIVE, VT_NUMBER, &one), 0);
  AddInChildren(2, 10, "Mail.TotalScanned");
  ASSERT_EQ(StatUpdate("ZRN", "Mail.TotalScanned", ST_ADDITIVE, VT_NUMBER, &one), 0);
  std::vector<Entry> entries;
  ASSERT_EQ(StatTraverse("ZRN", "Mail.TotalScanned", Collect, &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  // One from the parent, 2 * 10 from the children and one more from the parent make 22.
  EXPECT_EQ(entries[0].value, std::to_string(22.0));

  // Unlinking does not invalidate descriptors that are already open, so a kept connection could go
  // on writing to a file without a name. The companion files go too, so that nothing of the old
  // database remains.
  for (const char* suffix : {"", "-wal", "-shm"}) unlink(Path(std::string(".stats.db") + suffix).c_str());
  ASSERT_EQ(StatUpdate("ZRN", "Mail.TotalScanned", ST_ADDITIVE, VT_NUMBER, &one), 0);
  struct stat st;
  EXPECT_EQ(stat(Path(".stats.db").c_str(), &st), 0);
  entries.clear();
  ASSERT_EQ(StatTraverse("ZRN", "Mail.TotalScanned", Collect, &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  // A total of 1, not 23, shows that the new file started empty.
  EXPECT_EQ(entries[0].value, std::to_string(1.0));
}

}  // namespace

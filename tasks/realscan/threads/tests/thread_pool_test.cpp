// The scan task's thread pool: target sizes, growing and shrinking, the
// minute check refilling threads that died, stopping, and the wait for every
// scan thread to take a new configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "KvScanThreadPool.h"
#include "notes/addin.h"

namespace {

// What a worker of the test pool does; shared by every worker.
struct WorkerPlan {
  KvThreadinfoArray* registry = nullptr;
  std::atomic<int> dieWithCode{0};      // non-zero: end at once with this code
  std::atomic<int> configurationsSeen{0};
  std::atomic<bool> takeConfiguration{true};
  std::atomic<int> started{0};  // workers past their first decision
};

WorkerPlan* g_plan = nullptr;

// A worker that behaves like a scan thread: it runs until its record asks it
// to end, clearing its configuration-pending flag when allowed to.
void* Worker(void*) {
  KvThreadinfoArray* registry = g_plan->registry;
  pthread_t self = pthread_self();
  int code = g_plan->dieWithCode.load();
  g_plan->started.fetch_add(1);
  if (code != 0) {
    registry->Modify(self, [code](KvThreadInfo& info) {
      info.status = KV_THREAD_ERROR_END;
      info.error = static_cast<WORD>(code);
    });
    return nullptr;
  }
  for (;;) {
    KvThreadInfo record;
    if (registry->Get(self, record) != 0 || record.state == 0) return nullptr;
    if (record.configPending && g_plan->takeConfiguration.load()) {
      registry->Modify(self, [](KvThreadInfo& info) { info.configPending = 0; });
      g_plan->configurationsSeen.fetch_add(1);
    }
    AddInIdle();
  }
}

std::mutex g_shownLock;
std::vector<unsigned> g_shown;
int ShowError(unsigned code) {
  std::lock_guard<std::mutex> guard(g_shownLock);
  g_shown.push_back(code);
  return 0;
}

class ThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plan_.registry = &registry_;
    g_plan = &plan_;
    g_shown.clear();
    procedures_.mail = procedures_.dbEvent = procedures_.euq = procedures_.gateway = procedures_.unid = &Worker;
    procedures_.showError = &ShowError;
  }
  void TearDown() override {
    KvScanThreadPool::TerminateAllThreadInPool(&registry_);
    g_plan = nullptr;
  }
  int Running(unsigned kind) {
    int count = 0;
    for (KvThreadInfo r = registry_.GetFirst(); r.threadId != 0; r = registry_.GetNext(r.threadId)) {
      if (r.threadType == kind && r.state != 0) ++count;
    }
    return count;
  }
  KvScanThreadPool Pool() { return KvScanThreadPool(&registry_, targets_, nullptr, procedures_); }

  KvThreadinfoArray registry_;
  WorkerPlan plan_;
  KvThreadProcedures procedures_;
  int targets_[KV_POOL_TARGET_COUNT] = {0, 0, 0, 0, 0};
};

TEST(ThreadPoolSizes, MailAndDatabaseCountsShareSixtyFourThreads) {
  struct Case {
    int mail, db, wantMail, wantDb;
  } cases[] = {
      {50, 30, 42, 22},  // even sum: both lose half the excess
      {61, 10, 57, 7},   // odd sum: the larger loses one first
      {70, 4, 59, 5},    // the excess half is not below the smaller count
      {40, 40, 32, 32},  // equal counts
      {0, -3, 5, 5},     // missing or below 1: the default
      {20, 44, 20, 44},  // exactly 64 stays
  };
  for (const Case& c : cases) {
    int mail = c.mail, db = c.db;
    KvScanThreadPool::BalanceScanCounts(&mail, &db);
    EXPECT_EQ(c.wantMail, mail) << c.mail << "/" << c.db;
    EXPECT_EQ(c.wantDb, db) << c.mail << "/" << c.db;
    EXPECT_LE(mail + db, 64);
  }
}

TEST(ThreadPoolSizes, EndUserQuarantineCountFromNotesIni) {
  struct Case {
    long ini;
    int applied;
  } cases[] = {{17, 2}, {16, 16}, {0, 2}, {3, 3}, {-1, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.applied, KvScanThreadPool::BoundTarget(KvScanThreadPool::EuqCountFromIni(c.ini))) << c.ini;
  }
  EXPECT_EQ(64, KvScanThreadPool::BoundTarget(65));
}

TEST_F(ThreadPoolTest, CreatesEachKindAndResizesOnAChangedConfiguration) {
  KvPoolSizes sizes;
  sizes.mail = 3;
  sizes.dbEvent = 2;
  sizes.euq = 2;
  sizes.unidRecall = true;
  Pool().CreateThreadPool(sizes);
  EXPECT_EQ(3, Running(KV_THREAD_MAIL_SCAN));
  EXPECT_EQ(2, Running(KV_THREAD_DB_EVENT_SCAN));
  EXPECT_EQ(2, Running(KV_THREAD_EUQ));
  EXPECT_EQ(1, Running(KV_THREAD_GATEWAY_NOTIFY));
  EXPECT_EQ(1, Running(KV_THREAD_UNID_ADJUST));
  EXPECT_EQ(3, targets_[KV_TARGET_MAIL]);
  EXPECT_EQ(1, targets_[KV_TARGET_UNID]);

  sizes.mail = 1;
  sizes.dbEvent = 4;
  Pool().CreateThreadPool(sizes);
  EXPECT_EQ(1, Running(KV_THREAD_MAIL_SCAN));
  EXPECT_EQ(4, Running(KV_THREAD_DB_EVENT_SCAN));
  EXPECT_EQ(1, targets_[KV_TARGET_MAIL]);
  // A second shrink request picks threads that are still running.
  Pool().AdjustThreadPool(4, &(targets_[KV_TARGET_DB] = 2), KV_THREAD_DB_EVENT_SCAN);
  EXPECT_EQ(2, Running(KV_THREAD_DB_EVENT_SCAN));
}

TEST_F(ThreadPoolTest, MinuteCheckShowsTheCodeOfADeadThreadAndRefillsThePool) {
  KvPoolSizes sizes;
  sizes.mail = 2;
  sizes.dbEvent = 1;
  sizes.euq = 1;
  Pool().CreateThreadPool(sizes);
  // One mail thread ends with an error, as a thread whose policy failed.
  KvThreadInfo victim = registry_.GetFirst();
  ASSERT_EQ(static_cast<DWORD>(KV_THREAD_MAIL_SCAN), victim.threadType);
  registry_.Modify(victim.threadId, [](KvThreadInfo& info) {
    info.state = 0;
    info.status = KV_THREAD_ERROR_END;
    info.error = 40102;
  });
  while (registry_.CheckThread() > 4) AddInIdle();  // the victim has ended (reaped)

  EXPECT_EQ(0, Pool().CheckThreadPool(false));
  EXPECT_EQ(2, Running(KV_THREAD_MAIL_SCAN));
  EXPECT_EQ(1, Running(KV_THREAD_DB_EVENT_SCAN));
  EXPECT_EQ(1, Running(KV_THREAD_GATEWAY_NOTIFY));

  // The code of a thread that is still marked ended is shown before reaping.
  while (plan_.started.load() < 6) AddInIdle();  // the 5 first and the 1 refilled
  plan_.dieWithCode = 40104;
  Pool().AdjustThreadPool(2, &(targets_[KV_TARGET_MAIL] = 3), KV_THREAD_MAIL_SCAN);
  for (;;) {
    bool ended = false;
    for (KvThreadInfo r = registry_.GetFirst(); r.threadId != 0; r = registry_.GetNext(r.threadId)) {
      ended = ended || r.status == KV_THREAD_ERROR_END;
    }
    if (ended) break;
    AddInIdle();
  }
  plan_.dieWithCode = 0;
  EXPECT_EQ(0, Pool().CheckThreadPool(false));
  EXPECT_EQ(std::vector<unsigned>{40104}, g_shown);
}

TEST_F(ThreadPoolTest, NoThreadAliveAsksForANewPool) {
  plan_.dieWithCode = 40103;
  KvPoolSizes sizes;
  sizes.mail = 1;
  sizes.dbEvent = 1;
  sizes.euq = 1;
  Pool().CreateThreadPool(sizes);
  while (registry_.CheckThread() > 0) AddInIdle();
  EXPECT_EQ(KvScanThreadPool::kNoThreadAlive, Pool().CheckThreadPool(false));
  for (int target : targets_) EXPECT_EQ(0, target);
}

TEST_F(ThreadPoolTest, ConfigurationChangeReachesEveryScanThread) {
  KvPoolSizes sizes;
  sizes.mail = 4;
  sizes.dbEvent = 3;
  sizes.euq = 1;
  Pool().CreateThreadPool(sizes);
  ASSERT_TRUE(Pool().WaitScanThreadsConfigured(600));
  // The wait covers the scan threads only: let the gateway thread take its
  // first configuration too before counting the change.
  while (plan_.configurationsSeen.load() < 4 + 3 + 1 + 1) AddInIdle();
  plan_.configurationsSeen = 0;

  Pool().MarkConfigurationPending();
  EXPECT_TRUE(Pool().WaitScanThreadsConfigured(600));
  // Every thread of every kind saw the change (the scan threads are waited for).
  while (plan_.configurationsSeen.load() < 4 + 3 + 1 + 1) AddInIdle();
  EXPECT_EQ(9, plan_.configurationsSeen.load());
}

TEST_F(ThreadPoolTest, ConfigurationWaitIsNotHeldByLeavingThreadsAndGivesUpOnStuckOnes) {
  plan_.takeConfiguration = false;
  KvPoolSizes sizes;
  sizes.mail = 2;
  sizes.dbEvent = 1;
  sizes.euq = 1;
  Pool().CreateThreadPool(sizes);
  EXPECT_FALSE(KvScanThreadPool::ScanThreadsConfigured(&registry_));
  EXPECT_FALSE(Pool().WaitScanThreadsConfigured(0));  // a stuck thread: the wait gives up

  // Threads that ended with an error or were asked to end never reload.
  for (KvThreadInfo r = registry_.GetFirst(); r.threadId != 0; r = registry_.GetNext(r.threadId)) {
    if (r.threadType == KV_THREAD_MAIL_SCAN) {
      registry_.Modify(r.threadId, [](KvThreadInfo& info) { info.status = KV_THREAD_ERROR_END; });
    } else if (r.threadType == KV_THREAD_DB_EVENT_SCAN) {
      registry_.Modify(r.threadId, [](KvThreadInfo& info) { info.state = 0; });
    }
  }
  EXPECT_TRUE(KvScanThreadPool::ScanThreadsConfigured(&registry_));
}

TEST_F(ThreadPoolTest, TerminateAllEndsEveryThreadAndClearsTheTargets) {
  KvPoolSizes sizes;
  sizes.mail = 3;
  sizes.dbEvent = 2;
  sizes.euq = 2;
  sizes.unidRecall = true;
  Pool().CreateThreadPool(sizes);
  Pool().TerminateAllThreads(true);
  EXPECT_EQ(0, registry_.CheckThread());
  for (int target : targets_) EXPECT_EQ(0, target);
}

}  // namespace

// Locks: host-callback sentries, the library's reader/writer lock, library
// loading and the stop watch.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "lumbrin/common/dynamic_library.h"
#include "lumbrin/common/lock_sentry.h"
#include "lumbrin/common/rwlock.h"

namespace {
// The file name is kept as a copy, so the checks do not depend on the callback's pointer staying
// valid.
struct Call {
  int kind, index, act;
  std::string file;
  int line;
};
// Shared by the sentries of a test, so it is cleared wherever the checks count from index 0.
std::vector<Call> g_calls;
int8_t recordCall(LbESync kind, uint16_t index, LbELockAct act, const char* file, int line) {
  g_calls.push_back({kind, index, act, file, line});
  return 1;
}
}  // namespace

TEST(LockSentry, ReleaseActsAndFileNames) {
  // Read locks are released with 3 and write locks with 5. The other two acts are both released
  // with 1, even though one of them is itself an unlock.
  struct Case {
    LbELockAct act;
    int release;
  } cases[] = {{LB_READ_LOCK, 3}, {LB_WRITE_LOCK, 5}, {LB_LOCK_MUTEX, 1}, {LB_READ_UNLOCK, 1}};
  for (const Case& c : cases) {
    // The sentry calls back once when built and once when its block ends, which gives the two
    // records expected.
    g_calls.clear();
    { CLockSentry s(recordCall, LB_SYNC_RWLOCK, 0x10005, c.act, "/a/b/src.cpp", 12); }
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].act, c.act);
    EXPECT_EQ(g_calls[1].act, c.release);
    EXPECT_EQ(g_calls[0].index, 5);  // used as a 16-bit index
    // The name is cut at the last slash and keeps that slash. A name without a slash, as in
    // "plain.cpp" below, is passed whole.
    EXPECT_EQ(g_calls[0].file, "/src.cpp");
    EXPECT_EQ(g_calls[1].line, 12);
  }
  g_calls.clear();
  { CLockSentry s(recordCall, LB_SYNC_MUTEX, 1, LB_LOCK_MUTEX, "plain.cpp", 1); }
  EXPECT_EQ(g_calls[0].file, "plain.cpp");
  std::string longName = "/" + std::string(100, 'n');
  { CLockSentry s(recordCall, LB_SYNC_MUTEX, 1, LB_LOCK_MUTEX, longName.c_str(), 1); }
  // Records 0 and 1 belong to "plain.cpp", so this sentry's first call is record 2. Its 101
  // characters are cut to 63.
  EXPECT_EQ(g_calls[2].file.size(), 63u);
  g_calls.clear();
  { CLockSentry s(nullptr, LB_SYNC_MUTEX, 1, LB_LOCK_MUTEX, nullptr, 1); }
  // Without a callback the sentry does nothing, and the null file name does no harm either.
  EXPECT_TRUE(g_calls.empty());
}

TEST(RwLock, ErrorCodesOfTheCLayer) {
  lb_my_rwlock_t* lock = nullptr;
  ASSERT_EQ(lb_c_rwlock_initial(&lock), 0);
  // Unlocking a lock that nobody holds is reported, not ignored.
  EXPECT_EQ(lb_my_rwlock_unlock(lock), EDEADLK);
  ASSERT_EQ(lb_my_rwlock_rdlock(lock), 0);
  EXPECT_EQ(lb_my_rwlock_destroy(lock), EBUSY);
  EXPECT_EQ(lb_my_rwlock_trywrlock(lock), EBUSY);
  // This is a second read hold, so two unlocks are needed before a writer can get in.
  EXPECT_EQ(lb_my_rwlock_tryrdlock(lock), 0);
  EXPECT_EQ(lb_c_rwlock_unrdlock(lock), 0);
  EXPECT_EQ(lb_c_rwlock_unrdlock(lock), 0);
  EXPECT_EQ(lb_my_rwlock_trywrlock(lock), 0);
  EXPECT_EQ(lb_my_rwlock_tryrdlock(lock), EBUSY);
  EXPECT_EQ(lb_c_rwlock_unwrlock(lock), 0);
  // The lb_c_ functions report a null argument as 3, while the lb_my_ functions use errno values
  // such as EINVAL.
  EXPECT_EQ(lb_c_rwlock_rdlock(nullptr), 3);
  EXPECT_EQ(lb_c_rwlock_initial(nullptr), 3);
  EXPECT_EQ(lb_my_rwlock_init(nullptr, nullptr), EINVAL);
  lb_my_rwlock_t* alias = lock;
  EXPECT_EQ(lb_c_rwlock_destroy(&lock), 0);
  EXPECT_EQ(lock, nullptr);
  // The first destroy set the pointer to null, so this one finds no lock and gives 1. A null
  // address of the pointer gives 3.
  EXPECT_EQ(lb_c_rwlock_destroy(&lock), 1);
  EXPECT_EQ(lb_c_rwlock_destroy(nullptr), 3);
  (void)alias;
}

TEST(RwLock, ReadersYieldToWaitingWritersAfterTenGrants) {
  lb_my_rwlock_t lock;
  ASSERT_EQ(lb_my_rwlock_init(&lock, nullptr), 0);
  // This read hold keeps both writers waiting and is the first of the ten counted grants.
  ASSERT_EQ(lb_my_rwlock_rdlock(&lock), 0);
  std::vector<std::thread> writers;
  std::atomic<int> written{0};
  for (int i = 0; i < 2; ++i)
    writers.emplace_back([&] {
      lb_my_rwlock_wrlock(&lock);
      ++written;
      lb_my_rwlock_unlock(&lock);
    });
  for (;;) {  // wait until both writers are queued (no timing involved)
    pthread_mutex_lock(&lock.mutex);
    // The counter is changed by the writer threads, so it is read under the lock's own mutex.
    int waiting = lock.waitingWriters;
    pthread_mutex_unlock(&lock.mutex);
    if (waiting == 2) break;
    sched_yield();
  }
  for (int i = 1; i < 10; ++i) ASSERT_EQ(lb_my_rwlock_tryrdlock(&lock), 0) << i;  // try grants are not counted
  for (int i = 1; i < 10; ++i) ASSERT_EQ(lb_my_rwlock_rdlock(&lock), 0) << i;     // 10 grants now
  // A plain rdlock would block here for good, since the writers it yields to are waiting for this
  // thread's own read holds.
  EXPECT_EQ(lb_my_rwlock_tryrdlock(&lock), EBUSY);                                // the eleventh would wait
  EXPECT_EQ(written.load(), 0);
  // One hold from the start, nine from the try calls and nine from the plain calls make 19. The
  // last release lets the writers in.
  for (int i = 0; i < 19; ++i) ASSERT_EQ(lb_my_rwlock_unlock(&lock), 0);
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(written.load(), 2);
  EXPECT_EQ(lb_my_rwlock_destroy(&lock), 0);
  // A destroyed lock is refused and does not block.
  EXPECT_EQ(lb_my_rwlock_rdlock(&lock), EINVAL);
}

TEST(RwLock, ClassAndSentries) {
  LB::CRWLock lock;
  ASSERT_TRUE(lock.Ok());
  {
    LB::CReaderSentry r1(lock);
    LB::CReaderSentry r2(lock);
    // The try calls of the class give 2 for a busy lock and 0 for success.
    EXPECT_EQ(lock.TryWriting(), 2);
  }
  {
    LB::CWriterSentry w(lock);
    EXPECT_EQ(lock.TryReading(), 2);
  }
  EXPECT_EQ(lock.TryWriting(), 0);
  // No sentry owns this hold, so it is ended by hand.
  EXPECT_EQ(lock.EndWriting(), 0);
  { MutexLock guard; }
}

TEST(DynamicLibrary, LoadsAndReportsFailures) {
  try {
    DynamicLoadLibrary empty("");
    FAIL();
  } catch (const DllLoadException& e) {
    // The text is compared exactly. It ends in a blank because the empty name is appended to it.
    EXPECT_EQ(e.m_message, "Invalid Excutable file : ");
    EXPECT_EQ(e.m_code, 1);
  }
  try {
    DynamicLoadLibrary missing("/nonexistent/libnothing.so");
    FAIL();
  } catch (const DllLoadException& e) {
    EXPECT_NE(e.m_message.find("libnothing.so"), std::string::npos);
  }
  DynamicLoadLibrary libm("libm.so.6");
  EXPECT_NE(libm._GetProcAddress("cos"), nullptr);
  EXPECT_EQ(libm.GetProcAddress("no_such_symbol_here"), nullptr);
}

TEST(StopWatch, NeverStartedIsZero) {
  CStopWatch w;
  EXPECT_EQ(w.getElapsedTime(), 0.0);
  w.startTimer();
  w.stopTimer();
  EXPECT_GE(w.getElapsedTime(), 0.0);
}

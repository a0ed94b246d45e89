// Tests of QFMutex, its guards, QFCondition, QFRWLock and the scan timer.
// Cross-thread cases hand over through std::promise rather than sleeps;
// time-outs are only checked to return false, never measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "qfbasic/mutex.h"
#include "qfbasic/rwlock.h"
#include "qfbasic/scan_timer.h"
#include "runtime_test_support.h"
#include "varnexapi/varnex_log.h"

using qfbasic::QFAutoLockedMutex;
using qfbasic::QFAutoMutex;
using qfbasic::QFAutoRWLock;
using qfbasic::QFCondition;
using qfbasic::QFMutex;
using qfbasic::QFRWLock;

namespace {

template <typename F>
auto onOtherThread(F f) -> decltype(f()) {
  return std::async(std::launch::async, f).get();
}

// A read lock held on another thread until Leave(); true when it was
// taken and given back.
class ReaderOnOtherThread {
 public:
  explicit ReaderOnOtherThread(QFRWLock& lock) {
    done_ = std::async(std::launch::async, [this, &lock] {
      bool ok = lock.rdlock(0);
      in_.set_value();
      mayLeave_.get_future().wait();
      return ok && lock.unlock();
    });
    in_.get_future().wait();
  }
  bool Leave() {
    mayLeave_.set_value();
    return done_.get();
  }

 private:
  std::promise<void> in_;
  std::promise<void> mayLeave_;
  std::future<bool> done_;
};

class DlpRuntimeMutex : public ::testing::TestWithParam<bool> {};

TEST_P(DlpRuntimeMutex, ReentryHoldsUntilTheLastUnlock) {
  QFMutex mutex(GetParam());
  ASSERT_TRUE(mutex.lock(0));
  ASSERT_TRUE(mutex.lock(-5));
  ASSERT_TRUE(mutex.unlock());
  EXPECT_FALSE(onOtherThread([&] { return mutex.trylock(); }));
  EXPECT_FALSE(onOtherThread([&] { return mutex.lock(30); }));
  ASSERT_TRUE(mutex.unlock());
  EXPECT_TRUE(onOtherThread([&] { return mutex.trylock() && mutex.unlock(); }));
}

INSTANTIATE_TEST_SUITE_P(RecursiveAndCounted, DlpRuntimeMutex, ::testing::Bool());

TEST(DlpRuntimeMutexFaults, UnlockByANonHolderIsRefusedAndReported) {
  SyslogCapture capture;
  QFMutex mutex(false);
  ASSERT_TRUE(mutex.lock(0));
  // Another thread must never release this thread's hold.
  EXPECT_FALSE(onOtherThread([&] { return mutex.unlock(); }));
  EXPECT_TRUE(capture.contains(3, "FIX CALLER! too many times to call unlock"));
  EXPECT_FALSE(onOtherThread([&] { return mutex.trylock(); }));
  EXPECT_TRUE(mutex.unlock());
  EXPECT_FALSE(mutex.unlock());
}

TEST(DlpRuntimeMutexFaults, CopiesAreReportedAndUnusable) {
  SyslogCapture capture;
  QFMutex original(false);
  QFMutex copy(original);
  EXPECT_TRUE(capture.contains(0, "FIX CALLER! copy constructor is not allowed"));
  EXPECT_FALSE(copy.lock(0));
  QFCondition condition;
  QFCondition conditionCopy(condition);
  EXPECT_TRUE(conditionCopy.lock(0));  // a working mutex, but no condition
  EXPECT_FALSE(conditionCopy.wait(1));
  EXPECT_TRUE(conditionCopy.unlock());
}

TEST(DlpRuntimeMutexGuards, GuardsTakeOnceAndRelease) {
  QFMutex mutex(false);
  {
    QFAutoMutex guard(mutex);
    EXPECT_TRUE(guard.unlock());  // holds nothing yet
    EXPECT_TRUE(guard.lock(0));
    EXPECT_TRUE(guard.lock(0));  // once only
    EXPECT_TRUE(guard.unlock());
    EXPECT_TRUE(onOtherThread([&] { return mutex.trylock() && mutex.unlock(); }));
    EXPECT_TRUE(guard.lock(0));
  }
  EXPECT_TRUE(onOtherThread([&] { return mutex.trylock() && mutex.unlock(); }));
  {
    QFAutoLockedMutex locked(mutex);
    EXPECT_TRUE(locked.isLocked());
    QFAutoLockedMutex copy(locked);
    EXPECT_FALSE(copy.isLocked());
    EXPECT_FALSE(onOtherThread([&] { return mutex.trylock(); }));
  }
  EXPECT_TRUE(onOtherThread([&] { return mutex.trylock() && mutex.unlock(); }));
  EXPECT_EQ(nullptr, new QFAutoMutex(mutex));
}

TEST(DlpRuntimeMutexLocations, HolderAndWaitersAreRecorded) {
  QFMutex mutex(false);
  ASSERT_TRUE(mutex.lock("main@a.cpp(1)", 0));
  EXPECT_EQ("main@a.cpp(1)", mutex.getLocationAfterLock());
  EXPECT_TRUE(mutex.getLocationsBeforLock().empty());

  // Two waiters appear sorted under one address in the dump.
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  auto waiter = [&](const char* where) {
    return std::async(std::launch::async, [&mutex, where] { return mutex.lock(where, 0) && mutex.unlock(); });
  };
  auto second = waiter("z-waiter");
  auto first = waiter("b-waiter");
  while (mutex.getLocationsBeforLock().size() < 2) std::this_thread::yield();
  EXPECT_EQ((std::vector<std::string>{"b-waiter", "z-waiter"}), mutex.getLocationsBeforLock());
  std::string dump = QFMutex::getLocations();
  std::string address =
      "mutex addr: " + std::to_string(reinterpret_cast<uintptr_t>(mutex.getMapToLocationsBeforLock().begin()->first));
  EXPECT_NE(std::string::npos, dump.find(address + ">\nb-waiter\nz-waiter\n"));
  EXPECT_EQ(0u, dump.find("\nbeforeLock>\n"));
  EXPECT_NE(std::string::npos, dump.find("\nafterLock>\n"));
  ASSERT_TRUE(mutex.unlock());
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(mutex.getLocationsBeforLock().empty());
  EXPECT_EQ("", mutex.getLocationAfterLock());
}

TEST(DlpRuntimeCondition, TimedWaitAndSignal) {
  QFCondition condition;
  ASSERT_TRUE(condition.lock(0));
  EXPECT_FALSE(condition.wait("waiter@c.cpp(3)", 20));
  EXPECT_TRUE(QFCondition::getMapToWaitingLocations().empty());
  EXPECT_NE(std::string::npos, QFCondition::getLocations().find("\nWaiting>\n"));

  bool ready = false;
  auto signaller = std::async(std::launch::async, [&] {
    condition.lock(0);
    ready = true;
    condition.signal();
    condition.unlock();
  });
  while (!ready) ASSERT_TRUE(condition.wait(0) || ready);
  ASSERT_TRUE(condition.unlock());
  signaller.get();
}

// ---- read/write lock --------------------------------------------------------

TEST(DlpRuntimeRWLock, OwnLocksMixAndReleaseMostRecentFirst) {
  QFRWLock lock;
  ASSERT_TRUE(lock.rdlock(0));
  ASSERT_TRUE(lock.rdlock(0));
  ASSERT_TRUE(lock.wrlock(0));  // upgrade: no other holder
  EXPECT_FALSE(onOtherThread([&] { return lock.tryrdlock(); }));
  ASSERT_TRUE(lock.unlock());  // the write lock goes first
  EXPECT_TRUE(onOtherThread([&] { return lock.tryrdlock() && lock.unlock(); }));
  EXPECT_FALSE(onOtherThread([&] { return lock.trywrlock(); }));
  ASSERT_TRUE(lock.unlock());
  ASSERT_TRUE(lock.unlock());
  EXPECT_TRUE(onOtherThread([&] { return lock.trywrlock() && lock.unlock(); }));
}

TEST(DlpRuntimeRWLock, GrantRulesAcrossThreads) {
  QFRWLock lock;
  ASSERT_TRUE(lock.rdlock(0));
  EXPECT_FALSE(onOtherThread([&] { return lock.wrlock(30); }));
  EXPECT_TRUE(onOtherThread([&] { return lock.rdlock(0) && lock.unlock(); }));
  const unsigned long other = 12345;
  EXPECT_TRUE(lock.isAbleRDLock(other));
  EXPECT_FALSE(lock.isAbleWRLock(other));
  ASSERT_TRUE(lock.unlock());

  ASSERT_TRUE(lock.wrlock(0));
  EXPECT_FALSE(onOtherThread([&] { return lock.tryrdlock(); }));
  std::atomic<bool> granted(false);
  auto reader = std::async(std::launch::async, [&] {
    bool ok = lock.rdlock(0);
    granted = ok;
    return ok && lock.unlock();
  });
  ASSERT_TRUE(lock.unlock());
  EXPECT_TRUE(reader.get());
  EXPECT_TRUE(granted);
}

TEST(DlpRuntimeRWLock, TwoUpgradingReadersTimeOut) {
  QFRWLock lock;
  std::promise<void> bothRead[2];
  std::shared_future<void> ready[2] = {bothRead[0].get_future().share(), bothRead[1].get_future().share()};
  auto upgrader = [&](int me) {
    return std::async(std::launch::async, [&, me] {
      lock.rdlock(0);
      bothRead[me].set_value();
      ready[1 - me].wait();
      bool upgraded = lock.wrlock(40);
      if (upgraded) lock.unlock();
      lock.unlock();
      return upgraded;
    });
  };
  auto a = upgrader(0);
  auto b = upgrader(1);
  // At least one must time out while the other still reads; both end.
  bool ra = a.get(), rb = b.get();
  EXPECT_FALSE(ra && rb);
  EXPECT_TRUE(lock.trywrlock() && lock.unlock());
}

TEST(DlpRuntimeRWLock, UnlockWithoutLockIsReported) {
  SyslogCapture capture;
  QFRWLock lock;
  EXPECT_FALSE(lock.unlock());
  EXPECT_TRUE(
      capture.contains(3, "(ERR) bool qfbasic::QFRWLock::unlock()> FIX CALLER: no rdlock/wrlock before unlock @"));
}

TEST(DlpRuntimeRWLock, GuardReleasesInReverseOrder) {
  QFRWLock lock;
  {
    QFAutoRWLock guard(lock);
    EXPECT_TRUE(guard.rdlock(0));
    EXPECT_TRUE(guard.rdlock(0));  // one read lock only
    EXPECT_TRUE(guard.wrlock(0));
    EXPECT_TRUE(guard.unlock());
    EXPECT_TRUE(onOtherThread([&] { return lock.trywrlock() && lock.unlock(); }));
    EXPECT_FALSE(lock.unlock());  // the guard's single read lock is gone
  }
  {
    QFAutoRWLock guard(lock);
    ASSERT_TRUE(guard.rdlock("r@x.cpp(1)", 0));
    ASSERT_TRUE(guard.wrlock("w@x.cpp(2)", 0));
    QFAutoRWLock copy(guard);
    EXPECT_TRUE(copy.unlock());  // holds nothing
    EXPECT_FALSE(onOtherThread([&] { return lock.tryrdlock(); }));
  }
  EXPECT_TRUE(onOtherThread([&] { return lock.trywrlock() && lock.unlock(); }));
  EXPECT_EQ(nullptr, new QFAutoRWLock(lock));
}

// The per-thread records and the shared word must agree through every way a
// thread's holding changes: first lock, nesting, upgrade, back to reading,
// last unlock; and a sleeper must be woken by the release that lets it in.
TEST(DlpRuntimeRWLock, WritingThenReadingKeepsOthersOutUntilTheLastUnlock) {
  QFRWLock lock;
  ASSERT_TRUE(lock.rdlock(0));
  ASSERT_TRUE(lock.wrlock(0));  // upgrade
  ASSERT_TRUE(lock.wrlock(0));  // nested write
  ASSERT_TRUE(lock.rdlock(0));  // read under the write
  EXPECT_FALSE(onOtherThread([&] { return lock.tryrdlock(); }));
  ASSERT_TRUE(lock.unlock());  // the inner read
  ASSERT_TRUE(lock.unlock());  // one write left
  EXPECT_FALSE(onOtherThread([&] { return lock.tryrdlock(); }));
  ASSERT_TRUE(lock.unlock());  // back to the first read only
  EXPECT_TRUE(onOtherThread([&] { return lock.tryrdlock() && lock.unlock(); }));
  EXPECT_FALSE(onOtherThread([&] { return lock.trywrlock(); }));
  ASSERT_TRUE(lock.unlock());
  EXPECT_FALSE(lock.unlock());
  EXPECT_TRUE(onOtherThread([&] { return lock.trywrlock() && lock.unlock(); }));
}

TEST(DlpRuntimeRWLock, OneThreadHoldsSeveralLocksApart) {
  QFRWLock first, second;
  ASSERT_TRUE(first.rdlock(0));
  ASSERT_TRUE(second.wrlock(0));
  ASSERT_TRUE(first.rdlock(0));
  EXPECT_TRUE(onOtherThread([&] { return first.tryrdlock() && first.unlock(); }));
  EXPECT_FALSE(onOtherThread([&] { return second.tryrdlock(); }));
  ASSERT_TRUE(second.unlock());
  EXPECT_TRUE(onOtherThread([&] { return second.trywrlock() && second.unlock(); }));
  EXPECT_FALSE(second.unlock());
  ASSERT_TRUE(first.unlock());
  ASSERT_TRUE(first.unlock());
  EXPECT_FALSE(first.unlock());
}

TEST(DlpRuntimeRWLock, AbilityQueriesNameTheHolder) {
  QFRWLock lock;
  const unsigned long self = static_cast<unsigned long>(pthread_self());
  const unsigned long other = 12345;
  EXPECT_TRUE(lock.isAbleWRLock(other));
  ASSERT_TRUE(lock.rdlock(0));
  EXPECT_TRUE(lock.isAbleWRLock(self));  // the only reader may upgrade
  EXPECT_FALSE(lock.isAbleWRLock(other));
  ASSERT_TRUE(lock.wrlock(0));
  EXPECT_TRUE(lock.isAbleRDLock(self));
  EXPECT_FALSE(lock.isAbleRDLock(other));
  ASSERT_TRUE(lock.unlock());
  ASSERT_TRUE(lock.unlock());
  EXPECT_TRUE(lock.isAbleRDLock(other));
}

TEST(DlpRuntimeRWLock, TimedOutWaitsLeaveTheLockUsable) {
  QFRWLock lock;
  ASSERT_TRUE(lock.wrlock(0));
  EXPECT_FALSE(onOtherThread([&] { return lock.rdlock(20); }));
  EXPECT_FALSE(onOtherThread([&] { return lock.wrlock("w@x.cpp(3)", 20); }));
  ASSERT_TRUE(lock.unlock());
  // The waiters' marks are gone with them: the lock is free for anyone.
  EXPECT_TRUE(onOtherThread([&] { return lock.wrlock(0) && lock.unlock(); }));
  EXPECT_TRUE(lock.rdlock(0) && lock.unlock());
}

// Writers take turns before they wait for readers: a writer that stops
// waiting gives its turn back, and a writer passes it on at its last write
// unlock, however its locks nest. A turn kept by mistake shows as a
// timed-out write below.
TEST(DlpRuntimeRWLock, WritersTakeTurnsAndPassThemOn) {
  QFRWLock lock;
  ReaderOnOtherThread reader(lock);
  EXPECT_FALSE(onOtherThread([&] { return lock.wrlock(20); }));
  EXPECT_FALSE(onOtherThread([&] { return lock.wrlock("w@x.cpp(5)", 20); }));
  EXPECT_FALSE(onOtherThread([&] { return lock.trywrlock(); }));
  EXPECT_TRUE(reader.Leave());

  ASSERT_TRUE(lock.wrlock(5000));
  ASSERT_TRUE(lock.rdlock(0));
  ASSERT_TRUE(lock.wrlock(0));
  EXPECT_FALSE(onOtherThread([&] { return lock.trywrlock(); }));
  ASSERT_TRUE(lock.unlock());
  ASSERT_TRUE(lock.unlock());
  EXPECT_FALSE(onOtherThread([&] { return lock.wrlock(20); }));
  ASSERT_TRUE(lock.unlock());

  // Writers in turn, readers among them: one writer at a time, and every
  // write granted.
  std::atomic<int> writing(0);
  std::atomic<int> mostWriting(0);
  std::atomic<int> refused(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (t % 3 == 2) {
          if (!lock.rdlock(5000)) ++refused;
          if (writing.load() != 0) mostWriting = 99;
          lock.unlock();
          continue;
        }
        if (!lock.wrlock(5000)) {
          ++refused;
          continue;
        }
        int now = ++writing;
        if (now > mostWriting) mostWriting = now;
        --writing;
        lock.unlock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, refused.load());
  EXPECT_EQ(1, mostWriting.load());
}

// Writers queued for the turn behind one that waits for a reader: each
// pass of the turn must reach one more of them, however many sleep, so
// every queued write is granted once the reader leaves. A pass that wakes
// nobody leaves a writer asleep until its time-out (a minute), far past the
// watch kept here.
TEST(DlpRuntimeRWLock, QueuedWritersAreWokenOneAfterAnother) {
  for (int queued : {1, 2, 5}) {
    SCOPED_TRACE("writers queued for the turn: " + std::to_string(queued));
    QFRWLock lock;
    ReaderOnOtherThread reader(lock);
    std::atomic<int> writing(0);
    std::atomic<int> mostWriting(0);
    std::vector<std::string> places;
    std::vector<std::future<bool>> writers;
    for (int w = 0; w <= queued; ++w) {
      places.push_back("queued@w.cpp(" + std::to_string(w) + ")");
      writers.push_back(std::async(std::launch::async, [&lock, &writing, &mostWriting, place = places.back()] {
        if (!lock.wrlock(place, 60000)) return false;
        int now = ++writing;
        if (now > mostWriting) mostWriting = now;
        --writing;
        return lock.unlock();
      }));
    }
    // Every writer waits (one for the reader, the others for the turn).
    auto waiting = [&places] {
      size_t found = 0;
      for (const auto& entry : QFCondition::getMapToWaitingLocations())
        for (const auto& where : entry.second) found += std::count(places.begin(), places.end(), where);
      return found;
    };
    while (waiting() < places.size()) std::this_thread::yield();
    EXPECT_TRUE(reader.Leave());
    auto watch = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (auto& writer : writers) {
      EXPECT_EQ(std::future_status::ready, writer.wait_until(watch)) << "a queued writer was not woken";
      EXPECT_TRUE(writer.get());
    }
    EXPECT_EQ(1, mostWriting.load());
    EXPECT_EQ(0u, waiting());
    EXPECT_TRUE(lock.trywrlock() && lock.unlock());
  }
}

TEST(DlpRuntimeRWLock, SleepingWriterAndUpgraderAreWokenByTheReleaseThatAdmitsThem) {
  QFRWLock lock;
  ReaderOnOtherThread reader(lock);
  // This thread reads too and upgrades once the other reader has gone; a
  // third thread waits to write, recording where it waits.
  ASSERT_TRUE(lock.rdlock(0));
  std::atomic<bool> writerDone(false);
  auto writer = std::async(std::launch::async, [&] {
    bool ok = lock.wrlock("writer@x.cpp(4)", 0);
    writerDone = true;
    return ok && lock.unlock();
  });
  auto waitingHere = [] {
    for (const auto& entry : QFCondition::getMapToWaitingLocations())
      for (const auto& where : entry.second)
        if (where == "writer@x.cpp(4)") return true;
    return false;
  };
  while (!waitingHere()) std::this_thread::yield();
  EXPECT_TRUE(reader.Leave());
  ASSERT_TRUE(lock.wrlock(0));  // upgrade: the writer still waits for this thread's read
  EXPECT_FALSE(writerDone);
  ASSERT_TRUE(lock.unlock());
  EXPECT_FALSE(writerDone);
  ASSERT_TRUE(lock.unlock());
  EXPECT_TRUE(writer.get());
  EXPECT_FALSE(waitingHere());
}

// ---- scan timer -------------------------------------------------------------

TEST(DlpRuntimeScanTimer, SettingsSwitchTheTimer) {
  struct Case {
    long limit;
    int granularity;
    bool on;
  } cases[] = {{0, 5, false}, {10, 31, false}, {10, 0, false}, {-1, 20, false}, {10, 30, true}, {1, 1, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.on, initLbTimer(c.limit, c.granularity)) << c.limit << "/" << c.granularity;
    EXPECT_EQ(c.on, lb_TimerReset());
    lb_TimerClear();
  }
  ASSERT_FALSE(initLbTimer(-1, 20));
  EXPECT_FALSE(lb_isTimeOut(1));
}

TEST(DlpRuntimeScanTimer, LevelsAndLimit) {
  ASSERT_TRUE(initLbTimer(1, 5));
  EXPECT_FALSE(lb_isTimeOut(1));  // never reset
  ASSERT_TRUE(lb_TimerReset());
  // Spin (no sleep) until past the 1 ms limit.
  while (!lb_isTimeOut(5)) {
  }
  EXPECT_FALSE(lb_isTimeOut(10));                               // above the granularity
  EXPECT_FALSE(onOtherThread([] { return lb_isTimeOut(1); }));  // per thread
  ASSERT_TRUE(initLbTimer(100000, 30));
  EXPECT_FALSE(lb_isTimeOut(10));
  ASSERT_TRUE(initLbTimer(1, 30));
  EXPECT_TRUE(lb_isTimeOut(10));  // the start time survived the new settings
  ASSERT_TRUE(initLbTimer(100000, 30));
  ASSERT_TRUE(lb_TimerReset());  // restarts the clock
  EXPECT_FALSE(lb_isTimeOut(10));
  lb_TimerClear();
  ASSERT_TRUE(initLbTimer(1, 30));
  EXPECT_FALSE(lb_isTimeOut(10));
  initLbTimer(0, 0);
}

TEST(DlpRuntimeScanTimer, ElapsedEqualToLimitIsNoTimeOut) {
  timeval start = {100, 500000};
  timeval now = {100, 510999};
  EXPECT_EQ(10, qfbasic::CLbTimer::m_TimeCalculate(start, now));
  timeval later = {101, 0};
  EXPECT_EQ(500, qfbasic::CLbTimer::m_TimeCalculate(start, later));
}

}  // namespace

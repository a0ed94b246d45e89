// Concurrency checks run under ThreadSanitizer (a program of its own): eight
// threads share a mutex, a read/write lock, the thread registry and the
// charset converters. Counts prove mutual exclusion; TSan proves the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "qfbasic/iconv.h"
#include "qfbasic/icu_binding.h"
#include "qfbasic/mutex.h"
#include "qfbasic/rwlock.h"
#include "qfbasic/thread.h"

using qfbasic::QFThread;

namespace {

const int kThreads = 8;

// Runs `body` on kThreads QFThreads and joins them.
template <typename Body>
void runOnThreads(const char* name, Body body) {
  struct Runner : qfbasic::PTHREAD_FUNC_IF {
    Body* body;
    int index;
    void* operator()() override {
      (*body)(index);
      return nullptr;
    }
  };
  std::vector<Runner> runners(kThreads);
  std::vector<std::unique_ptr<QFThread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    runners[i].body = &body;
    runners[i].index = i;
    threads.emplace_back(new QFThread(name, runners[i], false));
    ASSERT_TRUE(threads.back()->start(0UL, 0, SCHED_OTHER));
  }
  for (auto& thread : threads) EXPECT_TRUE(thread->join());
}

TEST(DlpRuntimeConcurrency, MutexReentryAndLocations) {
  qfbasic::QFMutex counted(false), recursive(true);
  long shared = 0;
  runOnThreads("mutex", [&](int index) {
    std::string where = qfbasic::getLocationWithThreadName("mutex", __FILE__, __LINE__);
    for (int i = 0; i < 300; ++i) {
      qfbasic::QFAutoMutex outer(counted);
      ASSERT_TRUE(outer.lock(where, 0));
      ASSERT_TRUE(counted.lock(index % 2 ? 1000 : 0));  // re-entry
      qfbasic::QFAutoLockedMutex inner(recursive);
      ++shared;
      counted.unlock();
    }
  });
  EXPECT_EQ(kThreads * 300, shared);
}

TEST(DlpRuntimeConcurrency, ReadWriteLockWithUpgrader) {
  qfbasic::QFRWLock lock;
  long value = 0;
  std::atomic<long> reads(0);
  runOnThreads("rwlock", [&](int index) {
    for (int i = 0; i < 200; ++i) {
      qfbasic::QFAutoRWLock guard(lock);
      if (index == 0) {
        // The upgrader: read, then write under its own read lock.
        ASSERT_TRUE(guard.rdlock(0));
        long seen = value;
        if (guard.wrlock(50)) value = seen + 1;
      } else if (index % 2) {
        ASSERT_TRUE(guard.wrlock(0));
        ++value;
      } else {
        ASSERT_TRUE(guard.rdlock(0));
        reads += value >= 0;
      }
    }
  });
  EXPECT_GE(value, 4 * 200);
  EXPECT_EQ(3 * 200, reads.load());
}

// Nested and mixed holds on one lock: a thread that writes is alone, and
// readers never overlap a writer, whatever the nesting.
TEST(DlpRuntimeConcurrency, ReadWriteLockExclusionWithNesting) {
  qfbasic::QFRWLock lock;
  std::atomic<int> readersIn(0), writersIn(0);
  std::atomic<int> faults(0);
  long plain = 0;  // written only under the write lock: TSan checks the rest
  runOnThreads("rwnest", [&](int index) {
    for (int i = 0; i < 300; ++i) {
      int shape = (i + index) % 4;
      if (shape == 0) {
        ASSERT_TRUE(lock.wrlock(0));
        ASSERT_TRUE(lock.rdlock(0));  // read under the write
        if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0) ++faults;
        ++plain;
        writersIn.fetch_sub(1);
        lock.unlock();
        lock.unlock();
      } else if (shape == 1 && index % 2) {
        ASSERT_TRUE(lock.rdlock(0));
        readersIn.fetch_add(1);
        readersIn.fetch_sub(1);
        if (lock.wrlock(5)) {  // upgrade when this thread is the only reader
          if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0) ++faults;
          ++plain;
          writersIn.fetch_sub(1);
          lock.unlock();
        }
        lock.unlock();
      } else {
        ASSERT_TRUE(lock.rdlock(index % 3 ? 0 : 1000));
        ASSERT_TRUE(lock.rdlock(0));
        readersIn.fetch_add(1);
        if (writersIn.load() != 0) ++faults;
        long seen = plain;
        (void)seen;
        readersIn.fetch_sub(1);
        lock.unlock();
        lock.unlock();
      }
    }
  });
  EXPECT_EQ(0, faults.load());
  EXPECT_TRUE(lock.trywrlock() && lock.unlock());
}

TEST(DlpRuntimeConcurrency, RegistryAndLocationTexts) {
  std::atomic<int> named(0);
  runOnThreads("registry", [&](int) {
    for (int i = 0; i < 50; ++i) {
      QFThread::touchCurrentThread();
      if (qfbasic::getLocationWithThreadName("f", "a/b.cpp", 1).compare(0, 8, "registry") == 0) ++named;
      QFThread::getNames();
      QFThread::getNamedThreadCPUTimeByMillisec();
    }
  });
  EXPECT_EQ(kThreads * 50, named.load());
  EXPECT_EQ(0u, QFThread::autoDelete());
}

TEST(DlpRuntimeConcurrency, SharedConverters) {
  ASSERT_EQ(1, load_icu("/usr/lib/x86_64-linux-gnu/libicuuc.so.72", "/usr/lib/x86_64-linux-gnu/libicui18n.so.72"));
  const char* charsets[] = {"ISO-8859-1", "Shift_JIS", "GB2312"};
  const std::string encoded[] = {"caf\xe9", "\x82\xa0\x82\xa2", "\xc4\xe3\xba\xc3"};
  const std::string utf8[] = {"caf\xc3\xa9", "\xe3\x81\x82\xe3\x81\x84", "\xe4\xbd\xa0\xe5\xa5\xbd"};
  std::atomic<int> good(0);
  runOnThreads("iconv", [&](int index) {
    for (int i = 0; i < 200; ++i) {
      int which = (index + i) % 3;
      std::string out;
      if (qfbasic::QFIConv::convertIntoUTF8(charsets[which], encoded[which], out) && out == utf8[which]) ++good;
    }
  });
  EXPECT_EQ(kThreads * 200, good.load());
}

}  // namespace

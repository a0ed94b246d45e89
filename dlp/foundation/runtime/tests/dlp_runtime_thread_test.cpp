// Tests of QFThread and its registry, and of the lock-location text.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "qfbasic/thread.h"
#include "runtime_test_support.h"

using qfbasic::QFThread;

namespace {

// Body that waits until released, so tests see a running thread.
struct Gate {
  // Members are initialised in the order they are declared, so each promise has to stand before
  // the future taken from it.
  std::promise<void> release;
  std::shared_future<void> opened{release.get_future().share()};
  std::promise<void> enteredPromise;
  std::future<void> entered{enteredPromise.get_future()};
};

// Signals first and then blocks, so a test that has waited on `entered` knows the thread is
// registered and inside its body. A Gate serves one run, because a second set_value() on the same
// promise throws. The argument is returned so that getResult() can be compared with it.
void* gatedBody(void* argument) {
  Gate* gate = static_cast<Gate*>(argument);
  gate->enteredPromise.set_value();
  gate->opened.wait();
  return argument;
}

void* throwingBody(void*) { throw std::runtime_error("boom"); }

// Points at a vector local to the test. The thread writes it and the test reads it after join(),
// so no lock is needed.
std::vector<int>* g_cleanOrder = nullptr;
void recordCleanup(void* value) { g_cleanOrder->push_back(static_cast<int>(reinterpret_cast<intptr_t>(value))); }

// Opens the gate on the first request only. stopByStopper() asks again while the object is
// registered, even after its thread has ended, and a second set_value() would throw.
struct FlagStopper : qfbasic::QFThreadStopper {
  Gate* gate;
  explicit FlagStopper(Gate* g) : gate(g) {}
  bool asked = false;
  bool stop() override {
    if (!asked) gate->release.set_value();
    asked = true;
    return true;
  }
};

TEST(DlpRuntimeThread, StartRunJoinAndResult) {
  Gate gate;
  QFThread thread("worker", &gatedBody, &gate, false);
  EXPECT_FALSE(thread.isAlive());
  ASSERT_TRUE(thread.start(0UL, 0, SCHED_OTHER));
  gate.entered.wait();
  EXPECT_TRUE(thread.isAlive());
  EXPECT_FALSE(thread.start(0UL, 0, SCHED_OTHER));  // already running
  // The exact list holds only if no earlier test left a name registered.
  EXPECT_EQ(std::vector<std::string>{"worker"}, QFThread::getNames());
  EXPECT_EQ(1u, QFThread::getThreadIds("worker").size());
  EXPECT_EQ(std::vector<unsigned long>{thread.getThreadId()}, QFThread::getNativeThreadIds("worker"));
  EXPECT_EQ("worker", QFThread::getName(thread.getThreadId()));
  EXPECT_GE(thread.getCPUTimeByMillisec(), 0);
  gate.release.set_value();
  EXPECT_TRUE(thread.join());
  EXPECT_FALSE(thread.isAlive());
  // run() stores the result before it clears `alive`, so it is there once join() has waited for
  // the thread.
  EXPECT_EQ(&gate, thread.getResult());
  // The ending thread removed its own name; the QFThread object itself stays in the id map until
  // it is destroyed.
  EXPECT_TRUE(QFThread::getNames().empty());
}

TEST(DlpRuntimeThread, TwoJoinersBothReturn) {
  Gate gate;
  QFThread thread("joined", &gatedBody, &gate, false);
  ASSERT_TRUE(thread.start(0UL, 0, SCHED_OTHER));
  gate.entered.wait();
  // Only one of them joins the pthread; the other returns without waiting.
  auto first = std::async(std::launch::async, [&] { return thread.join(); });
  // The lookup by id still succeeds after the other joiner is done, since the map entry lasts
  // until the destructor, so both calls give true.
  auto second = std::async(std::launch::async, [&] { return QFThread::join(thread.getThreadId()); });
  gate.release.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(QFThread::join(123456789UL));
}

TEST(DlpRuntimeThread, ExceptionStillRunsCleanupInOrder) {
  SyslogCapture capture;
  std::vector<int> order;
  g_cleanOrder = &order;
  QFThread thread("thrower", &throwingBody, nullptr, false);
  // The pointer value itself is the data: recordCleanup() casts it back to the integer 1 or 2.
  thread.addCleanner(&recordCleanup, reinterpret_cast<void*>(1));
  thread.addCleanner(nullptr, nullptr);  // ignored
  thread.addCleanner(&recordCleanup, reinterpret_cast<void*>(2));
  ASSERT_TRUE(thread.start(0UL, 0, SCHED_OTHER));
  ASSERT_TRUE(thread.join());
  // Cleaners run first in, first out, the reverse of pthread_cleanup_push().
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  // The throw came before the assignment in run(), so the null set by the constructor remains.
  EXPECT_EQ(nullptr, thread.getResult());
  EXPECT_FALSE(thread.isAlive());
  EXPECT_TRUE(capture.contains(0, "exception: boom"));
}

TEST(DlpRuntimeThread, JoinSelfAndNeverRan) {
  SyslogCapture capture;
  struct SelfJoin : qfbasic::PTHREAD_FUNC_IF {
    QFThread* self = nullptr;
    bool joined = true;
    void* operator()() override {
      joined = self->join();
      return nullptr;
    }
  } body;
  QFThread thread("selfjoin", body, false);
  // Must be set before start(), as the body uses the pointer at once. `body` is declared before
  // `thread` and so outlives it, which matters because QFThread keeps just its address.
  body.self = &thread;
  ASSERT_TRUE(thread.start(0UL, 0, SCHED_OTHER));
  ASSERT_TRUE(thread.join());
  EXPECT_FALSE(body.joined);
  EXPECT_TRUE(capture.contains(3, "can not join itself"));

  // The null argument is harmless because this body is never run. Without a run the CPU clock is
  // still -1, which makes clock_gettime() fail.
  QFThread idle("idle", &gatedBody, nullptr, false);
  EXPECT_EQ(-1, idle.getCPUTimeByMillisec());
  EXPECT_TRUE(capture.contains(3, "failed at clock_gettime() for thread(idle)"));
  EXPECT_FALSE(idle.stop());
}

TEST(DlpRuntimeThread, DetachedThreadFreesItself) {
  std::atomic<int> ran(0);
  // One body object is shared by all twenty threads, hence the atomic counter.
  struct Body : qfbasic::PTHREAD_FUNC_IF {
    std::atomic<int>* ran;
    void* operator()() override {
      ++*ran;
      return nullptr;
    }
  } body;
  body.ran = &ran;
  for (int i = 0; i < 20; ++i) {
    // Has to come from new: the ending thread deletes the object through its thread-specific key,
    // and the pointer may dangle as soon as start() returns.
    QFThread* thread = new QFThread("detached", body, true);
    ASSERT_TRUE(thread->start(0UL, 0, SCHED_OTHER));  // never touched again
  }
  while (ran < 20 || !QFThread::getMapIdToQFThread().empty()) std::this_thread::yield();
  EXPECT_TRUE(QFThread::getNames().empty());
}

TEST(DlpRuntimeThread, AutoDeleteReapsOnlyFinishedMarkedThreads) {
  Gate gate;
  QFThread* finished = new QFThread("reaped", &gatedBody, &gate, false);
  finished->enableAutoDeletable();
  // Opened before the start, so the body passes straight through its wait.
  gate.release.set_value();
  ASSERT_TRUE(finished->start(0UL, 0, SCHED_OTHER));
  Gate running;
  QFThread* busy = new QFThread("busy", &gatedBody, &running, false);
  busy->enableAutoDeletable();
  ASSERT_TRUE(busy->start(0UL, 0, SCHED_OTHER));
  running.entered.wait();
  while (finished->isAlive()) std::this_thread::yield();
  // "busy" is marked as well but still alive, so just the finished one is counted and freed.
  EXPECT_EQ(1u, QFThread::autoDelete());
  EXPECT_EQ(0u, QFThread::autoDelete());
  running.release.set_value();
  while (busy->isAlive()) std::this_thread::yield();
  EXPECT_EQ(1u, QFThread::autoDelete());  // the busy one, now ended
}

TEST(DlpRuntimeThread, StopByStopperAsksAndWaits) {
  SyslogCapture capture;
  Gate withStopper, withoutStopper;
  FlagStopper stopper(&withStopper);
  QFThread stoppable("stoppable", &gatedBody, &withStopper, false);
  stoppable.setStopper(stopper);
  QFThread stubborn("stubborn", &gatedBody, &withoutStopper, false);
  ASSERT_TRUE(stoppable.start(0UL, 0, SCHED_OTHER));
  ASSERT_TRUE(stubborn.start(0UL, 0, SCHED_OTHER));
  withStopper.entered.wait();
  withoutStopper.entered.wait();
  // A timeout of 0 skips the waiting loop: the stoppers are asked, and the call returns after its
  // short sleep with "stubborn" still running.
  QFThread::stopByStopper(pthread_self(), 0, false);
  EXPECT_TRUE(capture.contains(6, "stopper for thread[stoppable("));
  EXPECT_TRUE(capture.contains(6, "no QFThreadStopper for thread(stubborn)"));
  EXPECT_TRUE(stoppable.join());
  // Nobody else opens this gate, and without it the join below would wait forever.
  withoutStopper.release.set_value();
  EXPECT_TRUE(stubborn.join());
  QFThread::stopByStopper(pthread_self(), 1, false);  // nothing alive: returns after one pass
}

TEST(DlpRuntimeThread, RegistrationOfNames) {
  SyslogCapture capture;
  const unsigned long self = static_cast<unsigned long>(pthread_self());
  EXPECT_EQ("", QFThread::getName(self));
  EXPECT_FALSE(QFThread::isRegisteredThread());
  QFThread::registerThread("main");
  QFThread::registerThread("main");
  EXPECT_EQ(1u, QFThread::getThreadIds("main").size());
  // The id is filed under "other" too, although its own name stays "main"; that is why getNames()
  // lists both.
  QFThread::registerThread("other");
  EXPECT_TRUE(capture.contains(3, "FIX CALLER! multiple registration with different names"));
  EXPECT_EQ("main", QFThread::getName(self));
  EXPECT_EQ((std::vector<std::string>{"main", "other"}), QFThread::getNames());
  std::string location = qfbasic::getLocationWithThreadName("lock", "a/b.cpp", 12);
  EXPECT_EQ("main(tid=" + std::to_string(self) + "):lock@b.cpp(12)", location);
  // Removes the id's name whatever name is given, so the second call has just the "main" list left
  // to clear.
  QFThread::unregisterThread("other");
  QFThread::unregisterThread("main");
  EXPECT_TRUE(QFThread::getNames().empty());
  location = qfbasic::getLocationWithThreadName("lock", "a/b.cpp", 12);
  // An unregistered thread has an empty name, so the text starts straight at the id.
  EXPECT_EQ(0u, location.find("(tid="));
  EXPECT_TRUE(QFThread::getThreadIds("nobody").empty());
}

TEST(DlpRuntimeThread, TouchCounters) {
  std::string text;
  // The test's own thread has no QFThread object, so there is nothing to touch and `text` is left
  // as it was.
  EXPECT_FALSE(QFThread::touchCurrentThread());
  EXPECT_FALSE(QFThread::getCurrentThreadTouched(text));
  EXPECT_TRUE(text.empty());

  struct Toucher : qfbasic::PTHREAD_FUNC_IF {
    std::string text;
    bool touched = false;
    void* operator()() override {
      touched = QFThread::touchCurrentThread() && QFThread::touchCurrentThread();
      QFThread::getCurrentThreadTouched(text);
      return nullptr;
    }
  } body;
  QFThread thread("toucher", body, false);
  ASSERT_TRUE(thread.start(0UL, 0, SCHED_OTHER));
  thread.join();
  EXPECT_TRUE(body.touched);
  EXPECT_NE(std::string::npos, body.text.find("touchedCount(2), overTouchedCount(0)"));

  // Puts the counter at its highest value, so one touch wraps it to 0 and carries 1 into the
  // overflow count.
  thread.setTouchedCountsForTest(0, ~0ULL);
  thread.touch();
  long start, last;
  unsigned long long over, touched;
  thread.getTouched(start, last, over, touched);
  EXPECT_EQ(0ULL, touched);
  EXPECT_EQ(1ULL, over);
}

}  // namespace

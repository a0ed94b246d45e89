// The thread wrapper: Run on a thread of its own, Join, restart, Exit.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apr/AprWrapper.h"

namespace {

// Checks start, join and early exit by subclassing CAprThread: Run leaves marks in counters and
// flags, and the test reads them after Join. A thread object has to be joined before it can be
// started again. The plain field runner is read only once Join has returned, since the thread
// writes it without a lock.
class CountingThread : public CAprThread {
 public:
  explicit CountingThread(size_t stack = 0) : CAprThread(stack) {}
  void Run() override {
    runner = std::this_thread::get_id();
    ++runs;
    if (exitEarly) Exit();
    ++passedExit;
  }
  std::atomic<int> runs{0};
  std::atomic<int> passedExit{0};
  std::thread::id runner;
  bool exitEarly = false;
};

TEST(AprThread, RunsOnItsOwnThreadAndJoinWaitsForIt) {
  CountingThread thread;
  EXPECT_EQ(0, thread.Join());  // nothing started: returns at once
  ASSERT_EQ(0, thread.Start());
  EXPECT_EQ(0, thread.Join());
  EXPECT_EQ(1, thread.runs.load());
  EXPECT_NE(std::this_thread::get_id(), thread.runner);
}

TEST(AprThread, StartsAgainAfterJoinButNotBefore) {
  CountingThread thread(256 * 1024);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(0, thread.Start());
    // Refused even if Run has already returned: it is the join that frees the object for the next
    // start.
    EXPECT_NE(0, thread.Start()) << "a second start before the join";
    ASSERT_EQ(0, thread.Join());
    EXPECT_EQ(round, thread.runs.load());
  }
}

TEST(AprThread, ExitEndsTheThreadWhereItIsCalled) {
  CountingThread thread;
  thread.exitEarly = true;
  ASSERT_EQ(0, thread.Start());
  ASSERT_EQ(0, thread.Join());
  EXPECT_EQ(1, thread.runs.load());
  // Run raises runs before Exit and passedExit after it, so 1 and 0 show that Exit did not return.
  EXPECT_EQ(0, thread.passedExit.load());
}

TEST(AprThread, SeveralJoinersAllReturnOnceRunHasReturned) {
  struct Gate : public CAprThread {
    Gate() : CAprThread(0) {}
    void Run() override {
      while (!open.load()) std::this_thread::yield();
      ended = true;
    }
    std::atomic<bool> open{false}, ended{false};
  } gate;
  ASSERT_EQ(0, gate.Start());
  std::atomic<int> joined{0};
  std::atomic<bool> sawRunning{false};
  std::thread first([&] {
    // A Join that came back while Run still spun would find ended false and leave the count short
    // of 2.
    if (gate.Join() == 0 && gate.ended) ++joined;
  });
  std::thread second([&] {
    if (gate.Join() == 0 && gate.ended) ++joined;
  });
  sawRunning = joined.load() == 0;
  gate.open = true;
  first.join();
  second.join();
  EXPECT_TRUE(sawRunning.load());
  EXPECT_EQ(2, joined.load());
}

}  // namespace

// Tests of how the library's SQLite connections wait for each other: the
// busy handler's pauses and time-out, and the write gate of one process.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "os_test_support.h"
#include "sqlite_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class SqliteWaitTest : public os_test::DataDirTest {
 protected:
  // A connection to a file of the folder, in write-ahead-log mode.
  sqlite3* Open(const char* name) {
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open(Path(name).c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr));
    return db;
  }
};

TEST(BusyPauses, StartShortGrowAndAddUp) {
  struct Case {
    int count;
    int pause;
    long long waitedBefore;
  } cases[] = {{0, 50, 0}, {1, 100, 50}, {3, 500, 350}, {5, 2000, 1850}, {6, 2000, 3850}, {10, 2000, 11850}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(c.pause, notes_sa::BusyPauseMicros(c.count));
    EXPECT_EQ(c.waitedBefore, notes_sa::BusyWaitedMicros(c.count));
  }
}

// A writer behind another connection's write transaction keeps trying
// until that one commits, and gives up with SQLITE_BUSY once its time is up.
TEST_F(SqliteWaitTest, TheBusyHandlerWaitsForTheLockUntilItsTimeIsUp) {
  sqlite3* holder = Open("a.db");
  sqlite3* waiter = Open("a.db");
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "CREATE TABLE t(x)", nullptr, nullptr, nullptr));
  notes_sa::InstallBusyWait(waiter, 50);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  Clock::time_point start = Clock::now();
  EXPECT_EQ(SQLITE_BUSY, sqlite3_exec(waiter, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  EXPECT_GE(Clock::now() - start, milliseconds(50));

  notes_sa::InstallBusyWait(waiter, 60000);
  std::thread committer([holder] {
    std::this_thread::sleep_for(milliseconds(100));
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });
  start = Clock::now();
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(waiter, "BEGIN IMMEDIATE; INSERT INTO t VALUES(1); COMMIT", nullptr, nullptr,
                                    nullptr));
  committer.join();
  EXPECT_LT(Clock::now() - start, milliseconds(30000));
  sqlite3_close(waiter);
  sqlite3_close(holder);
}

// One gate per file, whatever the connection; none for a database without
// a file.
TEST_F(SqliteWaitTest, ConnectionsOfOneFileShareItsGate) {
  sqlite3* first = Open("a.db");
  sqlite3* second = Open("a.db");
  sqlite3* other = Open("b.db");
  sqlite3* memory = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &memory));
  std::shared_ptr<notes_sa::WriteGate> gate = notes_sa::WriteGate::Of(first);
  ASSERT_NE(nullptr, gate);
  EXPECT_EQ(gate, notes_sa::WriteGate::Of(second));
  EXPECT_NE(gate, notes_sa::WriteGate::Of(other));
  EXPECT_EQ(nullptr, notes_sa::WriteGate::Of(memory));
  for (sqlite3* db : {first, second, other, memory}) sqlite3_close(db);
}

// The turn goes to one thread at a time; the holder asking again is told
// no at once (it writes through a second connection and SQLite decides);
// a waiter gets the turn when it is given back, by any thread, and gives
// up after its time-out.
TEST(WriteGate, OneTurnAtATime) {
  notes_sa::WriteGate gate;
  ASSERT_TRUE(gate.Enter(1000));
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(gate.Enter(60000));
  EXPECT_LT(Clock::now() - start, milliseconds(30000));

  std::thread late([&gate] { EXPECT_FALSE(gate.Enter(50)); });
  late.join();

  std::atomic<bool> entered(false);
  std::thread waiter([&gate, &entered] {
    entered = gate.Enter(60000);
    if (entered) gate.Leave();
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(entered);
  std::thread([&gate] { gate.Leave(); }).join();
  waiter.join();
  EXPECT_TRUE(entered);
  EXPECT_TRUE(gate.Enter(1000));
  gate.Leave();
}

// Threads contending for the turn: turns given back at once, held for a
// few microseconds and held for a while, by a busy holder and by one that
// sleeps. Every Enter must get the turn long before its time-out (a waiter
// that nobody wakes would wait it out), and no two threads may ever hold
// the turn at once.
TEST(WriteGate, ContendingThreadsAllGetTheTurnOneAtATime) {
  struct Case {
    const char* name;
    int holdMicros;
    int rounds;
  };
  const Case cases[] = {
      {"given back at once", 0, 2000},
      {"held a few microseconds", 4, 1000},
      {"held a while", 200, 200},
  };
  constexpr int kThreads = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notes_sa::WriteGate gate;
    std::atomic<int> holders(0);
    std::atomic<int> overlaps(0);
    std::atomic<int> refused(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < c.rounds; ++round) {
          if (!gate.Enter(10000)) {
            ++refused;
            continue;
          }
          if (holders.fetch_add(1) != 0) ++overlaps;
          // Every other holder sleeps, so that waiters meet both a busy
          // holder and one that is off the processor.
          if (c.holdMicros > 0 && (round + t) % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(c.holdMicros));
          } else {
            const Clock::time_point end = Clock::now() + std::chrono::microseconds(c.holdMicros);
            while (Clock::now() < end) {
            }
          }
          holders.fetch_sub(1);
          gate.Leave();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, refused.load());
    EXPECT_EQ(0, overlaps.load());
    EXPECT_TRUE(gate.Enter(0));  // free again: an idle gate takes no time to enter
    gate.Leave();
  }
}

// Waiters that give up while others keep waiting: each that times out has
// marked the turn as waited for, and a wake-up it takes away or leaves
// behind must not strand a patient waiter (it would sleep out its whole
// time-out) nor leave the turn looking held once everyone is done.
TEST(WriteGate, WaitersThatGiveUpLeaveNoPatientWaiterAsleep) {
  notes_sa::WriteGate gate;
  constexpr int kImpatient = 2;
  constexpr int kPatient = 3;
  constexpr int kRounds = 200;
  std::atomic<int> patientRefused(0);
  std::atomic<int> overlaps(0);
  std::atomic<int> holders(0);
  std::atomic<bool> done(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < kImpatient; ++t) {
    threads.emplace_back([&] {
      while (!done) {
        if (gate.Enter(0)) {  // gives up at once when the turn is held
          if (holders.fetch_add(1) != 0) ++overlaps;
          holders.fetch_sub(1);
          gate.Leave();
        }
        std::this_thread::yield();
      }
    });
  }
  std::vector<std::thread> patient;
  for (int t = 0; t < kPatient; ++t) {
    patient.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        if (!gate.Enter(5000)) {
          ++patientRefused;
          continue;
        }
        if (holders.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        holders.fetch_sub(1);
        gate.Leave();
      }
    });
  }
  for (std::thread& thread : patient) thread.join();
  done = true;
  for (std::thread& thread : threads) thread.join();
  // A stranded waiter sleeps out its time-out and is refused.
  EXPECT_EQ(0, patientRefused.load());
  EXPECT_EQ(0, overlaps.load());
  EXPECT_TRUE(gate.Enter(0));
  gate.Leave();
}

}  // namespace

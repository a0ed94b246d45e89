// sqlite_wait.h - how this library's SQLite connections wait for a lock
// that another connection holds.
//
// SQLite's own busy timeout sleeps 1, 2, 5, 10 ... up to 100 ms between
// tries. A write transaction here lasts well under a millisecond, so a
// writer that lost a race slept many times longer than the lock was held:
// with several scan threads writing one mail box, most of the waiting was
// sleep after the lock was free again. Two remedies:
// - InstallBusyWait: a busy handler whose pauses start at 50 us and grow to
//   2 ms, up to the same total time as before.
// - WriteGate: the writers of one process to one database file take turns
//   on a gate before they ask SQLite for the file's write lock, so a thread
//   that waits behind another thread of its own process is woken the
//   moment that one commits, without polling. Writers of other processes
//   still meet at SQLite's lock and wait through the busy handler.
#ifndef NOTES_SRC_SQLITE_WAIT_H
#define NOTES_SRC_SQLITE_WAIT_H

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sqlite_frame_vfs.h"

namespace notes_sa {

// Sets the connection's busy handler: short pauses until timeoutMs have
// been waited in all, then SQLITE_BUSY as with sqlite3_busy_timeout.
void InstallBusyWait(sqlite3* db, int timeoutMs);

// The pause (in microseconds) before try number `count` + 1, and the sum of
// the pauses before it; the handler gives up once that sum reaches the
// timeout.
int BusyPauseMicros(int count);
long long BusyWaitedMicros(int count);

// The turn of one process's writers to one database file (one gate per
// device and inode).
class WriteGate {
 public:
  // The gate of the main database file of db; null when the file cannot be
  // named (an in-memory or temporary database).
  static std::shared_ptr<WriteGate> Of(sqlite3* db);

  // Takes the turn, waiting at most timeoutMs. False without waiting when
  // the calling thread holds the turn already (it writes through a second
  // connection: SQLite's lock decides, as without the gate), false after
  // the time-out.
  bool Enter(int timeoutMs);
  // Gives the turn back; any thread may (a transaction may end on another
  // thread than the one that began it).
  void Leave();

  // What the last write of a note by a connection of this process left for
  // the next write to stamp from (see NoteStore::ReadWriteStampsLocked),
  // kept with the log index header its commit left: it holds while the
  // file's header is still that one, whichever connection looks.
  struct Stamps {
    int64_t quotaLimitKb = 0;
    int64_t lastModified = 0;
    int64_t until = 0;
  };
  void RememberStamps(const LogHeader& header, const Stamps& stamps);
  // False when the last remembered write is not the file's last commit.
  bool StampsAt(const LogHeader& header, Stamps* stamps);

 private:
  // The turn is one futex word: 0 free, 1 held, 2 held with a thread that
  // may be waiting (the holder's Leave then wakes one). A mutex and a
  // condition variable cost every hand-over a second lock and the
  // condition variable's own futex calls.
  std::atomic<int> state_{0};
  std::atomic<std::thread::id> holder_{std::thread::id()};
  std::mutex stampsMutex_;  // guards the three below
  bool stampsKnown_ = false;
  LogHeader stampsHeader_;
  Stamps stamps_;
};

// One turn at a gate held for a scope, or until Leave.
class WriteTurn {
 public:
  WriteTurn() = default;
  ~WriteTurn() { Leave(); }
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;

  // Takes the turn of gate (nothing when gate is null); see WriteGate::Enter.
  void Enter(const std::shared_ptr<WriteGate>& gate, int timeoutMs);
  void Leave();
  bool held() const { return gate_ != nullptr; }

 private:
  std::shared_ptr<WriteGate> gate_;  // set while the turn is held
};

}  // namespace notes_sa

#endif  // NOTES_SRC_SQLITE_WAIT_H

// rwlock.h - re-entrant read/write lock over a QFCondition.
//
// A per-thread record of held locks makes it re-entrant in any mix: a thread
// may take read and write locks again and again and releases them one at a
// time, the most recent first. Each thread keeps its own records (no lock is
// needed to read them); one atomic word says how many threads read and
// whether one writes, so a thread's first lock and its last unlock cost one
// atomic operation and nested locks none. Grant rules (for the calling thread):
//   read  - no other thread holds a write lock;
//   write - no other thread holds any lock (so a reader upgrades once it is
//           the only holder).
// There is no writer preference: readers keep entering while a writer waits.
// Writers that hold nothing wait their turn among themselves first.
// Two readers that both ask to upgrade wait for each other until their
// time-outs; callers that upgrade must pass a time-out.
// Locks belong to threads: only the thread that took a lock releases it.
// A waiter spins briefly, then sleeps (futex) until a release may let it
// in; ms bounds the time the lock stays out of its reach. The location forms
// also record the location while they take the condition's mutex (held only
// to test the grant) and while they wait.
#ifndef QFBASIC_RWLOCK_H
#define QFBASIC_RWLOCK_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "qfbasic/mutex.h"

namespace qfbasic {

class QFRWLock : public QFCondition {
 public:
  static constexpr char LOCK_RD = 'R';
  static constexpr char LOCK_WR = 'W';

  struct _QFRWLOCK_STAT {
    unsigned long rdCount = 0;
    unsigned long wrCount = 0;
    std::vector<char> lockOrder;  // 'R'/'W' per held lock, in grant order
  };

  QFRWLock();
  QFRWLock(const QFRWLock&);  // a new, independent, unlocked lock
  QFRWLock& operator=(const QFRWLock&) { return *this; }
  virtual ~QFRWLock();

  // ms 0 waits without limit. Each wait uses the full ms again: ms bounds the
  // time without a release by another thread, not the total time.
  bool rdlock(unsigned long ms);
  bool rdlock(const std::string& location, unsigned long ms);
  bool wrlock(unsigned long ms);
  bool wrlock(const std::string& location, unsigned long ms);
  bool tryrdlock();
  bool tryrdlock(const std::string& location);
  bool trywrlock();
  bool trywrlock(const std::string& location);
  // Releases the calling thread's most recent lock.
  bool unlock();

  bool isAbleRDLock(const unsigned long& thread);
  bool isAbleWRLock(const unsigned long& thread);

 private:
  bool acquire(char kind, const std::string* location, unsigned long ms, bool tryOnly);
  // Changes the word for a grant the held record needs; false when the
  // grant rule does not hold now.
  bool tryGrant(char kind, const _QFRWLOCK_STAT& held);
  bool waitForGrantable(char kind, uint32_t ownReaders, unsigned long ms);
  void releaseReader();
  void releaseWriter(bool stillReading, bool passTurn);
  void wakeSleepers();
  // Takes the writers' turn; with grantIfFree also the write lock in the
  // same step when no thread holds anything (granted says whether it did).
  bool takeWriterTurn(const std::string* location, unsigned long ms, bool tryOnly, bool grantIfFree, bool& granted);
  void passWriterTurn();
  void wakeTurnSleeper();

  // Low bits: threads that hold read locks only; kTurn: a writer that held
  // nothing has the writers' turn; kWriter: one thread holds a write lock
  // (and no other thread holds anything); kWaiters: a thread sleeps until a
  // release may grant its lock. The word and the writer's id are what every
  // lock and unlock touches: they get a cache line of their own, away from
  // the condition's fields and the sleepers' counters.
  alignas(64) std::atomic<uint32_t> word{0};
  std::atomic<unsigned long> writerThread{0};
  // What sleepers wait on; each wake adds one.
  alignas(64) std::atomic<uint32_t> wakeups{0};  // threads waiting for a grant
  std::atomic<uint32_t> turnWakeups{0};          // writers waiting for the turn
  std::atomic<uint32_t> turnSleepers{0};         // writers counted in to sleep for the turn
  std::atomic<bool> turnWakePending{false};      // one of them is woken and has not looked yet
};

// Scoped guard holding at most one read and one write lock; stack only.
class QFAutoRWLock {
 public:
  explicit QFAutoRWLock(QFRWLock& lock);
  QFAutoRWLock(const QFAutoRWLock& other);
  QFAutoRWLock& operator=(const QFAutoRWLock&) { return *this; }
  ~QFAutoRWLock();

  bool rdlock(unsigned long ms);
  bool rdlock(const std::string& location, unsigned long ms);
  bool tryrdlock();
  bool tryrdlock(const std::string& location);
  bool wrlock(unsigned long ms);
  bool wrlock(const std::string& location, unsigned long ms);
  bool trywrlock();
  bool trywrlock(const std::string& location);
  // Releases what this guard took, last first; true when nothing is left.
  bool unlock();

  static void* operator new(std::size_t) noexcept { return nullptr; }
  static void* operator new[](std::size_t) noexcept { return nullptr; }
  static void* operator new(std::size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void* operator new[](std::size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void* operator new(std::size_t, void*) noexcept { return nullptr; }
  static void operator delete(void*) noexcept {}
  static void operator delete[](void*) noexcept {}
  static void operator delete(void*, const std::nothrow_t&) noexcept {}
  static void operator delete[](void*, const std::nothrow_t&) noexcept {}

 private:
  template <typename Take>
  bool take(bool& flag, char kind, Take takeFromLock);

  QFRWLock& rwlock;
  bool wrLocked;
  bool rdLocked;
  // 'R'/'W' per lock this guard took, in order (at most one of each), kept
  // in place so that a guard never allocates.
  char lockOrder[2];
  int lockCount;
};

}  // namespace qfbasic

#endif  // QFBASIC_RWLOCK_H

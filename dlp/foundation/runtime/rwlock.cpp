// rwlock.cpp - QFRWLock and its guard.
//
// Each thread records the locks it holds in its own list (by lock address),
// so re-entry, the most-recent-first release and the grant decisions about
// the caller's own holds need no shared state. What other threads need to
// know is in one atomic word: the number of threads holding read locks only,
// a bit for the one thread holding a write lock, and a bit asking the next
// release to wake the sleepers. Only a thread's first lock, an upgrade, and
// its last unlock (or last write unlock) change the word.
// Writers that hold nothing take turns first (a bit of the word, with
// sleepers on a futex of their own), so that at most one of them waits for
// readers to leave and the others sleep until it is done, instead of all of
// them waking at every release to race for the word. A writer that finds
// the lock free takes the turn and the write lock in one step, and gives
// both back in one. Upgrading readers do not take a turn: the writer whose
// turn it is may be waiting for their read locks to go.
#include "qfbasic/rwlock.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>

#include "qfbasic/syslog_shim.h"
#include "runtime_internal.h"

namespace qfbasic {

namespace {

const uint32_t kTurn = 1u << 29;
const uint32_t kWriter = 1u << 30;
const uint32_t kWaiters = 1u << 31;
const uint32_t kReaders = kTurn - 1;
const int kTurnSpins = 100;

// One record per lock the thread holds (records of released locks stay for
// reuse, so a steady lock/unlock cycle never allocates). Only the owning
// thread changes a record; `lock` and `reading` are atomic so that
// isAbleWRLock can tell, from another thread, which thread is the one reader.
struct HeldLock {
  std::atomic<const QFRWLock*> lock{nullptr};
  std::atomic<bool> reading{false};  // holds read locks only: counted among the readers
  bool writerTurn = false;           // holds the writers' turn, passed on at its last write unlock
  QFRWLock::_QFRWLOCK_STAT stat;
};

// The records of one thread, registered while the thread lives. Records are
// added under the registry's mutex, so that a reader of the registry never
// sees the list move.
struct ThreadHolds;
std::mutex& registryMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
std::vector<ThreadHolds*>& registry() {
  static std::vector<ThreadHolds*>* threads = new std::vector<ThreadHolds*>();
  return *threads;
}
struct ThreadHolds {
  ThreadHolds() : thread(runtime_internal::currentThreadId()) {
    std::lock_guard<std::mutex> guard(registryMutex());
    registry().push_back(this);
  }
  ~ThreadHolds() {
    std::lock_guard<std::mutex> guard(registryMutex());
    std::vector<ThreadHolds*>& threads = registry();
    threads.erase(std::remove(threads.begin(), threads.end(), this), threads.end());
  }
  const unsigned long thread;
  std::deque<HeldLock> locks;
};
// Plain pointers (no construction check on every access): the records of
// this thread, made on its first lock, and the record used last.
thread_local ThreadHolds* threadHolds = nullptr;
thread_local HeldLock* lastHeld = nullptr;

ThreadHolds& holds() {
  if (threadHolds == nullptr) {
    // Made once per thread; unregistered and forgotten when the thread ends.
    struct Owner {
      ~Owner() {
        threadHolds = nullptr;
        lastHeld = nullptr;
      }
      ThreadHolds records;
    };
    static thread_local Owner owner;
    threadHolds = &owner.records;
  }
  return *threadHolds;
}

bool holdsNothing(const QFRWLock::_QFRWLOCK_STAT& stat) { return stat.rdCount == 0 && stat.wrCount == 0; }

HeldLock* findHeld(const QFRWLock* lock) {
  if (lastHeld != nullptr && lastHeld->lock.load(std::memory_order_relaxed) == lock) return lastHeld;
  for (HeldLock& held : holds().locks) {
    if (held.lock.load(std::memory_order_relaxed) == lock) return lastHeld = &held;
  }
  return nullptr;
}

HeldLock& heldFor(const QFRWLock* lock) {
  if (HeldLock* held = findHeld(lock)) return *held;
  for (HeldLock& held : holds().locks) {
    if (holdsNothing(held.stat)) {
      held.lock.store(lock, std::memory_order_relaxed);
      return *(lastHeld = &held);
    }
  }
  std::lock_guard<std::mutex> guard(registryMutex());
  holds().locks.emplace_back();
  holds().locks.back().lock.store(lock, std::memory_order_relaxed);
  return *(lastHeld = &holds().locks.back());
}

void publish(HeldLock& held) {
  held.reading.store(held.stat.rdCount > 0 && held.stat.wrCount == 0, std::memory_order_relaxed);
}

long futexCall(std::atomic<uint32_t>& word, int op, uint32_t value, const struct timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

}  // namespace

QFRWLock::QFRWLock() : QFCondition() {}
QFRWLock::QFRWLock(const QFRWLock&) : QFCondition() {}
QFRWLock::~QFRWLock() {}

bool QFRWLock::isAbleRDLock(const unsigned long& thread) {
  uint32_t now = word.load();
  return (now & kWriter) == 0 || writerThread.load() == thread;
}

bool QFRWLock::isAbleWRLock(const unsigned long& thread) {
  uint32_t now = word.load();
  if (now & kWriter) return writerThread.load() == thread;
  uint32_t readers = now & kReaders;
  if (readers != 1) return readers == 0;
  // One reader: the caller may be it (an upgrade). Find whose it is.
  std::lock_guard<std::mutex> guard(registryMutex());
  for (const ThreadHolds* holder : registry()) {
    for (const HeldLock& held : holder->locks) {
      if (held.lock.load(std::memory_order_relaxed) == this && held.reading.load(std::memory_order_relaxed))
        return holder->thread == thread;
    }
  }
  return false;
}

bool QFRWLock::tryGrant(char kind, const _QFRWLOCK_STAT& held) {
  // A thread that holds a write lock holds the lock alone; one that reads
  // already keeps writers out: either way a further read lock is its own
  // business, as is any lock on top of a write lock.
  if (held.wrCount > 0 || (kind == LOCK_RD && held.rdCount > 0)) return true;
  if (kind == LOCK_RD) {
    // Count in first (one atomic step, no retry under contention); while a
    // writer holds, take the count back out.
    if ((word.fetch_add(1, std::memory_order_acquire) & kWriter) == 0) return true;
    releaseReader();
    return false;
  }
  // A writer needs every other thread gone; a reader that upgrades counts
  // itself, and its read count goes: the writer bit stands for it.
  uint32_t ownReaders = held.rdCount > 0 ? 1 : 0;
  uint32_t seen = word.load(std::memory_order_relaxed);
  do {
    if ((seen & (kReaders | kWriter)) != ownReaders) return false;
  } while (!word.compare_exchange_weak(seen, (seen & (kWaiters | kTurn)) | kWriter, std::memory_order_acquire,
                                       std::memory_order_relaxed));
  writerThread.store(runtime_internal::currentThreadId(), std::memory_order_relaxed);
  return true;
}

// Takes one reader out. Sleepers wait for readers only when they write: they
// can go on once at most one reader (an upgrader itself) is left; they set
// the bit again if they must keep waiting.
void QFRWLock::releaseReader() {
  uint32_t before = word.fetch_sub(1, std::memory_order_release);
  // A reader that counted in while a writer held lets no sleeper in by
  // leaving: the writer's release wakes them.
  if ((before & kWaiters) != 0 && (before & kWriter) == 0 && ((before - 1) & kReaders) <= 1) {
    word.fetch_and(~kWaiters);
    wakeSleepers();
  }
}

// Sleeps until the word could grant the lock (no writer; for a writer also
// no reader but the caller's own) or ms pass without that. Changes that
// cannot grant anything (readers coming and going while a writer waits) do
// not end the wait.
bool QFRWLock::waitForGrantable(char kind, uint32_t ownReaders, unsigned long ms) {
  auto grantable = [&](uint32_t now) {
    return (now & kWriter) == 0 && (kind == LOCK_RD || (now & kReaders) <= ownReaders);
  };
  // Holds are short: watch the word a little before asking to sleep.
  for (int spin = 0; spin < 100; ++spin) {
    if (grantable(word.load(std::memory_order_relaxed))) return true;
    __builtin_ia32_pause();
  }
  // As for the condition: a time-out that is not positive as a long waits without limit.
  bool limited = static_cast<long>(ms) > 0;
  long long deadline = limited ? runtime_internal::monotonicMs() + static_cast<long long>(ms) : 0;
  for (;;) {
    // Sleep on the wake-up count, not on the word: readers coming and
    // going change the word all the time and would end every sleep.
    uint32_t round = wakeups.load();
    uint32_t seen = word.load();
    if (grantable(seen)) return true;
    if ((seen & kWaiters) == 0 && !word.compare_exchange_weak(seen, seen | kWaiters)) continue;
    struct timespec timeout = {0, 0};
    if (limited) {
      long long left = deadline - runtime_internal::monotonicMs();
      if (left <= 0) return false;
      timeout.tv_sec = static_cast<time_t>(left / 1000);
      timeout.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
    }
    long rc = futexCall(wakeups, FUTEX_WAIT_PRIVATE, round, limited ? &timeout : nullptr);
    if (rc != 0 && errno == ETIMEDOUT) return grantable(word.load());
  }
}

void QFRWLock::wakeSleepers() {
  wakeups.fetch_add(1);
  futexCall(wakeups, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

// A write release, to reading (the thread still holds read locks) or to
// nothing, with the writers' turn when the thread holds it. Readers counted
// in while the write lock was held are taking themselves back out: their
// counts stay.
void QFRWLock::releaseWriter(bool stillReading, bool passTurn) {
  uint32_t before;
  if (stillReading) {
    before = word.fetch_sub(kWriter - 1, std::memory_order_release);
    if (before & kWaiters) word.fetch_and(~kWaiters);
  } else {
    uint32_t clear = kWriter | kWaiters | (passTurn ? kTurn : 0);
    before = word.fetch_and(~clear, std::memory_order_release);
  }
  if (before & kWaiters) wakeSleepers();
  if (stillReading && passTurn) passWriterTurn();
  if (!stillReading && passTurn) wakeTurnSleeper();
}

// Sets kTurn in the word (and kWriter with it when grantIfFree finds no
// holder). Writers that find the turn taken count themselves among its
// sleepers, so that a pass makes a wake-up call only when one sleeps, and
// wakes one of them: the others sleep on until their own turn.
bool QFRWLock::takeWriterTurn(const std::string* location, unsigned long ms, bool tryOnly, bool grantIfFree,
                              bool& granted) {
  granted = false;
  uint32_t seen = word.load(std::memory_order_relaxed);
  while ((seen & kTurn) == 0) {
    bool free = grantIfFree && (seen & (kReaders | kWriter)) == 0;
    // A plain try that cannot write now is refused without taking the turn.
    if (tryOnly && grantIfFree && !free) return false;
    if (word.compare_exchange_weak(seen, seen | kTurn | (free ? kWriter : 0), std::memory_order_acquire,
                                   std::memory_order_relaxed)) {
      granted = free;
      if (free) writerThread.store(runtime_internal::currentThreadId(), std::memory_order_relaxed);
      return true;
    }
  }
  if (tryOnly) return false;
  bool limited = static_cast<long>(ms) > 0;
  long long deadline = limited ? runtime_internal::monotonicMs() + static_cast<long long>(ms) : 0;
  if (location) addLocationBeforeWait(*location);
  bool taken = false;
  // A turn lasts one write and its wait for readers: watch it a little
  // before asking to sleep.
  for (int spin = 0; spin < kTurnSpins && (word.load(std::memory_order_relaxed) & kTurn) != 0; ++spin)
    __builtin_ia32_pause();
  for (;;) {
    seen = word.load();
    if ((seen & kTurn) == 0) {
      if (word.compare_exchange_weak(seen, seen | kTurn)) {
        taken = true;
        break;
      }
      continue;
    }
    struct timespec timeout = {0, 0};
    if (limited) {
      long long left = deadline - runtime_internal::monotonicMs();
      if (left <= 0) break;
      timeout.tv_sec = static_cast<time_t>(left / 1000);
      timeout.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
    }
    // Counted in before the last look at the turn: a pass after that look
    // sees the count, and moves the wake-up count this sleep waits on.
    uint32_t round = turnWakeups.load();
    turnSleepers.fetch_add(1);
    if ((word.load() & kTurn) != 0 &&
        futexCall(turnWakeups, FUTEX_WAIT_PRIVATE, round, limited ? &timeout : nullptr) == 0) {
      // Woken: the mark of a wake-up in flight goes before this thread
      // looks at the turn again.
      turnWakePending.store(false);
    }
    turnSleepers.fetch_sub(1);
  }
  if (location) delLocationAfterWait(*location);
  return taken;
}

void QFRWLock::passWriterTurn() {
  word.fetch_and(~kTurn, std::memory_order_release);
  wakeTurnSleeper();
}

// Called once the turn is cleared in the word. One wake-up at a time: a
// woken writer clears the mark and looks at the turn; until then a pass
// need not wake another. When the wake-up found no sleeper in the futex
// (the counted ones were on their way in or out), the mark is taken back,
// and the waker looks again for a pass it may have kept from waking.
void QFRWLock::wakeTurnSleeper() {
  for (;;) {
    if (turnSleepers.load() == 0 || turnWakePending.exchange(true)) return;
    turnWakeups.fetch_add(1);
    if (futexCall(turnWakeups, FUTEX_WAKE_PRIVATE, 1, nullptr) > 0) return;
    turnWakePending.store(false);
    if (word.load() & kTurn) return;  // its holder's pass wakes the next
  }
}

bool QFRWLock::acquire(char kind, const std::string* location, unsigned long ms, bool tryOnly) {
  HeldLock& record = heldFor(this);
  _QFRWLOCK_STAT& held = record.stat;
  bool needsTurn = kind == LOCK_WR && held.wrCount == 0 && held.rdCount == 0;
  // The location forms test the grant under the condition's mutex: they
  // take the turn alone first.
  bool grantedWithTurn = false;
  if (needsTurn && !takeWriterTurn(location, ms, tryOnly, location == nullptr, grantedWithTurn)) return false;
  // Given back unless the write lock is granted.
  struct TurnGuard {
    QFRWLock* lock;
    ~TurnGuard() {
      if (lock) lock->passWriterTurn();
    }
  } turn{needsTurn ? this : nullptr};
  for (;;) {
    bool granted;
    if (grantedWithTurn) {
      granted = true;
      grantedWithTurn = false;
    } else if (location) {
      // The location forms keep their records: the holder of the condition's
      // mutex while the grant is tested, then the waiting location.
      QFAutoMutex guard(*this);
      if (!guard.lock(*location, 0)) return false;
      granted = tryGrant(kind, held);
    } else {
      granted = tryGrant(kind, held);
    }
    if (granted) {
      if (kind == LOCK_RD)
        ++held.rdCount;
      else
        ++held.wrCount;
      held.lockOrder.push_back(kind);
      publish(record);
      if (needsTurn) {
        record.writerTurn = true;
        turn.lock = nullptr;
      }
      return true;
    }
    if (tryOnly) return false;
    if (location) addLocationBeforeWait(*location);
    bool woken = waitForGrantable(kind, held.rdCount > 0 ? 1 : 0, ms);
    if (location) delLocationAfterWait(*location);
    if (!woken) return false;
  }
}

// The common read: the thread's last record is this lock's and holds
// nothing, and no writer holds: one atomic step and the record, without
// the general path's turn and location handling.
bool QFRWLock::rdlock(unsigned long ms) {
  HeldLock* record = lastHeld;
  if (record != nullptr && record->lock.load(std::memory_order_relaxed) == this && holdsNothing(record->stat)) {
    if ((word.fetch_add(1, std::memory_order_acquire) & kWriter) == 0) {
      record->stat.rdCount = 1;
      record->stat.lockOrder.push_back(LOCK_RD);
      record->reading.store(true, std::memory_order_relaxed);
      return true;
    }
    releaseReader();
  }
  return acquire(LOCK_RD, nullptr, ms, false);
}
bool QFRWLock::rdlock(const std::string& location, unsigned long ms) { return acquire(LOCK_RD, &location, ms, false); }
bool QFRWLock::wrlock(unsigned long ms) { return acquire(LOCK_WR, nullptr, ms, false); }
bool QFRWLock::wrlock(const std::string& location, unsigned long ms) { return acquire(LOCK_WR, &location, ms, false); }
bool QFRWLock::tryrdlock() { return acquire(LOCK_RD, nullptr, 0, true); }
bool QFRWLock::tryrdlock(const std::string& location) { return acquire(LOCK_RD, &location, 0, true); }
bool QFRWLock::trywrlock() { return acquire(LOCK_WR, nullptr, 0, true); }
bool QFRWLock::trywrlock(const std::string& location) { return acquire(LOCK_WR, &location, 0, true); }

bool QFRWLock::unlock() {
  static const char* const kSignature = "bool qfbasic::QFRWLock::unlock()";
  // The common release: the thread's last record is this lock's and holds
  // one read lock only.
  if (HeldLock* last = lastHeld) {
    _QFRWLOCK_STAT& stat = last->stat;
    if (last->lock.load(std::memory_order_relaxed) == this && stat.rdCount == 1 && stat.wrCount == 0 &&
        stat.lockOrder.size() == 1 && stat.lockOrder.back() == LOCK_RD) {
      stat.lockOrder.pop_back();
      stat.rdCount = 0;
      last->reading.store(false, std::memory_order_relaxed);
      releaseReader();
      return true;
    }
  }
  HeldLock* record = findHeld(this);
  _QFRWLOCK_STAT* held = record ? &record->stat : nullptr;
  if (held == nullptr || held->lockOrder.empty()) {
    ::syslog(QF_LOG_ERR, "(ERR) %s> FIX CALLER: no rdlock/wrlock before unlock @%s(%d)", kSignature, filename(__FILE__),
             __LINE__);
    return false;
  }
  char last = held->lockOrder.back();
  if (held->lockOrder.size() != held->rdCount + held->wrCount || (last != LOCK_RD && last != LOCK_WR)) {
    ::syslog(QF_LOG_FATAL, "(FATAL) %s> FIXME: data not consistent @%s(%d)", kSignature, filename(__FILE__), __LINE__);
    return false;
  }
  held->lockOrder.pop_back();
  if (last == LOCK_RD)
    --held->rdCount;
  else
    --held->wrCount;
  publish(*record);
  if (last == LOCK_RD) {
    if (held->wrCount > 0 || held->rdCount > 0) return true;  // still a holder of the same kind
    releaseReader();
    return true;
  }
  if (held->wrCount > 0) return true;
  writerThread.store(0, std::memory_order_relaxed);
  // Back from writing to reading, this thread stays the only reader.
  bool passTurn = record->writerTurn;
  record->writerTurn = false;
  releaseWriter(held->rdCount > 0, passTurn);
  return true;
}

// ---- guard ------------------------------------------------------------------

QFAutoRWLock::QFAutoRWLock(QFRWLock& lock) : rwlock(lock), wrLocked(false), rdLocked(false), lockCount(0) {}
QFAutoRWLock::QFAutoRWLock(const QFAutoRWLock& other)
    : rwlock(other.rwlock), wrLocked(false), rdLocked(false), lockCount(0) {}

QFAutoRWLock::~QFAutoRWLock() {
  while (lockCount > 0) {
    --lockCount;
    rwlock.unlock();
  }
}

template <typename Take>
bool QFAutoRWLock::take(bool& flag, char kind, Take takeFromLock) {
  if (flag) return true;
  flag = takeFromLock();
  if (flag) lockOrder[lockCount++] = kind;
  return flag;
}

bool QFAutoRWLock::rdlock(unsigned long ms) {
  return take(rdLocked, QFRWLock::LOCK_RD, [&] { return rwlock.rdlock(ms); });
}
bool QFAutoRWLock::rdlock(const std::string& location, unsigned long ms) {
  return take(rdLocked, QFRWLock::LOCK_RD, [&] { return rwlock.rdlock(location, ms); });
}
bool QFAutoRWLock::tryrdlock() {
  return take(rdLocked, QFRWLock::LOCK_RD, [&] { return rwlock.tryrdlock(); });
}
bool QFAutoRWLock::tryrdlock(const std::string& location) {
  return take(rdLocked, QFRWLock::LOCK_RD, [&] { return rwlock.tryrdlock(location); });
}
bool QFAutoRWLock::wrlock(unsigned long ms) {
  return take(wrLocked, QFRWLock::LOCK_WR, [&] { return rwlock.wrlock(ms); });
}
bool QFAutoRWLock::wrlock(const std::string& location, unsigned long ms) {
  return take(wrLocked, QFRWLock::LOCK_WR, [&] { return rwlock.wrlock(location, ms); });
}
bool QFAutoRWLock::trywrlock() {
  return take(wrLocked, QFRWLock::LOCK_WR, [&] { return rwlock.trywrlock(); });
}
bool QFAutoRWLock::trywrlock(const std::string& location) {
  return take(wrLocked, QFRWLock::LOCK_WR, [&] { return rwlock.trywrlock(location); });
}

bool QFAutoRWLock::unlock() {
  while (lockCount > 0) {
    char kind = lockOrder[--lockCount];
    bool released = rwlock.unlock();
    if (kind == QFRWLock::LOCK_RD)
      rdLocked = !released;
    else
      wrLocked = !released;
  }
  return !rdLocked && !wrLocked;
}

}  // namespace qfbasic

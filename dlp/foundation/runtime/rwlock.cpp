// rwlock.cpp - QFRWLock and its guard.
//
// Each thread records the locks it holds in its own list (by lock address),
// so re-entry, the most-recent-first release and the grant decisions about
// the caller's own holds need no shared state. What other threads need to
// know is in one atomic word: the number of threads holding read locks only,
// a bit for the one thread holding a write lock, and a bit asking the next
// release to wake the sleepers. Only a thread's first lock, an upgrade, and
// its last unlock (or last write unlock) change the word.
#include "qfbasic/rwlock.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "qfbasic/syslog_shim.h"
#include "runtime_internal.h"

namespace qfbasic {

namespace {

const uint32_t kWriter = 1u << 30;
const uint32_t kWaiters = 1u << 31;
const uint32_t kReaders = kWriter - 1;

// One record per lock the thread holds (records of released locks stay for
// reuse, so a steady lock/unlock cycle never allocates).
struct HeldLock {
  const QFRWLock* lock;
  QFRWLock::_QFRWLOCK_STAT stat;
};
thread_local std::vector<HeldLock> heldLocks;

bool holdsNothing(const QFRWLock::_QFRWLOCK_STAT& stat) { return stat.rdCount == 0 && stat.wrCount == 0; }

QFRWLock::_QFRWLOCK_STAT* findHeld(const QFRWLock* lock) {
  for (HeldLock& held : heldLocks) {
    if (held.lock == lock) return &held.stat;
  }
  return nullptr;
}

QFRWLock::_QFRWLOCK_STAT& heldFor(const QFRWLock* lock) {
  if (QFRWLock::_QFRWLOCK_STAT* stat = findHeld(lock)) return *stat;
  for (HeldLock& held : heldLocks) {
    if (holdsNothing(held.stat)) {
      held.lock = lock;
      return held.stat;
    }
  }
  heldLocks.push_back(HeldLock{lock, QFRWLock::_QFRWLOCK_STAT()});
  return heldLocks.back().stat;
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
  return readers == 0 || (readers == 1 && readerThreadSum.load() == thread);
}

bool QFRWLock::tryGrant(char kind, const _QFRWLOCK_STAT& held) {
  // A thread that holds a write lock holds the lock alone; one that reads
  // already keeps writers out: either way a further read lock is its own
  // business, as is any lock on top of a write lock.
  if (held.wrCount > 0 || (kind == LOCK_RD && held.rdCount > 0)) return true;
  const unsigned long self = runtime_internal::currentThreadId();
  uint32_t seen = word.load(std::memory_order_relaxed);
  for (;;) {
    uint32_t next;
    if (kind == LOCK_RD) {
      if (seen & kWriter) return false;
      next = seen + 1;
    } else {
      // A writer needs every other thread gone; a reader that upgrades counts itself.
      uint32_t ownReaders = held.rdCount > 0 ? 1 : 0;
      if ((seen & ~kWaiters) != ownReaders) return false;
      next = (seen & kWaiters) | kWriter;
    }
    if (word.compare_exchange_weak(seen, next, std::memory_order_acquire, std::memory_order_relaxed)) break;
  }
  if (kind == LOCK_WR) {
    if (held.rdCount > 0) readerThreadSum.fetch_sub(self, std::memory_order_relaxed);
    writerThread.store(self, std::memory_order_relaxed);
  } else {
    readerThreadSum.fetch_add(self, std::memory_order_relaxed);
  }
  return true;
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

// A write release: no other thread holds anything, so only a sleeper's bit
// can change the word meanwhile.
void QFRWLock::releaseTo(uint32_t next) {
  uint32_t before = word.exchange(next, std::memory_order_release);
  if (before & kWaiters) wakeSleepers();
}

bool QFRWLock::acquire(char kind, const std::string* location, unsigned long ms, bool tryOnly) {
  _QFRWLOCK_STAT& held = heldFor(this);
  for (;;) {
    bool granted;
    if (location) {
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
      return true;
    }
    if (tryOnly) return false;
    if (location) addLocationBeforeWait(*location);
    bool woken = waitForGrantable(kind, held.rdCount > 0 ? 1 : 0, ms);
    if (location) delLocationAfterWait(*location);
    if (!woken) return false;
  }
}

bool QFRWLock::rdlock(unsigned long ms) { return acquire(LOCK_RD, nullptr, ms, false); }
bool QFRWLock::rdlock(const std::string& location, unsigned long ms) { return acquire(LOCK_RD, &location, ms, false); }
bool QFRWLock::wrlock(unsigned long ms) { return acquire(LOCK_WR, nullptr, ms, false); }
bool QFRWLock::wrlock(const std::string& location, unsigned long ms) { return acquire(LOCK_WR, &location, ms, false); }
bool QFRWLock::tryrdlock() { return acquire(LOCK_RD, nullptr, 0, true); }
bool QFRWLock::tryrdlock(const std::string& location) { return acquire(LOCK_RD, &location, 0, true); }
bool QFRWLock::trywrlock() { return acquire(LOCK_WR, nullptr, 0, true); }
bool QFRWLock::trywrlock(const std::string& location) { return acquire(LOCK_WR, &location, 0, true); }

bool QFRWLock::unlock() {
  static const char* const kSignature = "bool qfbasic::QFRWLock::unlock()";
  _QFRWLOCK_STAT* held = findHeld(this);
  if (held == nullptr || held->lockOrder.empty()) {
    ::syslog(QF_LOG_ERR, "(ERR) %s> FIX CALLER: no rdlock/wrlock before unlock @%s(%d)", kSignature,
             filename(__FILE__), __LINE__);
    return false;
  }
  char last = held->lockOrder.back();
  if (held->lockOrder.size() != held->rdCount + held->wrCount || (last != LOCK_RD && last != LOCK_WR)) {
    ::syslog(QF_LOG_FATAL, "(FATAL) %s> FIXME: data not consistent @%s(%d)", kSignature, filename(__FILE__),
             __LINE__);
    return false;
  }
  held->lockOrder.pop_back();
  const unsigned long self = runtime_internal::currentThreadId();
  if (last == LOCK_RD) {
    --held->rdCount;
    if (held->wrCount > 0 || held->rdCount > 0) return true;  // still a holder of the same kind
    readerThreadSum.fetch_sub(self, std::memory_order_relaxed);
    // Sleepers wait for readers only when they write: they can go on once
    // at most one reader (an upgrader itself) is left. They set the bit
    // again if they must keep waiting.
    uint32_t seen = word.load(std::memory_order_relaxed);
    for (;;) {
      uint32_t next = seen - 1;
      bool wake = (seen & kWaiters) != 0 && (next & kReaders) <= 1;
      if (wake) next &= ~kWaiters;
      if (word.compare_exchange_weak(seen, next, std::memory_order_release, std::memory_order_relaxed)) {
        if (wake) wakeSleepers();
        return true;
      }
    }
  }
  --held->wrCount;
  if (held->wrCount > 0) return true;
  writerThread.store(0, std::memory_order_relaxed);
  if (held->rdCount > 0) {
    // Back from writing to reading: this thread stays the only reader.
    readerThreadSum.fetch_add(self, std::memory_order_relaxed);
    releaseTo(1);
  } else {
    releaseTo(0);
  }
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

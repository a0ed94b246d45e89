// rwlock.h - re-entrant read/write lock over a QFCondition.
//
// A per-thread record of held locks makes it re-entrant in any mix: a thread
// may take read and write locks again and again and releases them one at a
// time, the most recent first. Grant rules (for the calling thread):
//   read  - no other thread holds a write lock;
//   write - no other thread holds any lock (so a reader upgrades once it is
//           the only holder).
// There is no writer preference: readers keep entering while a writer waits.
// Two readers that both ask to upgrade wait for each other until their
// time-outs; callers that upgrade must pass a time-out.
// Locks belong to threads: only the thread that took a lock releases it.
#ifndef QFBASIC_RWLOCK_H
#define QFBASIC_RWLOCK_H

#include <map>
#include <string>
#include <vector>

#include "qfbasic/mutex.h"

namespace qfbasic {

class QFRWLock : public QFCondition {
 public:
  static const char LOCK_RD = 'R';
  static const char LOCK_WR = 'W';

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
  bool grantable(char kind, unsigned long thread);

  std::map<unsigned long, _QFRWLOCK_STAT> statByThread;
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
  std::vector<char> lockOrder;
};

}  // namespace qfbasic

#endif  // QFBASIC_RWLOCK_H

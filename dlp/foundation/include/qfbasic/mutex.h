// mutex.h - the library's mutexes, guards and condition variable.
//
// QFMutex may be taken again by the thread that holds it: a recursive one
// through the pthread type, a non-recursive one by counting the nested holds
// per thread (so a condition wait releases it fully). Every lock operation
// given a location text records, in process-wide maps keyed by the pthread
// mutex's address, who waits for a mutex and who holds it; getLocations()
// dumps them to name the places involved in a deadlock (build the texts with
// getLocationWithThreadName from qfbasic/thread.h).
// Faults are reported through the syslog shim, never thrown. A time-out in
// milliseconds <= 0 means no limit. Timed waits measure on the monotonic clock
// so that a change of the wall clock neither shortens nor stretches them.
#ifndef QFBASIC_MUTEX_H
#define QFBASIC_MUTEX_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace qfbasic {

class QFMutex {
 public:
  explicit QFMutex(bool recursive);
  virtual ~QFMutex();
  // Copying is a caller's fault: it is reported, and a copy is no usable lock.
  QFMutex(const QFMutex& other);
  QFMutex& operator=(const QFMutex& other);

  void init();
  void uninit();

  bool lock(long ms);
  bool lock(const std::string& location, long ms);
  bool trylock();
  bool trylock(const std::string& location);
  // Releases one hold. A thread that holds no count on a non-recursive mutex
  // gets a report and false; the mutex is left alone.
  bool unlock();

  void addLocationBeforeLock(const std::string& location);
  void delLocationBeforeLock(const std::string& location);
  void setLocationAfterLock(const std::string& location);
  void setLocationAfterLock();
  void clearLocationAfterLock();
  std::string getLocationAfterLock() const;
  std::vector<std::string> getLocationsBeforLock() const;

  static std::map<const void*, std::string> getMapToLocationAfterLock();
  static std::map<const void*, std::vector<std::string>> getMapToLocationsBeforLock();
  static std::string getLocations();

  // Hold counting of a non-recursive mutex (see mutex.cpp).
  bool incLockedCountIfLocked();
  void incLockedCountUnlessLocked();
  uint64_t decLockedCount(bool& held);

  bool isRecursive() const { return recursive; }

 protected:
  // Shared by QFCondition: the bookkeeping lock and the key of the maps.
  static void initinternalonce();
  static bool lockInternal();
  static void unlockInternal();
  const void* key() const { return &pthreadMutex; }
  pthread_mutex_t* nativeHandle() { return &pthreadMutex; }
  // Computes an absolute monotonic deadline ms from now.
  static void deadlineAfter(long ms, struct timespec& deadline);

 private:
  bool lockImpl(const std::string* location, long ms, bool tryOnly);

  bool recursive;
  bool usable;  // false for a copy, which owns no pthread mutex
  pthread_mutexattr_t pthreadMutexAttr;
  pthread_mutex_t pthreadMutex;
  std::map<unsigned long, uint64_t> lockedCounts;  // thread id -> nested holds
};

// Scoped guard; lives on the stack only (heap allocation yields null).
class QFAutoMutex {
 public:
  explicit QFAutoMutex(QFMutex& mutex);
  QFAutoMutex(const QFAutoMutex& other);
  QFAutoMutex& operator=(const QFAutoMutex&) { return *this; }
  virtual ~QFAutoMutex();

  bool lock(long ms);
  bool lock(const std::string& location, long ms);
  bool trylock();
  bool trylock(const std::string& location);
  bool unlock();
  bool isLocked() const { return locked; }

  void addLocationBeforeLock(const std::string& location) { mutex.addLocationBeforeLock(location); }
  void delLocationBeforeLock(const std::string& location) { mutex.delLocationBeforeLock(location); }
  void setLocationAfterLock(const std::string& location) { mutex.setLocationAfterLock(location); }
  void setLocationAfterLock() { mutex.setLocationAfterLock(); }
  void clearLocationAfterLock() { mutex.clearLocationAfterLock(); }

  static void* operator new(std::size_t) noexcept { return nullptr; }
  static void* operator new[](std::size_t) noexcept { return nullptr; }
  static void* operator new(std::size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void* operator new[](std::size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void* operator new(std::size_t, void*) noexcept { return nullptr; }
  static void operator delete(void*) noexcept {}
  static void operator delete[](void*) noexcept {}
  static void operator delete(void*, const std::nothrow_t&) noexcept {}
  static void operator delete[](void*, const std::nothrow_t&) noexcept {}

 protected:
  QFMutex& mutex;
  bool locked;
};

// A guard that takes the mutex (without limit) when it is made.
class QFAutoLockedMutex : public QFAutoMutex {
 public:
  explicit QFAutoLockedMutex(QFMutex& mutex);
  QFAutoLockedMutex(const QFAutoLockedMutex& other);
  QFAutoLockedMutex& operator=(const QFAutoLockedMutex&) { return *this; }
};

// Condition variable on its own non-recursive QFMutex. The caller of wait
// holds the condition's mutex (inherited lock) and unlocks it afterwards.
class QFCondition : public QFMutex {
 public:
  QFCondition();
  QFCondition(const QFCondition& other);
  QFCondition& operator=(const QFCondition& other);
  virtual ~QFCondition();

  void init();
  void uninit();

  // True when woken, false on time-out (silently) or error (reported).
  bool wait(long ms);
  bool wait(const std::string& location, long ms);
  bool signal();
  bool broadcast();

  void addLocationBeforeWait(const std::string& location);
  void delLocationAfterWait(const std::string& location);
  static std::map<const void*, std::vector<std::string>> getMapToWaitingLocations();
  static std::string getLocations();

 private:
  bool waitImpl(long ms);

  bool condUsable;
  pthread_condattr_t pthreadCondAttr;
  pthread_cond_t pthreadCond;
};

}  // namespace qfbasic

#endif  // QFBASIC_MUTEX_H

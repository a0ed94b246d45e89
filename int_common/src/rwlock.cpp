// rwlock.cpp - the library's reader/writer lock with soft writer preference.
#include "lumbrin/common/rwlock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
// Builds a reader/writer lock from one mutex and two condition variables, then offers it through C
// functions with small result codes and through the class CRWLock. A positive state counts the
// readers inside, -1 means a writer and 0 means free; it changes under the mutex. Waiting writers
// hold back new readers only after a number of reads, and a leaving writer wakes the readers
// first, so neither side is meant to shut out the other. MutexLock, at the end, is separate and
// guards one process-wide mutex.
bool valid(const lb_my_rwlock_t* lock) { return lock && lock->valid == kLbRwlockValid; }
// While a writer waits, new readers may still join until this many reads have been counted since
// the last write. After that they queue.
const int kReadsBeforeWriter = 10;
}  // namespace

int lb_my_rwlock_init(lb_my_rwlock_t* lock, const void* attributes) {
  if (!lock || attributes) return EINVAL;
  int rc = pthread_mutex_init(&lock->mutex, nullptr);
  if (rc) return rc;
  // Each failure undoes what was already created, so a failed call leaves nothing to destroy.
  if ((rc = pthread_cond_init(&lock->readers, nullptr)) != 0) {
    pthread_mutex_destroy(&lock->mutex);
    return rc;
  }
  if ((rc = pthread_cond_init(&lock->writers, nullptr)) != 0) {
    pthread_cond_destroy(&lock->readers);
    pthread_mutex_destroy(&lock->mutex);
    return rc;
  }
  lock->waitingReaders = lock->waitingWriters = lock->state = lock->readsSinceWrite = 0;
  // Set last, because the other functions refuse a record without this mark.
  lock->valid = kLbRwlockValid;
  return 0;
}

int lb_my_rwlock_destroy(lb_my_rwlock_t* lock) {
  if (!valid(lock)) return EINVAL;
  pthread_mutex_lock(&lock->mutex);
  // Threads that only wait count as users too, since destroying a condition variable under them is
  // undefined.
  bool busy = lock->state != 0 || lock->waitingReaders > 0 || lock->waitingWriters > 0;
  pthread_mutex_unlock(&lock->mutex);
  if (busy) return EBUSY;
  lock->valid = 0;
  pthread_mutex_destroy(&lock->mutex);
  pthread_cond_destroy(&lock->readers);
  pthread_cond_destroy(&lock->writers);
  return 0;
}

int lb_my_rwlock_rdlock(lb_my_rwlock_t* lock) {
  if (!valid(lock)) return EINVAL;
  pthread_mutex_lock(&lock->mutex);
  if (lock->state < 0 || (lock->waitingWriters > 0 && lock->readsSinceWrite >= kReadsBeforeWriter)) {
    ++lock->waitingReaders;
    // Waits at least once. A reader can be held back by the read limit while state is not
    // negative, and a plain while loop would let it straight in.
    do {
      int rc = pthread_cond_wait(&lock->readers, &lock->mutex);
      if (rc) {
        --lock->waitingReaders;
        pthread_mutex_unlock(&lock->mutex);
        return rc;
      }
    } while (lock->state < 0);  // a woken reader goes in whenever no writer holds it
    --lock->waitingReaders;
  }
  ++lock->state;
  ++lock->readsSinceWrite;
  pthread_mutex_unlock(&lock->mutex);
  return 0;
}

int lb_my_rwlock_tryrdlock(lb_my_rwlock_t* lock) {
  if (!valid(lock)) return EINVAL;
  pthread_mutex_lock(&lock->mutex);
  int rc = 0;
  // Applies the same admission test as lb_my_rwlock_rdlock, but returns EBUSY where that one would
  // wait.
  if (lock->state < 0 || (lock->waitingWriters > 0 && lock->readsSinceWrite >= kReadsBeforeWriter))
    rc = EBUSY;
  else
    ++lock->state;
  pthread_mutex_unlock(&lock->mutex);
  return rc;
}

int lb_my_rwlock_wrlock(lb_my_rwlock_t* lock) {
  if (!valid(lock)) return EINVAL;
  pthread_mutex_lock(&lock->mutex);
  if (lock->state != 0) {
    ++lock->waitingWriters;
    // The state is tested again after each wake-up, because wake-ups can be spurious and another
    // thread may take the lock first.
    while (lock->state != 0) {
      int rc = pthread_cond_wait(&lock->writers, &lock->mutex);
      if (rc) {
        --lock->waitingWriters;
        pthread_mutex_unlock(&lock->mutex);
        return rc;
      }
    }
    --lock->waitingWriters;
  }
  lock->state = -1;
  // Starts a new allowance of reads for the time after this write.
  lock->readsSinceWrite = 0;
  pthread_mutex_unlock(&lock->mutex);
  return 0;
}

int lb_my_rwlock_trywrlock(lb_my_rwlock_t* lock) {
  if (!valid(lock)) return EINVAL;
  pthread_mutex_lock(&lock->mutex);
  int rc = 0;
  if (lock->state != 0)
    rc = EBUSY;
  else
    lock->state = -1;
  pthread_mutex_unlock(&lock->mutex);
  return rc;
}

int lb_my_rwlock_unlock(lb_my_rwlock_t* lock) {
  if (!valid(lock)) return EINVAL;
  pthread_mutex_lock(&lock->mutex);
  // Nobody holds the lock, so there is nothing to release.
  if (lock->state == 0) {
    pthread_mutex_unlock(&lock->mutex);
    return EDEADLK;
  }
  if (lock->state > 0) {
    // Only the last reader to leave wakes anyone. Writers come first here, and one signal is
    // enough since just one of them can enter.
    if (--lock->state == 0) {
      if (lock->waitingWriters > 0)
        pthread_cond_signal(&lock->writers);
      else if (lock->waitingReaders > 0)
        pthread_cond_broadcast(&lock->readers);
    }
  } else {
    lock->state = 0;
    // After a write the readers come first, all of them at once because they can share the lock.
    // Writers are signalled only when no reader waits.
    if (lock->waitingReaders > 0)
      pthread_cond_broadcast(&lock->readers);
    else if (lock->waitingWriters > 0)
      pthread_cond_signal(&lock->writers);
  }
  pthread_mutex_unlock(&lock->mutex);
  return 0;
}

int lb_c_rwlock_initial(lb_my_rwlock_t** lock) {
  if (!lock) return 3;
  lb_my_rwlock_t* record = static_cast<lb_my_rwlock_t*>(calloc(1, sizeof(lb_my_rwlock_t)));
  if (!record) return 4;
  if (lb_my_rwlock_init(record, nullptr) != 0) {
    free(record);
    *lock = nullptr;
    return 2;
  }
  *lock = record;
  return 0;
}

int lb_c_rwlock_destroy(lb_my_rwlock_t** lock) {
  if (!lock) return 3;
  if (!*lock) return 1;
  // A lock still in use is neither freed nor cleared, so the caller can try again later.
  if (lb_my_rwlock_destroy(*lock) != 0) return 2;
  free(*lock);
  *lock = nullptr;
  return 0;
}

// Turns the errno-style results into 3 for a null lock, 0 for success and 2 for any failure. A
// busy lock in the try forms therefore looks the same as an invalid one.
#define LB_C_WRAP(name, call)       \
  int name(lb_my_rwlock_t* lock) {  \
    if (!lock) return 3;            \
    return call(lock) == 0 ? 0 : 2; \
  }
LB_C_WRAP(lb_c_rwlock_rdlock, lb_my_rwlock_rdlock)
LB_C_WRAP(lb_c_rwlock_tryrdlock, lb_my_rwlock_tryrdlock)
LB_C_WRAP(lb_c_rwlock_wrlock, lb_my_rwlock_wrlock)
LB_C_WRAP(lb_c_rwlock_trywrlock, lb_my_rwlock_trywrlock)
LB_C_WRAP(lb_c_rwlock_unrdlock, lb_my_rwlock_unlock)
LB_C_WRAP(lb_c_rwlock_unwrlock, lb_my_rwlock_unlock)
#undef LB_C_WRAP

namespace LB {
// A failed creation is remembered in ok_, and the methods below then return 1 without touching the
// lock.
CRWLock::CRWLock(const void*) : ok_(false), lock_(nullptr) { ok_ = lb_c_rwlock_initial(&lock_) == 0; }
CRWLock::~CRWLock() {
  if (ok_) lb_c_rwlock_destroy(&lock_);
}
int CRWLock::StartReading() { return ok_ ? lb_c_rwlock_rdlock(lock_) : 1; }
int CRWLock::TryReading() { return ok_ ? lb_c_rwlock_tryrdlock(lock_) : 1; }
int CRWLock::EndReading() { return ok_ ? lb_c_rwlock_unrdlock(lock_) : 1; }
int CRWLock::StartWriting() { return ok_ ? lb_c_rwlock_wrlock(lock_) : 1; }
int CRWLock::TryWriting() { return ok_ ? lb_c_rwlock_trywrlock(lock_) : 1; }
int CRWLock::EndWriting() { return ok_ ? lb_c_rwlock_unwrlock(lock_) : 1; }
}  // namespace LB

namespace {
// Shared by all MutexLock objects and not recursive, so a thread must not create a second one
// while its first is alive.
pthread_mutex_t g_extractionMutex = PTHREAD_MUTEX_INITIALIZER;
}

MutexLock::MutexLock() : locked_(pthread_mutex_lock(&g_extractionMutex) == 0) {
  if (!locked_) printf("Lock failed!");
}
MutexLock::~MutexLock() {
  if (locked_ && pthread_mutex_unlock(&g_extractionMutex) != 0) printf("Unlock failed!");
}

// rwlock.h - the library's own reader/writer lock and small sync helpers.
//
// Any number of readers or one writer. Writers are preferred softly: a new
// reader waits behind waiting writers once 10 read locks were granted since
// the last write lock. Not re-entrant.
#ifndef LUMBRIN_COMMON_RWLOCK_H
#define LUMBRIN_COMMON_RWLOCK_H

#include <pthread.h>

#include <cstdint>

struct lb_my_rwlock_t {
  pthread_mutex_t mutex;
  pthread_cond_t readers;  // readers wait here
  pthread_cond_t writers;  // writers wait here
  uint32_t valid;          // 0x19283746 while initialised
  int waitingReaders;
  int waitingWriters;
  int state;            // 0 free, >0 readers, -1 writer
  int readsSinceWrite;  // read grants since the last write lock
};

const uint32_t kLbRwlockValid = 0x19283746u;

int lb_my_rwlock_init(lb_my_rwlock_t* lock, const void* attributes);
int lb_my_rwlock_destroy(lb_my_rwlock_t* lock);
int lb_my_rwlock_rdlock(lb_my_rwlock_t* lock);
int lb_my_rwlock_tryrdlock(lb_my_rwlock_t* lock);
int lb_my_rwlock_wrlock(lb_my_rwlock_t* lock);
int lb_my_rwlock_trywrlock(lb_my_rwlock_t* lock);
int lb_my_rwlock_unlock(lb_my_rwlock_t* lock);

int lb_c_rwlock_initial(lb_my_rwlock_t** lock);
int lb_c_rwlock_destroy(lb_my_rwlock_t** lock);
int lb_c_rwlock_rdlock(lb_my_rwlock_t* lock);
int lb_c_rwlock_tryrdlock(lb_my_rwlock_t* lock);
int lb_c_rwlock_wrlock(lb_my_rwlock_t* lock);
int lb_c_rwlock_trywrlock(lb_my_rwlock_t* lock);
int lb_c_rwlock_unrdlock(lb_my_rwlock_t* lock);
int lb_c_rwlock_unwrlock(lb_my_rwlock_t* lock);

namespace LB {
class CRWLock {
 public:
  explicit CRWLock(const void* attributes = nullptr);
  ~CRWLock();
  CRWLock(const CRWLock&) = delete;
  CRWLock& operator=(const CRWLock&) = delete;
  bool Ok() const { return ok_; }
  int StartReading();
  int TryReading();
  int EndReading();
  int StartWriting();
  int TryWriting();
  int EndWriting();

 private:
  bool ok_;
  lb_my_rwlock_t* lock_;
};

class CReaderSentry {
 public:
  explicit CReaderSentry(CRWLock& lock) : lock_(lock) {
    if (lock_.Ok()) lock_.StartReading();
  }
  ~CReaderSentry() {
    if (lock_.Ok()) lock_.EndReading();
  }

 private:
  CRWLock& lock_;
};

class CWriterSentry {
 public:
  explicit CWriterSentry(CRWLock& lock) : lock_(lock) {
    if (lock_.Ok()) lock_.StartWriting();
  }
  ~CWriterSentry() {
    if (lock_.Ok()) lock_.EndWriting();
  }

 private:
  CRWLock& lock_;
};
}  // namespace LB

// Scope guard of the text-extraction binding's process-wide mutex.
class MutexLock {
 public:
  MutexLock();
  ~MutexLock();
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  bool locked_;
};

#endif

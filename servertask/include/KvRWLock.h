// In-process locks of the task runtime:
// - kv_LOG_CRWLock: a reader/writer lock on one mutex and two condition
//   variables. While a writer waits, new readers are let in only until ten
//   read holds have been granted since the last write hold began; a leaving
//   writer prefers waiting readers, the last leaving reader a waiting writer.
//   Not re-entrant. Results: 0 success, 1 the lock is invalid (creation
//   failed), 2 the operation failed (see the .cpp for the layers' codes).
// - KvSharedLock: the same interface and results on a POSIX reader/writer
//   lock that prefers writers. Readers take it with one atomic step and no
//   mutex, so that many threads reading a cache at once do not queue on
//   each other; a waiting writer holds new readers back. Not re-entrant: a
//   thread never takes it twice.
// - kv_LOG_CReaderSentry / kv_LOG_CWriterSentry: scope guards.
// - KvMutex: a recursive pthread mutex.
// - SimpleMutex::nk_lock: the process-wide mutex around the scan engines'
//   start-up and shut-down calls only (never held while calling into the
//   filtering library).
#ifndef SERVERTASK_KVRWLOCK_H
#define SERVERTASK_KVRWLOCK_H

#include <pthread.h>

struct kv_rwlock_record;  // the lock record (mutex, conditions, counters)

class kv_LOG_CRWLock {
 public:
  // attributes must be null.
  explicit kv_LOG_CRWLock(void* attributes = nullptr);
  ~kv_LOG_CRWLock();
  kv_LOG_CRWLock(const kv_LOG_CRWLock&) = delete;
  kv_LOG_CRWLock& operator=(const kv_LOG_CRWLock&) = delete;

  int StartReading();
  int EndReading();
  int StartWriting();
  int EndWriting();
  // Takes the write hold only when the lock is free; 2 when it is held.
  int TryWriting();
  bool Ok() const { return ok_; }
  // A consistent snapshot of the counters, for diagnostics and tests:
  // state (0 free, n readers, -1 writer), waiting readers and writers, and
  // the read holds granted since the last write hold began.
  void Snapshot(int* state, int* readersWaiting, int* writersWaiting, int* readsSinceWrite) const;

 private:
  bool ok_;
  kv_rwlock_record* data_;  // owned; null when creation failed
};

class KvSharedLock {
 public:
  KvSharedLock();
  ~KvSharedLock();
  KvSharedLock(const KvSharedLock&) = delete;
  KvSharedLock& operator=(const KvSharedLock&) = delete;

  int StartReading();
  int EndReading();
  int StartWriting();
  int EndWriting();
  bool Ok() const { return ok_; }

 private:
  bool ok_;
  pthread_rwlock_t lock_;
};

class kv_LOG_CReaderSentry {
 public:
  explicit kv_LOG_CReaderSentry(kv_LOG_CRWLock& lock) : lock_(lock) {
    if (lock_.Ok()) lock_.StartReading();
  }
  ~kv_LOG_CReaderSentry() {
    if (lock_.Ok()) lock_.EndReading();
  }
  kv_LOG_CReaderSentry(const kv_LOG_CReaderSentry&) = delete;
  kv_LOG_CReaderSentry& operator=(const kv_LOG_CReaderSentry&) = delete;

 private:
  kv_LOG_CRWLock& lock_;
};

class kv_LOG_CWriterSentry {
 public:
  explicit kv_LOG_CWriterSentry(kv_LOG_CRWLock& lock) : lock_(lock) {
    if (lock_.Ok()) lock_.StartWriting();
  }
  ~kv_LOG_CWriterSentry() {
    if (lock_.Ok()) lock_.EndWriting();
  }
  kv_LOG_CWriterSentry(const kv_LOG_CWriterSentry&) = delete;
  kv_LOG_CWriterSentry& operator=(const kv_LOG_CWriterSentry&) = delete;

 private:
  kv_LOG_CRWLock& lock_;
};

// C wrappers for plain C callers.
extern "C" {
int _rdLock(kv_LOG_CRWLock* lock);
int _rdUnlock(kv_LOG_CRWLock* lock);
int _wrLock(kv_LOG_CRWLock* lock);
int _wrUnlock(kv_LOG_CRWLock* lock);
}

// The process-wide lock that serialises debug-log lines.
extern kv_LOG_CRWLock gLogLock;

// A recursive mutex; users lock it with pthread_mutex_lock(&m.mutex) or the
// guard below.
class KvMutex {
 public:
  KvMutex();
  ~KvMutex();
  KvMutex(const KvMutex&) = delete;
  KvMutex& operator=(const KvMutex&) = delete;
  pthread_mutex_t mutex;
};

// Scope guard for a plain or recursive pthread mutex.
class KvMutexGuard {
 public:
  explicit KvMutexGuard(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~KvMutexGuard() { pthread_mutex_unlock(&m_); }
  KvMutexGuard(const KvMutexGuard&) = delete;
  KvMutexGuard& operator=(const KvMutexGuard&) = delete;

 private:
  pthread_mutex_t& m_;
};

class SimpleMutex {
 public:
  static pthread_mutex_t nk_lock;
};

#endif  // SERVERTASK_KVRWLOCK_H

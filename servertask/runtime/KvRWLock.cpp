// The reader/writer lock of the task runtime and its plain mutexes.
//
// Layers: the record operations (rw_*) answer POSIX error numbers (22 for an
// invalid record, 16 busy, 35 releasing a free lock, or a pthread error); the
// class maps them to 0 success, 1 the lock is invalid, 2 the operation failed
// (3 would be a null record pointer inside a valid object, which cannot
// happen here).
//
// Fairness: while a writer waits, a new reader gets in only as long as fewer
// than 10 read holds were granted since the last write hold began. A leaving
// writer wakes all waiting readers first; the last leaving reader wakes one
// waiting writer first.
#include "KvRWLock.h"

#include <errno.h>
#include <stdlib.h>

namespace {
const int kValidTag = 0x19283746;
const int kMaxReadsWhileWriterWaits = 9;  // the 11th read waits (see above)
}  // namespace

struct kv_rwlock_record {
  pthread_mutex_t mutex;
  pthread_cond_t readers;
  pthread_cond_t writers;
  int valid;
  int readersWaiting;
  int writersWaiting;
  int state;  // 0 free, n > 0 readers, -1 one writer
  int readsSinceWrite;
};

namespace {

int rw_init(kv_rwlock_record* r) {
  int rc = pthread_mutex_init(&r->mutex, nullptr);
  if (rc != 0) return rc;
  rc = pthread_cond_init(&r->readers, nullptr);
  if (rc != 0) {
    pthread_mutex_destroy(&r->mutex);
    return rc;
  }
  rc = pthread_cond_init(&r->writers, nullptr);
  if (rc != 0) {
    pthread_cond_destroy(&r->readers);
    pthread_mutex_destroy(&r->mutex);
    return rc;
  }
  r->readersWaiting = r->writersWaiting = r->state = r->readsSinceWrite = 0;
  r->valid = kValidTag;
  return 0;
}

int rw_destroy(kv_rwlock_record* r) {
  if (r == nullptr || r->valid != kValidTag) return EINVAL;
  int rc = pthread_mutex_lock(&r->mutex);
  if (rc != 0) return rc;
  if (r->state != 0 || r->readersWaiting > 0 || r->writersWaiting > 0) {
    pthread_mutex_unlock(&r->mutex);
    return EBUSY;
  }
  r->valid = 0;
  pthread_mutex_unlock(&r->mutex);
  pthread_mutex_destroy(&r->mutex);
  pthread_cond_destroy(&r->readers);
  pthread_cond_destroy(&r->writers);
  return 0;
}

int rw_read(kv_rwlock_record* r) {
  if (r == nullptr || r->valid != kValidTag) return EINVAL;
  int rc = pthread_mutex_lock(&r->mutex);
  if (rc != 0) return rc;
  while (r->state == -1 || (r->writersWaiting > 0 && r->readsSinceWrite > kMaxReadsWhileWriterWaits)) {
    r->readersWaiting++;
    rc = pthread_cond_wait(&r->readers, &r->mutex);
    r->readersWaiting--;
    if (rc != 0) {
      pthread_mutex_unlock(&r->mutex);
      return rc;
    }
    // Woken with no writer holding the lock: go on without testing the
    // writers' rule again, or readers woken by a leaving writer would starve.
    if (r->state != -1) break;
  }
  r->state++;
  r->readsSinceWrite++;
  pthread_mutex_unlock(&r->mutex);
  return 0;
}

int rw_write(kv_rwlock_record* r) {
  if (r == nullptr || r->valid != kValidTag) return EINVAL;
  int rc = pthread_mutex_lock(&r->mutex);
  if (rc != 0) return rc;
  while (r->state != 0) {
    r->writersWaiting++;
    rc = pthread_cond_wait(&r->writers, &r->mutex);
    r->writersWaiting--;
    if (rc != 0) {
      pthread_mutex_unlock(&r->mutex);
      return rc;
    }
  }
  r->state = -1;
  r->readsSinceWrite = 0;
  pthread_mutex_unlock(&r->mutex);
  return 0;
}

int rw_trywrite(kv_rwlock_record* r) {
  if (r == nullptr || r->valid != kValidTag) return EINVAL;
  int rc = pthread_mutex_lock(&r->mutex);
  if (rc != 0) return rc;
  if (r->state != 0) {
    pthread_mutex_unlock(&r->mutex);
    return EBUSY;
  }
  r->state = -1;
  pthread_mutex_unlock(&r->mutex);
  return 0;
}

int rw_release(kv_rwlock_record* r) {
  if (r == nullptr || r->valid != kValidTag) return EINVAL;
  int rc = pthread_mutex_lock(&r->mutex);
  if (rc != 0) return rc;
  if (r->state > 0) {
    r->state--;
    if (r->state == 0) {
      if (r->writersWaiting > 0) {
        rc = pthread_cond_signal(&r->writers);
      } else if (r->readersWaiting > 0) {
        rc = pthread_cond_broadcast(&r->readers);
      }
    }
  } else if (r->state == -1) {
    r->state = 0;
    if (r->readersWaiting > 0) {
      rc = pthread_cond_broadcast(&r->readers);
    } else if (r->writersWaiting > 0) {
      rc = pthread_cond_signal(&r->writers);
    }
  } else {
    rc = EDEADLK;
  }
  pthread_mutex_unlock(&r->mutex);
  return rc;
}

}  // namespace

kv_LOG_CRWLock::kv_LOG_CRWLock(void* attributes) : ok_(false), data_(nullptr) {
  if (attributes != nullptr) return;  // only default attributes are supported
  kv_rwlock_record* record = static_cast<kv_rwlock_record*>(calloc(1, sizeof(kv_rwlock_record)));
  if (record == nullptr) return;
  if (rw_init(record) != 0) {
    free(record);
    return;
  }
  data_ = record;
  ok_ = true;
}

kv_LOG_CRWLock::~kv_LOG_CRWLock() {
  if (!ok_ || data_ == nullptr) return;
  // A lock still held is not freed: its users would touch freed memory.
  if (rw_destroy(data_) == 0) free(data_);
  data_ = nullptr;
  ok_ = false;
}

KvSharedLock::KvSharedLock() : ok_(false) {
  pthread_rwlockattr_t attributes;
  if (pthread_rwlockattr_init(&attributes) != 0) return;
  // Writers first: a miss that must change the cache is not starved by a
  // steady stream of readers.
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  ok_ = pthread_rwlock_init(&lock_, &attributes) == 0;
  pthread_rwlockattr_destroy(&attributes);
}

KvSharedLock::~KvSharedLock() {
  if (ok_) pthread_rwlock_destroy(&lock_);
}

int KvSharedLock::StartReading() { return !ok_ ? 1 : pthread_rwlock_rdlock(&lock_) == 0 ? 0 : 2; }
int KvSharedLock::EndReading() { return !ok_ ? 1 : pthread_rwlock_unlock(&lock_) == 0 ? 0 : 2; }
int KvSharedLock::StartWriting() { return !ok_ ? 1 : pthread_rwlock_wrlock(&lock_) == 0 ? 0 : 2; }
int KvSharedLock::EndWriting() { return !ok_ ? 1 : pthread_rwlock_unlock(&lock_) == 0 ? 0 : 2; }

#define KV_RW_CALL(op) \
  if (!ok_) return 1;  \
  return (op(data_) == 0) ? 0 : 2;

int kv_LOG_CRWLock::StartReading() { KV_RW_CALL(rw_read) }
int kv_LOG_CRWLock::EndReading() { KV_RW_CALL(rw_release) }
int kv_LOG_CRWLock::StartWriting() { KV_RW_CALL(rw_write) }
int kv_LOG_CRWLock::EndWriting() { KV_RW_CALL(rw_release) }
int kv_LOG_CRWLock::TryWriting() { KV_RW_CALL(rw_trywrite) }

void kv_LOG_CRWLock::Snapshot(int* state, int* readersWaiting, int* writersWaiting, int* readsSinceWrite) const {
  int values[4] = {0, 0, 0, 0};
  if (ok_ && data_ != nullptr && pthread_mutex_lock(&data_->mutex) == 0) {
    values[0] = data_->state;
    values[1] = data_->readersWaiting;
    values[2] = data_->writersWaiting;
    values[3] = data_->readsSinceWrite;
    pthread_mutex_unlock(&data_->mutex);
  }
  if (state) *state = values[0];
  if (readersWaiting) *readersWaiting = values[1];
  if (writersWaiting) *writersWaiting = values[2];
  if (readsSinceWrite) *readsSinceWrite = values[3];
}

extern "C" {
int _rdLock(kv_LOG_CRWLock* lock) { return lock ? lock->StartReading() : 3; }
int _rdUnlock(kv_LOG_CRWLock* lock) { return lock ? lock->EndReading() : 3; }
int _wrLock(kv_LOG_CRWLock* lock) { return lock ? lock->StartWriting() : 3; }
int _wrUnlock(kv_LOG_CRWLock* lock) { return lock ? lock->EndWriting() : 3; }
}

kv_LOG_CRWLock gLogLock;

KvMutex::KvMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

KvMutex::~KvMutex() { pthread_mutex_destroy(&mutex); }

pthread_mutex_t SimpleMutex::nk_lock = PTHREAD_MUTEX_INITIALIZER;

// host_lock_pool.h - the lock pool a host serves the library through its
// callback: three mutexes and six reader/writer locks (for programs that
// load the library by name and link nothing of it).
#ifndef LUMBRIN_TESTS_HOST_LOCK_POOL_H
#define LUMBRIN_TESTS_HOST_LOCK_POOL_H

#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "lumbrin/common/lock_sentry.h"

inline int8_t hostLockPool(LbESync kind, uint16_t index, LbELockAct act, const char*, int) {
  static std::mutex mutexes[3];
  static std::shared_mutex rwlocks[6];
  if (kind == LB_SYNC_MUTEX && index < 3) {
    if (act == LB_LOCK_MUTEX) mutexes[index].lock();
    if (act == LB_UNLOCK_MUTEX) mutexes[index].unlock();
  } else if (kind == LB_SYNC_RWLOCK && index < 6) {
    if (act == LB_READ_LOCK) rwlocks[index].lock_shared();
    if (act == LB_READ_UNLOCK) rwlocks[index].unlock_shared();
    if (act == LB_WRITE_LOCK) rwlocks[index].lock();
    if (act == LB_WRITE_UNLOCK) rwlocks[index].unlock();
  }
  return 1;
}

#endif

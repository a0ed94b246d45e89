// lock_sentry.h - scoped use of the host's lock callback.
//
// The host lends the library a pool of locks through one callback registered
// at start-up; a CLockSentry takes one for a scope and releases it with the
// matching act. A null callback means no locking at all.
#ifndef LUMBRIN_COMMON_LOCK_SENTRY_H
#define LUMBRIN_COMMON_LOCK_SENTRY_H

#include <cstdint>

enum LbESync { LB_SYNC_MUTEX = 0, LB_SYNC_RWLOCK = 1 };
enum LbELockAct {
  LB_LOCK_MUTEX = 0,
  LB_UNLOCK_MUTEX = 1,
  LB_READ_LOCK = 2,
  LB_READ_UNLOCK = 3,
  LB_WRITE_LOCK = 4,
  LB_WRITE_UNLOCK = 5,
};

typedef int8_t (*LbLockCallback)(LbESync kind, uint16_t index, LbELockAct act, const char* file, int line);

class CLockSentry {
 public:
  CLockSentry(LbLockCallback callback, LbESync kind, int index, LbELockAct act, const char* file, int line);
  ~CLockSentry();
  CLockSentry(const CLockSentry&) = delete;
  CLockSentry& operator=(const CLockSentry&) = delete;

  LbELockAct releaseAct() const { return releaseAct_; }
  const char* fileName() const { return file_; }

 private:
  LbLockCallback callback_;
  LbESync kind_;
  uint16_t index_;
  LbELockAct act_;
  char file_[64];  // from the last "/" on, at most 63 characters
  int line_;
  LbELockAct releaseAct_;
};

#endif

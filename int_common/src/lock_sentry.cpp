// lock_sentry.cpp - take a host lock for a scope, release it with the matching act.
#include "lumbrin/common/lock_sentry.h"

#include <cstring>

// Takes a host lock through a callback when built and returns it through the same callback when
// destroyed. The constructor picks the releasing act that pairs with the acquiring one. With a
// null callback neither end does anything.
CLockSentry::CLockSentry(LbLockCallback callback, LbESync kind, int index, LbELockAct act, const char* file, int line)
    : callback_(callback),
      kind_(kind),
      index_(static_cast<uint16_t>(index)),
      act_(act),
      line_(line),
      releaseAct_(LB_UNLOCK_MUTEX) {
  file_[0] = 0;
  if (file) {
    const char* slash = strrchr(file, '/');
    // The slash stays in the stored name, so "/src/a.cpp" becomes "/a.cpp".
    strncpy(file_, slash ? slash : file, sizeof file_ - 1);
    file_[sizeof file_ - 1] = 0;
  }
  if (!callback_) return;
  releaseAct_ = act == LB_READ_LOCK ? LB_READ_UNLOCK : act == LB_WRITE_LOCK ? LB_WRITE_UNLOCK : LB_UNLOCK_MUTEX;
  callback_(kind_, index_, act_, file_, line_);
}

CLockSentry::~CLockSentry() {
  if (callback_) callback_(kind_, index_, releaseAct_, file_, line_);
}

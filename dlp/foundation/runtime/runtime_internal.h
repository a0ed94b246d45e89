// runtime_internal.h - small helpers shared by the runtime sources only.
//
// Kept private to the runtime folder so the locks and threads do not depend
// on the utility classes that are built on top of them.
#ifndef QFBASIC_RUNTIME_INTERNAL_H
#define QFBASIC_RUNTIME_INTERNAL_H

#include <pthread.h>
#include <string.h>
#include <time.h>

#include <cstddef>

namespace qfbasic {
namespace runtime_internal {

inline unsigned long currentThreadId() { return static_cast<unsigned long>(pthread_self()); }

// strerror_r in its GNU form may return a static text instead of filling buf.
inline const char* errorText(int errnum, char* buf, size_t size) {
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return strerror_r(errnum, buf, size);
#else
  if (strerror_r(errnum, buf, size) != 0) buf[0] = '\0';
  return buf;
#endif
}

inline void sleepMs(long ms) {
  struct timespec request = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&request, &request) != 0) {
  }
}

inline long long monotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace runtime_internal
}  // namespace qfbasic

#endif  // QFBASIC_RUNTIME_INTERNAL_H

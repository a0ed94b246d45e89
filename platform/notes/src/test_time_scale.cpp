// test_time_scale.cpp - the process-wide test time scale (see the header).
#include "test_time_scale.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace notes_sa {
namespace {

std::mutex g_scale_mutex;  // guards the values read from the environment
bool g_scale_read = false;
double g_scale = 1.0;
int64_t g_anchor_micros = 0;       // real wall time where scaled == real
int64_t g_monotonic_anchor_ms = 0;  // real monotonic time where scaling starts

int64_t RealMonotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t RealWallMicros() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// The caller holds g_scale_mutex. The work is done once, until ResetTestTimeScaleForTests clears
// the flag.
void ReadEnvironmentLocked() {
  if (g_scale_read) return;
  g_scale_read = true;
  g_scale = 1.0;
  const char* text = std::getenv("NOTES_SA_TIME_SCALE");
  if (text != nullptr) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // Text without a number, zero, negative values, NaN and values above a million leave the scale
    // at 1.
    if (end != text && value > 0 && value <= 1e6) g_scale = value;
  }
  g_monotonic_anchor_ms = RealMonotonicMillis();
  // At scale 1 no anchor is needed and the environment stays untouched.
  if (g_scale == 1.0) return;
  const char* anchor = std::getenv("NOTES_SA_TIME_ANCHOR");
  long long seconds = anchor != nullptr ? std::strtoll(anchor, nullptr, 10) : 0;
  if (seconds <= 0) {
    // Cut to whole seconds and used in that form here too, so parent and children compute from the
    // same anchor.
    seconds = RealWallMicros() / 1000000;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", seconds);
    setenv("NOTES_SA_TIME_ANCHOR", buffer, 1);  // inherited by child processes
  }
  g_anchor_micros = static_cast<int64_t>(seconds) * 1000000;
}

}  // namespace

double TestTimeScale() {
  std::lock_guard<std::mutex> guard(g_scale_mutex);
  ReadEnvironmentLocked();
  return g_scale;
}

int64_t ScaledWallMicros(int64_t realMicros) {
  std::lock_guard<std::mutex> guard(g_scale_mutex);
  ReadEnvironmentLocked();
  if (g_scale == 1.0) return realMicros;
  // At scale 60, a moment 2 s after the anchor becomes 120 s after it.
  return g_anchor_micros + static_cast<int64_t>(static_cast<double>(realMicros - g_anchor_micros) * g_scale);
}

int64_t ScaledMonotonicMillis() {
  std::lock_guard<std::mutex> guard(g_scale_mutex);
  ReadEnvironmentLocked();
  int64_t now = RealMonotonicMillis();
  if (g_scale == 1.0) return now;
  return g_monotonic_anchor_ms + static_cast<int64_t>(static_cast<double>(now - g_monotonic_anchor_ms) * g_scale);
}

int64_t RealMillisFor(int64_t testMillis) {
  if (testMillis <= 0) return 0;
  // Must be called without g_scale_mutex held, since TestTimeScale locks it.
  double scale = TestTimeScale();
  int64_t real = static_cast<int64_t>(static_cast<double>(testMillis) / scale);
  // 30 ms at scale 100 truncates to 0; returning 1 keeps a wait from turning into no wait.
  return real > 0 ? real : 1;
}

void ResetTestTimeScaleForTests() {
  std::lock_guard<std::mutex> guard(g_scale_mutex);
  // An anchor already set in the environment stays there and is used again on the next read.
  g_scale_read = false;
}

}  // namespace notes_sa

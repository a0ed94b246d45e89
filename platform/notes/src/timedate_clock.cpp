// timedate_clock.cpp - the TIMEDATE encoding and the settable clock.
#include <sys/time.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "notes/timedate.h"
#include "test_time_scale.h"

namespace notes_sa {
namespace {

// Converts between Unix microseconds and a TIMEDATE, and answers the current time from a frozen
// value or from the scaled wall clock plus an environment offset. Innards[0] counts 10 ms ticks
// since midnight and the low 24 bits of Innards[1] hold a Julian day. The frozen flag and value
// change together under one mutex.
constexpr int64_t kMicrosPerDay = 86400LL * 1000000LL;
constexpr int64_t kUnixEpochJulianDay = 2440588;

std::mutex g_clock_mutex;  // guards the frozen time
bool g_clock_frozen = false;
TIMEDATE g_frozen_time = {{0, 0}};

int64_t OffsetMicrosFromEnvironment() {
  // The variable is read once, at the first call; a later change to it in the same process has no
  // effect.
  static const int64_t offset = [] {
    const char* env = std::getenv("NOTES_SA_TIME_OFFSET");
    return env ? std::strtoll(env, nullptr, 10) * 1000000LL : 0LL;
  }();
  return offset;
}

}  // namespace

TIMEDATE TimeDateFromUnixMicros(int64_t micros) {
  int64_t day = micros / kMicrosPerDay;
  int64_t within = micros % kMicrosPerDay;
  // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and
  // within -1, corrected to day -1 and 86399999999, tick 8639999.
  if (within < 0) {
    within += kMicrosPerDay;
    --day;
  }
  TIMEDATE td;
  td.Innards[0] = static_cast<DWORD>(within / 10000);
  td.Innards[1] = static_cast<DWORD>((day + kUnixEpochJulianDay) & 0xFFFFFF);
  return td;
}

int64_t UnixMicrosFromTimeDate(const TIMEDATE& td) {
  int64_t day = static_cast<int64_t>(td.Innards[1] & 0xFFFFFF) - kUnixEpochJulianDay;
  return day * kMicrosPerDay + static_cast<int64_t>(td.Innards[0]) * 10000;
}

}  // namespace notes_sa

void OSCurrentTIMEDATE(TIMEDATE* retTimeDate) {
  if (!retTimeDate) return;
  {
    std::lock_guard<std::mutex> guard(notes_sa::g_clock_mutex);
    if (notes_sa::g_clock_frozen) {
      *retTimeDate = notes_sa::g_frozen_time;
      return;
    }
  }
  struct timeval now;
  gettimeofday(&now, nullptr);
  int64_t micros = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
  // Scaling comes before the offset, so the offset itself is not scaled.
  micros = notes_sa::ScaledWallMicros(micros);
  *retTimeDate = notes_sa::TimeDateFromUnixMicros(micros + notes_sa::OffsetMicrosFromEnvironment());
}

// Null lets the clock run again; the old frozen value stays but is no longer read.
void OSSetTestTime(const TIMEDATE* timeDate) {
  std::lock_guard<std::mutex> guard(notes_sa::g_clock_mutex);
  notes_sa::g_clock_frozen = timeDate != nullptr;
  if (timeDate) notes_sa::g_frozen_time = *timeDate;
}

// test_time_scale.h - one test time scale for the clock and the add-in
// timers of a whole process tree.
//
// NOTES_SA_TIME_SCALE (a number above 0, default 1) makes test time run that
// many times faster than real time: OSCurrentTIMEDATE, AddInIdleDelay and
// AddInSecondsHaveElapsed all follow it. Scaled time is anchored at the real
// time NOTES_SA_TIME_ANCHOR (Unix seconds); a process that finds no anchor
// sets one in its environment, so the processes it starts share it and agree
// on the time.
#ifndef NOTES_SRC_TEST_TIME_SCALE_H
#define NOTES_SRC_TEST_TIME_SCALE_H

#include <cstdint>

namespace notes_sa {

double TestTimeScale();
// Wall-clock microseconds (Unix epoch) on the scaled time line.
int64_t ScaledWallMicros(int64_t realMicros);
// Monotonic milliseconds on the scaled time line.
int64_t ScaledMonotonicMillis();
// Real milliseconds to wait for testMillis of test time (at least 1 when
// testMillis is above 0).
int64_t RealMillisFor(int64_t testMillis);
// Reads the environment again (tests change it in-process).
void ResetTestTimeScaleForTests();

}  // namespace notes_sa

#endif  // NOTES_SRC_TEST_TIME_SCALE_H

// Tests of the test time scale: the clock and the add-in timers follow one
// factor, and the processes started later share the anchor.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "notes/addin.h"
#include "notes/timedate.h"
#include "test_time_scale.h"

namespace {

class TimeScaleTest : public ::testing::Test {
 protected:
  void SetScale(const char* scale) {
    setenv("NOTES_SA_TIME_SCALE", scale, 1);
    unsetenv("NOTES_SA_TIME_ANCHOR");
    notes_sa::ResetTestTimeScaleForTests();
  }
  void TearDown() override {
    unsetenv("NOTES_SA_TIME_SCALE");
    unsetenv("NOTES_SA_TIME_ANCHOR");
    notes_sa::ResetTestTimeScaleForTests();
  }
  static int64_t NowSeconds() {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    return notes_sa::UnixMicrosFromTimeDate(now) / 1000000;
  }
};

// A one-minute idle delay at scale 1200 takes about 50 ms, and afterwards the
// clock and the elapsed-seconds timer both have seen the minute pass.
TEST_F(TimeScaleTest, DelayClockAndElapsedTimerFollowOneScale) {
  SetScale("1200");
  AddInSecondsHaveElapsed(0);  // start the elapsed timer on the scaled line
  int64_t before = NowSeconds();
  EXPECT_FALSE(AddInSecondsHaveElapsed(60));
  EXPECT_FALSE(AddInIdleDelay(60000));
  EXPECT_GE(NowSeconds() - before, 60);
  EXPECT_TRUE(AddInSecondsHaveElapsed(60));
}

// The first process to need the anchor publishes it in its environment, so
// that the processes it starts put the scaled time on the same line.
TEST_F(TimeScaleTest, TheAnchorIsPublishedForChildProcesses) {
  SetScale("100");
  int64_t now = NowSeconds();
  const char* anchor = getenv("NOTES_SA_TIME_ANCHOR");
  ASSERT_NE(anchor, nullptr);
  int64_t anchorSeconds = std::stoll(anchor);
  EXPECT_LE(anchorSeconds, now);
  // Another process with this environment computes the same time line.
  notes_sa::ResetTestTimeScaleForTests();
  EXPECT_EQ(std::to_string(anchorSeconds), getenv("NOTES_SA_TIME_ANCHOR"));
  EXPECT_GE(NowSeconds(), now);
}

// Values that are no factor leave real time in force.
TEST_F(TimeScaleTest, ABadScaleMeansRealTime) {
  for (const char* bad : {"0", "-5", "fast", ""}) {
    SetScale(bad);
    EXPECT_EQ(notes_sa::TestTimeScale(), 1.0) << bad;
    EXPECT_EQ(notes_sa::RealMillisFor(250), 250) << bad;
    EXPECT_EQ(getenv("NOTES_SA_TIME_ANCHOR"), nullptr) << bad;
  }
}

}  // namespace

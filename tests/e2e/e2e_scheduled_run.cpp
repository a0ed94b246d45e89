// zrnsch as a real process of the simulated server, on the test time scale
// (a minute passes in six seconds): a scheduled update rule and a scheduled
// database scan rule due a few minutes ahead make the scheduler load zrnupd
// and zrndbs with "-schedule" and the rule's DocID when their minute comes;
// the scheduled update then downloads and deploys from the rule's source.
#include <time.h>

#include "notes/timedate.h"
#include "update_server_fixture.h"

namespace {

const char kUpdateRule[] = "4825784E000F2A614825784E00A10005";
const int kScale = 10;

class ScheduledRunE2E : public UpdateServerTest {
 protected:
  ScheduledRunE2E() : UpdateServerTest("zrnsch_e2e", "zrnsch") {}
  void SetUp() override {
    UpdateServerTest::SetUp();
    anchor_ = time(nullptr);
    setenv("NOTES_SA_TIME_SCALE", std::to_string(kScale).c_str(), 1);
    setenv("NOTES_SA_TIME_ANCHOR", std::to_string(anchor_).c_str(), 1);
  }
  // A time of day (no date) at the local minute of a scaled moment.
  static TIMEDATE TimeOfDay(time_t moment) {
    struct tm local;
    localtime_r(&moment, &local);
    TIMEDATE value;
    TimeConstant(TIMEDATE_WILDCARD, &value);
    value.Innards[0] = static_cast<DWORD>(local.tm_hour * 60 + local.tm_min) * 6000;
    return value;
  }
  time_t ScaledNow() const { return anchor_ + (time(nullptr) - anchor_) * kScale; }

  time_t anchor_ = 0;
};

TEST_F(ScheduledRunE2E, RulesDueInAComingMinuteStartTheirScheduledRuns) {
  source_->Add({3, 4, {1895200, 0, 0}, 0, 0, 0,
                {{"kqz$vpn.952", NewerPattern(1895200, "NOKSI-TEST-INFECTION:SCHEDULED-5D1A", "NK_TEST_SCHEDULED.A")}}});
  source_->Publish();
  ASSERT_TRUE(http_.Start(source_->folder()));
  // Three scaled minutes ahead, rounded to the minute: reached in about
  // twenty seconds, after the scheduler's first cycle.
  time_t due = (ScaledNow() / 60 + 4) * 60;
  const std::vector<std::string> everyDay = {"1", "2", "3", "4", "5", "6", "7"};
  Set("zrn/zrconf.nsf", "PatternUpdate",
      {e2e::TextItem("ActiveRule", {"Y"}), e2e::TextItem("WeekDays", everyDay), e2e::TimeItem("Schedule", TimeOfDay(due)),
       e2e::NumberItem("Interval", 0), e2e::TextItem("Components", {"1"}), e2e::TextItem("UpdateSource", {"1"}),
       e2e::TextItem("PXServer", {http_.url()})});
  Set("zrn/zrconf.nsf", "PrescheduledConfiguration",
      {e2e::TextItem("WeekDays", everyDay), e2e::TimeItem("Schedule", TimeOfDay(due))});
  StartServer();
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return DebugLog("zrnupd").find(std::string("Schedule update,DocID is ") + kUpdateRule) != std::string::npos; },
      90000))
      << Logs();
  EXPECT_GE(ScaledNow(), due - 60) << "not before the minute it was due";
  ASSERT_TRUE(e2e::WaitUntil([&] { return CountInLog("The update task stopped.") == 1 && TaskProcesses("zrnupd").empty(); },
                             60000))
      << Logs();
  EXPECT_TRUE(Exists(install_ + "/pattern/noksi/kqz$vpn.952")) << DebugLog("zrnupd");
  ASSERT_TRUE(e2e::WaitUntil([&] { return CountInLog("ZRN database scan finished.") >= 2; }, 60000))
      << "zrnreal's start and the scheduled scan\n" << Logs();
}

}  // namespace

// The start data, limits and end of a zrndbs run: the scan-duration limit
// of a rule and the end line it leads to, and the shared-mail store named
// by the data directory's "mailobj.nsf" link, which is never scanned.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "KvDbScanner.h"
#include "KvTaskClock.h"
#include "scanner_fixture.h"

namespace {

class DbScanSettingsTest : public ScannerTest {};

TEST_F(DbScanSettingsTest, TheScanDurationLimitsTheRunOnlyWithinItsRange) {
  struct Case {
    long minutes;
    bool limited;
  };
  const Case cases[] = {{0, false}, {1, true}, {10000, true}, {10001, false}, {-5, false}};
  for (const Case& c : cases) {
    KvRegKey* rule = Key("rule" + std::to_string(c.minutes), {Number("ScanDuration", c.minutes)});
    // The task's own clock on both sides: time() reads a coarser clock that
    // may still show the second before the one the task's clock has reached.
    time_t before = KvTaskClock::Now();
    SetStopScanTime(rule);
    if (c.limited) {
      EXPECT_GE(g_dwSecondBeforeStop, before + c.minutes * 60) << c.minutes;
      EXPECT_LE(g_dwSecondBeforeStop, KvTaskClock::Now() + c.minutes * 60) << c.minutes;
    } else {
      EXPECT_EQ(0, g_dwSecondBeforeStop) << c.minutes;
    }
    EXPECT_EQ(0, IsRequiredStopScan()) << c.minutes;
  }
  SetStopScanTime(Key("none", {}));
  EXPECT_EQ(0, g_dwSecondBeforeStop);
  g_dwSecondBeforeStop = time(nullptr) - 1;  // a limit that has passed
  EXPECT_EQ(1, IsRequiredStopScan());
  g_dwSecondBeforeStop = 0;
}

// The end line in the server log tells a run the scan duration stopped
// from one that ran to its end.
TEST_F(DbScanSettingsTest, TheEndLineSaysWhetherTheScanDurationStoppedTheRun) {
  struct Case {
    const char* what;
    time_t stopMoment;
    const char* line;
    const char* notLine;
  };
  const char* const finished = "ZRN database scan finished.";
  const char* const stopped = "ZRN database scan stopped: the scan duration has passed.";
  const Case cases[] = {{"no limit", 0, finished, stopped},
                        {"a limit still ahead", time(nullptr) + 3600, finished, stopped},
                        {"a limit that has passed", time(nullptr) - 1, stopped, finished}};
  for (const Case& c : cases) {
    std::remove((dir_ + "/console.log").c_str());
    g_dwSecondBeforeStop = c.stopMoment;
    LogScanEnd();
    const std::string log = ReadFile(dir_ + "/console.log");
    EXPECT_NE(std::string::npos, log.find(c.line)) << c.what << "\n" << log;
    EXPECT_EQ(std::string::npos, log.find(c.notLine)) << c.what << "\n" << log;
  }
  g_dwSecondBeforeStop = 0;
}

TEST_F(DbScanSettingsTest, TheSharedMailStoreOfTheLinkIsNeverScanned) {
  {
    KvDbScanner scanner;
    scanner.Init();
    EXPECT_STREQ("", scanner.GetSharedMailName()) << "no link, no shared-mail store";
    EXPECT_EQ(1, scanner.IsRequiredScan(nullptr, "shared.nsf"));
  }
  std::ofstream(dir_ + "/mailobj.nsf") << "/local/notesdata/store/shared.nsf\r\nsecond line\n";
  KvDbScanner scanner;
  scanner.Init();
  EXPECT_STREQ("shared.nsf", scanner.GetSharedMailName());
  for (const char* name : {"shared.nsf", "SHARED.NSF", "mailobj.nsf", "zrn/zrnzelk.nsf", "zrn/ZRMSG.nsf"})
    EXPECT_EQ(0, scanner.IsRequiredScan(nullptr, name)) << name;
  EXPECT_EQ(1, scanner.IsRequiredScan(nullptr, "names.nsf"));
}

}  // namespace

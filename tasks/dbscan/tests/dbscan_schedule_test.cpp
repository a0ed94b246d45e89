// The scheduled scan's settings: the rule chosen by its DocID (exactly),
// the switches and their errors, the incremental settings, and the choice
// between a full and an incremental scan of a database from its history.
// Also the scan steps a rule switches on that this build cannot run, which
// are reported on the console and in the detection log.
#include <string>
#include <vector>

#include "KvDbScanSeams.h"
#include "dbscan_fixture.h"

namespace {

using dbscan_test::DbScanTest;
using dbscan_test::Payload;

class DbScanScheduleTest : public DbScanTest {
 protected:
  // settingdocument/schdbscan with one rule of DocID "D0C1" scanning db.
  // With ruleWithoutDocId a rule without "DocID" comes first.
  KvRegKey* SettingDocument(const char* enabled, bool ruleWithoutDocId = false, const char* db = "sched.nsf") {
    KvRegKey* document = Key("settingdocument", {});
    KvRegKey* schedule = AddValues(
        document, enabled ? std::vector<KeyValue>{Text("Enabled", enabled)} : std::vector<KeyValue>{}, "schdbscan");
    if (ruleWithoutDocId) AddValues(schedule, {Text("IncrementalEnabled", "Y")}, "rule0");
    KvRegKey* rule = AddValues(schedule,
                               {Text("DocID", "D0C1"), Text("IncrementalEnabled", "Y"),
                                List("ScanConditions", {"1", "2"}), Number("RescanInterval", 3)},
                               "rule1");
    AddValues(rule, {Text("Choice", "2"), List("DBsInclude", {db})}, "Database");
    return document;
  }
  int Schedule(KvDbScanner& scanner, const std::string& docId, KvRegKey* document) {
    Start(scanner, "-schedule", docId);
    return scanner.ScheduleDBScan(nullptr, document);
  }
};

TEST_F(DbScanScheduleTest, TheRuleIsChosenByItsExactDocId) {
  struct Case {
    const char* name;
    const char* enabled;  // null: no "Enabled"
    const char* docId;
    int code;
    size_t scanned;
  };
  const Case cases[] = {
      {"matching rule", "Y", "D0C1", 0, 3},
      {"\"1\" switches on too", "1", "D0C1", 0, 3},
      {"a DocID differing in case matches nothing", "Y", "d0c1", 0, 0},
      {"switched off", "N", "D0C1", KV_DBS_ERR_SCHEDULE_OFF, 0},
      {"no switch", nullptr, "D0C1", KV_DBS_ERR_NO_SETTING, 0},
  };
  int number = 0;
  for (const Case& c : cases) {
    // A database of its own: the run before leaves a history.
    std::string db = "sched" + std::to_string(++number) + ".nsf";
    MakeDatabase(db, 3, [](int) { return Payload::kNone; });
    KvDbScanHistory::ResetCacheForTests();
    KvDbScanner scanner;
    EXPECT_EQ(c.code, Schedule(scanner, c.docId, SettingDocument(c.enabled, false, db.c_str()))) << c.name;
    EXPECT_EQ(c.scanned, ScannedNotes(db).size()) << c.name;
    if (c.code == 0 && c.scanned) {
      KvDbScanner::IncrementalSettings settings = scanner.GetScheduleIncremental();
      EXPECT_EQ(1, settings.incremental) << c.name;
      EXPECT_EQ(1, settings.patternCondition) << c.name;
      EXPECT_EQ(1, settings.engineCondition) << c.name;
      EXPECT_EQ(3u * 86400u, settings.rescanSeconds) << c.name;
    }
  }
  // A rule without a DocID is a configuration error.
  KvDbScanner scanner;
  EXPECT_EQ(KV_DBS_ERR_NO_SETTING, Schedule(scanner, "D0C1", SettingDocument("Y", true)));
  EXPECT_EQ(KV_DBS_ERR_NO_SETTING, Schedule(scanner, "D0C1", Key("settingdocument", {})));
}

TEST_F(DbScanScheduleTest, IncrementalSettingsAreReadAsTheRuleHoldsThem) {
  struct Case {
    std::vector<KeyValue> values;
    int status;
    KvDbScanner::IncrementalSettings expected;
  };
  const Case cases[] = {
      {{}, KV_REG_ERR_NO_VALUE, {0, 0, 0, 0}},
      {{Text("IncrementalEnabled", "1"), Number("RescanInterval", 9)}, KV_REG_ERR_NO_VALUE, {0, 0, 0, 1}},
      {{Text("IncrementalEnabled", "No"), List("ScanConditions", {"2x"}), Number("RescanInterval", 2)},
       0,
       {0, 1, 2 * 86400, 0}},
      {{List("ScanConditions", {"1"})}, 0, {1, 0, 0, 0}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    KvDbScanner scanner;
    EXPECT_EQ(cases[i].status, scanner.GetIncrementalSetting(Key("rule", cases[i].values))) << i;
    KvDbScanner::IncrementalSettings got = scanner.GetScheduleIncremental();
    EXPECT_EQ(cases[i].expected.patternCondition, got.patternCondition) << i;
    EXPECT_EQ(cases[i].expected.engineCondition, got.engineCondition) << i;
    EXPECT_EQ(cases[i].expected.rescanSeconds, got.rescanSeconds) << i;
    EXPECT_EQ(cases[i].expected.incremental, got.incremental) << i;
  }
}

// A scheduled rule scans a database in full when a newer pattern (or engine)
// came since its last scan and the rescan interval has passed; otherwise
// incrementally when its incremental switch is on.
TEST_F(DbScanScheduleTest, NewerVersionsAndTheRescanIntervalDecideAFullScan) {
  TIMEDATE minimum;
  TimeConstant(TIMEDATE_MINIMUM, &minimum);
  // A history of "hist.nsf": last scanned an hour ago with pattern 200 and
  // engine 1.0.
  TIMEDATE hourAgo;
  OSCurrentTIMEDATE(&hourAgo);
  TimeDateAdjust(&hourAgo, 0, 0, -1, 0, 0, 0);
  {
    DHANDLE table = NULLHANDLE;
    IDCreateTable(sizeof(NOTEID), &table);
    KvDbScanHistory::Setlastscantime(&hourAgo, "hist.nsf", 5, "1.0", "200", table, &hourAgo);
    IDDestroyTable(table);
  }
  struct Case {
    const char* name;
    std::vector<KeyValue> rule;
    const char* engine;
    const char* pattern;
    bool incremental;  // since-time = the history's update time
  };
  const Case cases[] = {
      {"no condition, no switch: full", {}, "1.0", "200", false},
      {"incremental switch", {Text("IncrementalEnabled", "Y")}, "1.0", "200", true},
      {"newer pattern, interval passed",
       {Text("IncrementalEnabled", "Y"), List("ScanConditions", {"1"})},
       "1.0",
       "201",
       false},
      {"newer pattern, interval not passed",
       {Text("IncrementalEnabled", "Y"), List("ScanConditions", {"1"}), Number("RescanInterval", 1)},
       "1.0",
       "201",
       true},
      {"newer engine without the engine condition",
       {Text("IncrementalEnabled", "Y"), List("ScanConditions", {"1"})},
       "1.1",
       "200",
       true},
      {"newer engine", {Text("IncrementalEnabled", "Y"), List("ScanConditions", {"2"})}, "1.1", "200", false},
      {"a longer version text counts as newer",
       {Text("IncrementalEnabled", "Y"), List("ScanConditions", {"1"})},
       "1.0",
       "2000",
       false},
      {"conditions without the switch: full unless newer", {List("ScanConditions", {"1"})}, "1.0", "200", false},
  };
  for (const Case& c : cases) {
    KvDbScanHistory::ResetCacheForTests();
    KvDbScanner scanner;
    Start(scanner, "-schedule", "X");
    KvRegKey* rule = Key("rule", c.rule);
    scanner.GetIncrementalSetting(rule);
    scanner.SetVersionsForTests(c.engine, c.pattern);
    DHANDLE left = NULLHANDLE;
    IDCreateTable(sizeof(NOTEID), &left);
    TIMEDATE since = minimum;
    std::string runId;
    scanner.GetIncrementalStartTime(rule, &since, "hist.nsf", left, &runId);
    IDDestroyTable(left);
    EXPECT_EQ(c.incremental ? 0 : 1, TimeDateCompare(&since, &minimum) == 0 ? 1 : 0) << c.name;
    EXPECT_FALSE(runId.empty()) << c.name;
  }
}

TEST_F(DbScanScheduleTest, StepsThatCannotRunAreReportedNotPassed) {
  KvRegKey* rule = Key("dbscan", {});
  AddValues(rule, {Text("Enabled", "Y")}, "ContentFilter");
  AddValues(rule, {Text("Enabled", "0")}, "DLPFilter");
  std::vector<std::string> steps = KvDbScanSeams::UnavailableSteps(rule, true);
  EXPECT_EQ((std::vector<std::string>{"URL Reputation", "Content Filter"}), steps);
  EXPECT_EQ(2, KvDbScanSeams::Report(steps, rule, nullptr, KvActionHandle::kManualScan));
  std::vector<std::string> events = ItemTexts(kVirusLogDb, "Events");
  EXPECT_EQ((std::vector<std::string>{"URL Reputation", "Content Filter"}), events);
  for (NOTEID id : Documents(kVirusLogDb)) {
    EXPECT_NE(std::string::npos, ItemText(kVirusLogDb, id, "I_VirusName").find("cannot run in this build"));
    EXPECT_EQ("Manual Scan", ItemText(kVirusLogDb, id, "I_EventsProgramm"));
  }
  KvRegKey* all = Key("dbscan", {});
  for (const char* filter : {"ContentFilter", "DLPFilter"}) AddValues(all, {Text("Enabled", "1")}, filter);
  EXPECT_EQ(3u, KvDbScanSeams::UnavailableSteps(all, true).size());
  EXPECT_TRUE(KvDbScanSeams::UnavailableSteps(Key("plain", {}), false).empty());
}

}  // namespace

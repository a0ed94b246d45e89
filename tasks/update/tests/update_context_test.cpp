// What an update run reads before it touches anything: its arguments, its
// settings key in the configuration, the component list those settings
// give, the versions the scanning tasks run and the folders every component
// gets below the download area.
#include <string.h>

#include "KvStatusInfo.h"
#include "update_fixture.h"

namespace {

// Checks the steps by which an update run collects its inputs, from the command line to the
// download folders. Most tests write settings documents into zrn/zrconf.nsf or a status record,
// fill a _KvUpdateContext, call one function on it and compare the fields it left. The run mode
// and the DocID must be in the context before it is initialised, because the settings key is
// picked from them; KvGetUpdateComponent then builds the component list from that key. Each
// context that was initialised is released at the end of its use. This constant is a DocID that
// has a schedule rule in the test configuration.
const char kScheduleRule[] = "4825784E000F2A614825784E00A10005";

class UpdateContextTest : public UpdateTest {
 protected:
  // The three numbers that identify a component record; versions, notify flags and folders are
  // checked separately by the tests that need them.
  struct Expected {
    uint32_t klass, type, platform;
  };
  // Compares position by position, so the order of the records counts as well. The size check
  // leaves this helper on a mismatch, which keeps the loop inside both lists, but the calling test
  // goes on.
  static void ExpectComponents(const _KvUpdateContext& context, const std::vector<Expected>& expected) {
    ASSERT_EQ(context.components.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(context.components[i].klass, expected[i].klass);
      EXPECT_EQ(context.components[i].type, expected[i].type);
      EXPECT_EQ(context.components[i].platform, expected[i].platform);
    }
  }
};

// An option that needs a value fails without one, and a further option after a complete one fails
// too: "-debug 2" is still an on-demand run, while "-debug 2 -realtime" is an argument error.
TEST_F(UpdateContextTest, ArgumentsDecideTheRunMode) {
  struct Case {
    std::vector<std::string> args;
    int result;
    uint32_t mode;
  } cases[] = {
      {{"zrnupd"}, 0, KV_RUN_ON_DEMAND},
      {{"zrnupd", "-HGAgent"}, 0, KV_RUN_HGAGENT},
      {{"zrnupd", "-realtime"}, 0, KV_RUN_REALTIME},
      {{"zrnupd", "-schedule", kScheduleRule}, 0, KV_RUN_SCHEDULED},
      {{"zrnupd", "-debug", "2"}, 0, KV_RUN_ON_DEMAND},
      {{"zrnupd", "-debug"}, KV_UPD_ERR_ARGUMENTS, 0},
      {{"zrnupd", "-debug", "2", "-realtime"}, KV_UPD_ERR_ARGUMENTS, 0},
      {{"zrnupd", "-schedule"}, KV_UPD_ERR_ARGUMENTS, 0},
      {{"zrnupd", "now"}, KV_UPD_ERR_ARGUMENTS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
    std::vector<char*> argv;
    for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
    _KvUpdateContext context;
    // 99 stands for no run mode in the table, so a successful parse that forgets to set the mode
    // is noticed. After an error the mode is not compared.
    context.runMode = 99;
    EXPECT_EQ(KvParseArguments(static_cast<int>(argv.size()), argv.data(), &context), c.result);
    if (c.result == 0) { EXPECT_EQ(context.runMode, c.mode); }
  }
  // The table compares results and modes alone; this second parse shows that the rule's DocID
  // reaches the context, where the initialisation looks for it.
  _KvUpdateContext context;
  char* argv[] = {const_cast<char*>("zrnupd"), const_cast<char*>("-schedule"), const_cast<char*>(kScheduleRule)};
  KvParseArguments(3, argv, &context);
  EXPECT_STREQ(context.docId, kScheduleRule);
}

// Records follow the order of the codes, and within a code the order of the platforms. Code 2
// gives three engines for A, 1 and 3, code 5 gives two rule records without a platform, code 0
// gives three programs, and code 8 gives two engines: 3 + 2 + 3 + 2 = 10. The unknown code is
// skipped without failing the call.
TEST_F(UpdateContextTest, ComponentCodesGiveOneRecordPerPlatformWithABuild) {
  SetItems("zrn/zrconf.nsf", "OnDemandUpdate",
           {{"Components", {"2", "5", "0", "x", "8"}}, {"OS", {"A", "1", "3"}}, {"SEngineAdminYN", {"1"}},
            {"SpamruleAdminYN", {"1"}}, {"ProgramAdminYN", {"0"}}});
  _KvUpdateContext context;
  InitContext(&context);
  ASSERT_EQ(0, KvGetUpdateComponent({}, &context));
  // Aix ('3') has no URL-filtering engine; 'x' is no component code.
  ExpectComponents(context, {{2, 0x20000400, 0},
                             {2, 4, 0},
                             {2, 1024, 0},
                             {3, 65537, 0},
                             {3, 0x4000001, 0},
                             {1, 94, 7133},
                             {1, 94, 1},
                             {1, 94, 769},
                             {2, 0x28080100, 0},
                             {2, 0x14000000, 0}});
  // The administrator switches reach the records of their own component: the engine switch sets
  // index 0, the spam rule switch both rule records at 3 and 4, and the program switch, being "0",
  // leaves index 5 clear.
  EXPECT_EQ(context.components[0].notify, 1u);
  EXPECT_EQ(context.components[3].notify, 1u);
  EXPECT_EQ(context.components[4].notify, 1u);
  EXPECT_EQ(context.components[5].notify, 0u);
  EXPECT_EQ(context.components[5].language, 1u);
  EXPECT_STREQ(context.components[0].folder, "engine/noksi");
  EXPECT_STREQ(context.components[3].folder, "pattern/korvi");
  KvReleaseContext(&context);
}

// With the platform item deleted, the same settings fail on the download road and succeed once
// storeFlag is set. Five codes then give five records, one for each code, in the order of the
// codes.
TEST_F(UpdateContextTest, StoreModeTakesOnlyThisPlatformAndNeverAsksForPlatforms) {
  DeleteItem("zrn/zrconf.nsf", "OnDemandUpdate", "OS");
  SetItems("zrn/zrconf.nsf", "OnDemandUpdate",
           {{"Components", {"0", "2", "9", "3", "1"}}, {"SEngineAdminYN", {"1"}}, {"APTAdminYN", {"1"}},
            {"ProgramAdminYN", {"1"}}, {"SpamAdminYN", {"1"}}, {"PatternAdminYN", {"1"}}});
  _KvUpdateContext context;
  InitContext(&context);
  EXPECT_EQ(KV_UPD_ERR_ARGUMENTS, KvGetUpdateComponent({}, &context)) << "the download road needs platforms";
  // The context of the failed call is used again. The exact list expected below also proves that
  // no record of that first attempt remains in it.
  context.storeFlag = 1;
  ASSERT_EQ(0, KvGetUpdateComponent({}, &context));
  ExpectComponents(context, {{1, 94, 7133}, {2, 0x20000400, 0}, {2, 0x48000128, 0}, {2, 0x28800001, 0}, {3, 4, 0}});
  // The program's, the virus-scan and threat-scan engines' switches are
  // read per platform only: none of them notifies in store mode.
  const uint32_t notify[] = {0, 0, 0, 1, 1};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(context.components[i].notify, notify[i]) << i;
  KvReleaseContext(&context);
}

// The codes 0, 4 and 2 on two platforms give five records: programs at 0 and 1, the spyware
// pattern at 2, engines at 3 and 4. A stored version must match in class and type, and for
// programs in platform, or the record keeps version 0.
TEST_F(UpdateContextTest, StoredVersionsArePickedByClassTypeAndProgramPlatform) {
  SetItems("zrn/zrconf.nsf", "OnDemandUpdate", {{"Components", {"0", "4", "2"}}, {"OS", {"A", "1"}}});
  _KvUpdateInfo program;
  program.klass = 1;
  program.type = 94;
  program.platform = 1;
  program.stored = {5100, 3000, 0};
  _KvUpdateInfo engine;  // the spyware pattern's type, but an engine
  engine.klass = 2;
  engine.type = 0x20000400;
  engine.stored = {9800, 1030, 0};
  _KvUpdateContext context;
  InitContext(&context);
  ASSERT_EQ(0, KvGetUpdateComponent({program, engine}, &context));
  ASSERT_EQ(context.components.size(), 5u);
  EXPECT_EQ(context.components[0].stored.version, 0u) << "program of platform A";
  EXPECT_EQ(context.components[1].stored.build, 3000u) << "program of platform 1";
  EXPECT_EQ(context.components[2].stored.version, 0u) << "spyware pattern";
  EXPECT_EQ(context.components[3].stored.build, 1030u) << "engine of platform A";
  KvReleaseContext(&context);
}

// The cases sit on both sides of each limit. Pattern counts from 2 to 10 are taken and others
// become 3; engine counts from 1 to 10 are taken and others become 2. So 1 is too few patterns but
// enough engines.
TEST_F(UpdateContextTest, KeepCountsOutsideTheirRangeTakeTheirDefaults) {
  struct Case {
    double patterns, engines;
    uint32_t keptPatterns, keptEngines;
  } cases[] = {{1, 0, 3, 2}, {2, 1, 2, 1}, {10, 10, 10, 10}, {11, 11, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns);
    SetNumber("zrn/zrconf.nsf", "PatternUpdate", "MaxPatternFiles", c.patterns);
    SetNumber("zrn/zrconf.nsf", "PatternUpdate", "MaxScanEngines", c.engines);
    _KvUpdateContext context;
    kv_strncpy(context.docId, kScheduleRule, sizeof context.docId, static_cast<size_t>(-1));
    InitContext(&context, KV_RUN_SCHEDULED);
    ASSERT_EQ(0, KvGetUpdateComponent({}, &context));
    EXPECT_EQ(context.keepPatterns, c.keptPatterns);
    EXPECT_EQ(context.keepEngines, c.keptEngines);
    KvReleaseContext(&context);
  }
}

// A scheduled run reads its values from the rule its DocID names, and an unknown DocID still
// initialises but finds no UpdateSource. The table then checks the policy switches, which can stop
// a real-time or scheduled run before it starts.
TEST_F(UpdateContextTest, TheRunKeyFollowsTheRunMode) {
  char source[8];
  {
    _KvUpdateContext context;
    kv_strncpy(context.docId, kScheduleRule, sizeof context.docId, static_cast<size_t>(-1));
    InitContext(&context, KV_RUN_SCHEDULED);
    EXPECT_TRUE(KvKeyText(context.runKey, "UpdateSource", source, sizeof source)) << "the rule of the DocID";
    KvReleaseContext(&context);
  }
  {
    // No rule of that DocID: the schedule key itself, without rule values.
    _KvUpdateContext context;
    kv_strncpy(context.docId, "4825784E000F2A614825784E00A1FFFF", sizeof context.docId, static_cast<size_t>(-1));
    InitContext(&context, KV_RUN_SCHEDULED);
    EXPECT_FALSE(KvKeyText(context.runKey, "UpdateSource", source, sizeof source));
    KvReleaseContext(&context);
  }
  struct Case {
    KvRunMode mode;
    const char* item;
    const char* value;
    int result;
  } cases[] = {
      {KV_RUN_REALTIME, "ActiveDeploy", "N", KV_UPD_ERR_SWITCHED_OFF},
      {KV_RUN_REALTIME, "ActiveDeploy", "Y", 0},
      {KV_RUN_SCHEDULED, "ScheduledUpdate", "N", KV_UPD_ERR_SWITCHED_OFF},
      {KV_RUN_SCHEDULED, "ScheduledUpdate", "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + "=" + c.value);
    SetItems("zrn/zrconf.nsf", "Policy", {{c.item, {c.value}}});
    KvPolicy policy;
    // The policy is built and refreshed anew for each case, after the item was written, so that it
    // holds the value under test and not that of the case before.
    policy.m_loadMask = KV_LOAD_SCHEDULED_UPDATE | KV_LOAD_MANUAL_UPDATE;
    ASSERT_EQ(0, policy.Refresh(nullptr));
    _KvUpdateContext context;
    context.runMode = c.mode;
    kv_strncpy(context.docId, kScheduleRule, sizeof context.docId, static_cast<size_t>(-1));
    // Called directly because a switched-off run is an expected result here. The context is
    // released after that result as well.
    EXPECT_EQ(KvInitUpdateContext(&policy, &context), c.result);
    KvReleaseContext(&context);
  }
}

TEST_F(UpdateContextTest, VersionTextsAreNormalisedForFolderNames) {
  struct Case {
    void (*normalise)(char*);
    const char* in;
    const char* out;
  } cases[] = {
      {KvNormalize, "9.8.1001", "9.800.1001"},        {KvNormalize, "9.85.1001", "9.850.1001"},
      {KvNormalize, "9.800.1001", "9.800.1001"},      {KvNormalize, "9.8", "9.8"},
      {KvNormalizeKORVI, "7.1.1062", "7.10.1062"},    {KvNormalizeKORVI, "7.10.1062", "7.10.1062"},
      {KvNormalizeRunningText, "10.0.0.1039", "10.0.1039"}, {KvNormalizeRunningText, "9.8-1027", "9.8.1027"},
      {KvNormalizeRunningText, "9.8.1027", "9.8.1027"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The functions rewrite the text in place and may lengthen it, so the buffer must be larger
    // than the input.
    char text[64];
    kv_strncpy(text, c.in, sizeof text, static_cast<size_t>(-1));
    c.normalise(text);
    EXPECT_STREQ(text, c.out);
  }
  char product[64] = "5.7.3200";
  KvNormalizeProduct(product, {5700, 3200, 0});
  EXPECT_STREQ(product, "5.7.0.3200");
}

// The status texts become numbers: "10.0.0.1039" gives 10000 and build 1039, "18.951.00" gives
// 1895100. One anti-spam text serves two records: 1057003 is the incremental rule, and 1057003 /
// 1000 = 1057 is the full rule it belongs to. A component that is not installed here keeps version
// 0.
TEST_F(UpdateContextTest, RunningVersionsComeFromTheStatusDocument) {
  KvStatusInfo status;
  Status_StatusInfo record;
  // Zeroed first, so that the version texts not set below are empty strings and not stray memory.
  memset(&record, 0, sizeof record);
  strcpy(record.noksiVersion, "10.0.0.1039");
  strcpy(record.patternVersion, "18.951.00");
  strcpy(record.spamVersionInternal, "1057003");
  strcpy(record.spamEngineVersion, "7.1.1062");
  status.UpdateStatusInVlog(&record);  // the product version is the build's own (5.6.1.4751)
  _KvUpdateContext context;
  auto add = [&](uint32_t klass, uint32_t type, uint32_t platform, uint32_t language) {
    _KvUpdateInfo info;
    info.klass = klass;
    info.type = type;
    info.platform = platform;
    info.language = language;
    context.components.push_back(info);
  };
  add(2, 0x20000400, 0, 0);
  add(3, 4, 0, 0);
  add(3, 65537, 0, 0);
  add(3, 0x4000001, 0, 0);
  add(2, 0x28800001, 0, 0);
  add(1, 94, 7133, 1);
  add(1, 94, 7133, 4);  // another language than the installed one
  add(2, 4, 0, 0);      // another platform's engine
  KvGetRunningComponentVer(&context);
  const tag_Version expected[] = {{10000, 1039, 0}, {1895100, 0, 0}, {1057, 0, 0}, {1057003, 0, 0},
                                  {7100, 1062, 0},  {5600, 4751, 1}, {0, 0, 0},    {0, 0, 0}};
  for (size_t i = 0; i < context.components.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(KvuCompareVersion(context.components[i].running, expected[i]), 0)
        << context.components[i].running.version << "." << context.components[i].running.build;
  }
}

// An engine for this platform gets a folder named by its version and one for another platform a
// folder named by that platform, while patterns share one folder without a version. A component
// whose offered version is already stored and running is left alone.
TEST_F(UpdateContextTest, DownloadFoldersCarryTheVersionForThisPlatformAndTheNameForOthers) {
  Status_StatusInfo running;
  memset(&running, 0, sizeof running);
  strcpy(running.blackListVersion, "18.951.00");
  KvStatusInfo().UpdateStatusInVlog(&running);
  _KvUpdateContext context;
  InitContext(&context);
  auto add = [&](uint32_t klass, uint32_t type, uint32_t platform, const char* folder) {
    _KvUpdateInfo info;
    info.klass = klass;
    info.type = type;
    info.platform = platform;
    kv_strncpy(info.folder, folder, sizeof info.folder, static_cast<size_t>(-1));
    context.components.push_back(info);
  };
  add(2, 0x20000400, 0, "engine/noksi");
  add(2, 0x28800001, 0, "engine/korvi");
  add(2, 4, 0, "engine/noksi");
  add(1, 94, 7133, "program");
  add(3, 4, 0, "pattern/noksi");
  add(3, 0x20000040, 0, "pattern/noksi");  // offered, stored and running in one version
  add(3, 65537, 0, "pattern/korvi");
  add(3, 0x4000001, 0, "pattern/korvi");
  // The index follows the order of the add calls above; a component inserted before it would shift
  // this line and both tables below.
  context.components[5].stored = {1895100, 0, 0};
  std::vector<KvuComponentRecord> records(context.components.size());
  memset(records.data(), 0, records.size() * sizeof records[0]);
  // The last two are the full rule 1058 and the incremental rule 1057003. The latter belongs to
  // 1057003 / 1000 = 1057, not 1058, so both records stay without an update.
  const tag_Version latest[] = {{9800, 1001, 0}, {9800, 1001, 0}, {9800, 1001, 0}, {5700, 3200, 0},
                                {1895200, 0, 0}, {1895100, 0, 0}, {1058, 0, 0},    {1057003, 0, 0}};
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].action = KVU_ACTION_LEAVE;
    records[i].latest = latest[i];
    // Each record points at the destination field inside the component vector. No component may be
    // added after this, as a growing vector moves its elements and leaves these pointers dangling.
    records[i].destination = &context.components[i].destination;
  }
  // g_option is global, so it is reset here; otherwise an option left by an earlier test could
  // satisfy the check at the end.
  g_option = KVU_OPT_BASE;
  KvPrepareDestination(records.data(), &context);
  // The download folder ends with its separator, since the expected paths are appended to it
  // directly.
  const std::string area = context.downloadFolder;
  const struct {
    uint32_t action;
    std::string folder;
  } expected[] = {
      {KVU_ACTION_UPDATE, area + "engine/noksi/V9.800.1001"},
      {KVU_ACTION_UPDATE, area + "engine/korvi/V9.80.1001"},
      {KVU_ACTION_UPDATE, area + "engine/noksi/Win32"},
      {KVU_ACTION_UPDATE, area + "program/V5.7.0.3200"},
      {KVU_ACTION_UPDATE, area + "pattern/noksi"},
      {KVU_ACTION_LEAVE, ""},
      // The incremental rule 1057003 does not build on the full rule 1058.
      {KVU_ACTION_LEAVE, ""},
      {KVU_ACTION_LEAVE, ""},
  };
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].action, expected[i].action);
    if (expected[i].folder.empty()) continue;
    ASSERT_NE(context.components[i].destination, nullptr);
    EXPECT_EQ(std::string(context.components[i].destination), expected[i].folder);
    EXPECT_TRUE(KvZRNFileOpUtil::isDir(context.components[i].destination));
    EXPECT_EQ(*records[i].destination, context.components[i].destination) << "the record sees the folder";
  }
  EXPECT_TRUE(g_option & KVU_OPT_FULL_DOWNLOAD) << "a new pattern folder asks for a full download";
  KvReleaseContext(&context);
}

}  // namespace

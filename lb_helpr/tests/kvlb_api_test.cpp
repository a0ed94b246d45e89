// The exported interface as a host drives it: the error-word conventions,
// start-up, options and tracing, scan sections opened, scanned, queried,
// reset and closed, scan options and filters built and read back, and the
// text utilities.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lb_debug/lb_debug.h"
#include "lumbrin/api/lb_error.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/api/lb_state.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "test_host.h"

namespace {

// Exercises the exported calls against a library that StartedLibrary starts and cleans up within a
// scope, and in places against one not yet started. Nearly all calls share one convention: the
// caller passes an error word, and most do nothing while it holds a failure, which is why the
// tests reset err to kOk after each expected refusal. Filters are composed first, handed to a scan
// option that then owns them, and the option is prepared by opening a section. Sections are closed
// before their option is freed.
const KvlbErrorCode kOk = 0x01D10000u;
// A failure has the top bit set, so it is negative as an int32_t, and carries its code in the low
// 16 bits: code 8 here, as code 11 gives 0x81D1000B.
const KvlbErrorCode kBad = 0x81D10008u;

// A file that can't be opened gives an empty text, so the caller's search in it fails rather than
// this function.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A scan option holding the given filters (composed with a fresh word).
tagLbData* scanOptionWith(const std::vector<tagLbData*>& filters) {
  // The option takes over the filters, and freeing it frees them too; callers must not free a
  // filter they passed in.
  KvlbErrorCode err = kOk;
  tagLbData* option = kvlb_hf_allocScanOption(&err, "us-ascii", "policy");
  for (tagLbData* f : filters) kvlb_hf_addFiltertoScanOption(&err, option, f);
  EXPECT_EQ(err, kOk);
  return option;
}

// Uses a word of its own, because with a failure in the caller's word the call would pass over the
// option and leave it allocated.
void freeOption(tagLbData* option) {
  KvlbErrorCode err = kOk;
  kvlb_hf_freeScanOption(&err, option);
}

}  // namespace

// Fixes the conventions the other tests lean on: what a call returns when it is skipped, when it
// has no word to write to, and when it gets a record of the wrong kind.
TEST(KvlbConventions, ErrorWordAndNeutralResults) {
  // A failure word already held: calls under the skip rule do nothing.
  KvlbErrorCode err = kBad;
  EXPECT_EQ(kvlb_hf_allocScanOption(&err, "us-ascii", "x"), nullptr);
  EXPECT_EQ(kvlb_hf_allocExportedField(&err), nullptr);
  EXPECT_EQ(err, kBad);
  tagLbData* option = scanOptionWith({});
  kvlb_hf_freeScanOption(&err, option);  // under the skip rule: nothing freed
  // Zero is what a skipped call returns, so a count of 0 has a meaning only together with a good
  // word.
  EXPECT_EQ(kvlb_hf_getFilterNo(&err, option), 0u);
  EXPECT_EQ(err, kBad);
  freeOption(option);
  // A null error pointer: no effect.
  EXPECT_EQ(kvlb_hf_allocScanOption(nullptr, "us-ascii", "x"), nullptr);
  // A record of another kind where a scan option is needed.
  KvlbErrorCode word = kOk;
  tagLbData* filter = contentFilter(&word, "f", {"apple"});
  ASSERT_NE(filter, nullptr);
  // Filters and scan options share the type tagLbData, so the compiler can't catch the mix-up; the
  // library tells them apart at run time.
  EXPECT_EQ(kvlb_hf_getFilterNo(&word, filter), 0u);
  EXPECT_EQ(word, kBad);
  // Error words of exceptions.
  EXPECT_EQ(CLbError(11, nullptr, 1).GetErrorCode(), 0x81D1000Bu);
  EXPECT_EQ(CLbError(0x131A, nullptr, 1).GetErrorCode(), 0x81D1131Au);
  // The kept name starts at the last slash, and the slash stays part of it.
  EXPECT_STREQ(CLbError(5, "a/b/file.cpp", 1).GetOccurFile(), "/file.cpp");
  // The stubs answer nothing whatever they are given.
  EXPECT_EQ(kvlb_hf_composeMailTrap(), nullptr);
  EXPECT_EQ(kvlb_hf_allocLexAnalysis(), nullptr);
  kvlb_hf_freeLexAnalysis();
  // The filter was never added: the option that takes it frees it.
  tagLbData* holder = scanOptionWith({filter});
  freeOption(holder);
}

// The counts 3 and 6 are what a host must provide in its lock pool: three mutexes and six
// reader/writer locks. Unknown kinds need none.
TEST(KvlbLifeCycle, QueriesVersionsAndLockCounts) {
  struct Case {
    int kind;
    int locks;
  } locks[] = {{0, 3}, {1, 6}, {2, 0}, {-1, 0}};
  for (const Case& c : locks) EXPECT_EQ(kvlb_queryNumberOfLocks(c.kind), c.locks) << c.kind;
  EXPECT_STREQ(kvlb_getProductName(), "Lumbrin");
  KvlbErrorCode err = kOk;
  EXPECT_STREQ(kvlb_getFilterVersion("spam filter", &err), "7.5.0.1242");
  EXPECT_EQ(err, kOk);
  EXPECT_STREQ(kvlb_getFilterVersion("NO FILTER", &err), "");
  EXPECT_EQ(err, 0x81D11102u);
  // With a failure already in the word, even a known filter name gives an empty text, and the
  // earlier failure is not replaced.
  err = kBad;
  EXPECT_STREQ(kvlb_getFilterVersion("CONTENT FILTER", &err), "");
  EXPECT_EQ(err, kBad);
  EXPECT_STREQ(kvlb_getFilterVersion("CONTENT FILTER", nullptr), "");
}

// Follows one start through update, second start and clean-up, then tries starts that must be
// refused. The inner scope matters: its end cleans the library up before the globals are checked.
TEST(KvlbLifeCycle, StartUpdateCleanUpAndRestart) {
  {
    StartedLibrary lib;
    ASSERT_EQ(lib.word(), kOk);
    EXPECT_GT(HostLockPool::instance().count(1, 0, LB_WRITE_LOCK), 0);  // start-up under the state lock
    // Start-up stores the home folder with a slash added at its end.
    EXPECT_STREQ(lb_op_GetIniOption_String("HomePath", "", nullptr), (lib.home() + "/").c_str());
    ASSERT_NE(g_pGlobalSettingInfo, nullptr);
    // The update replaces the settings copy; sizes are clamped.
    LbSGlobalSettingInfo changed = lib.settings();
    // Both values lie above their limits: 500 is cut to 200 and 51 to 50, and the update still
    // succeeds.
    changed.MaxFrontScanSize = 500;
    changed.MaxDeComposeDepth = 51;
    KvlbErrorCode err = kOk;
    kvlb_hf_staticUpdate(&err, &changed);
    EXPECT_EQ(err, kOk);
    EXPECT_EQ(g_pGlobalSettingInfo->MaxFrontScanSize, 200u);
    EXPECT_EQ(g_pGlobalSettingInfo->MaxDeComposeDepth, 50u);
    kvlb_hf_staticUpdate(&err, nullptr);
    EXPECT_EQ(err, kBad);
    // A second start with another lock callback keeps the first callback.
    err = kOk;
    LbSGlobalSettingInfo again = scanTaskSettings(lib.home().c_str());
    // This callback differs from the first in address and answer, so the check of g_fLockOp can
    // tell which of the two is in force. Changing callbacks while locks are held would unlock
    // through the wrong pool.
    kvlb_hf_staticInit(&err, &again, "", nullptr, [](LbESync, uint16_t, LbELockAct, const char*, int) -> int8_t {
      return 0;
    }, nullptr, LB_TEST_NOKSI_PATH, nullptr);
    EXPECT_EQ(err, kOk);
    EXPECT_EQ(g_fLockOp, &HostLockPool::callback);
  }
  // The scope above has ended, so both process-wide objects must be gone.
  EXPECT_EQ(g_pGlobalSettingInfo, nullptr);
  EXPECT_EQ(g_pGlobalHandleMgr, nullptr);
  // Start-up refusals.
  struct Case {
    const char* what;
    std::string home;
    const char* noksi;
    KvlbErrorCode word;
  } cases[] = {
      {"home folder missing", "/nonexistent/lumbrin-home", LB_TEST_NOKSI_PATH, 0x81D11302u},
      {"engine library missing", "/tmp", "/nonexistent/libnoksi.so", 0x81D1130Bu},
  };
  for (const Case& c : cases) {
    LbSGlobalSettingInfo settings = scanTaskSettings(c.home.c_str());
    KvlbErrorCode err = kOk;
    kvlb_hf_loadICU_ex(&err, kTestICUCommon, kTestICUI18n);  // a clean-up unbinds ICU
    kvlb_hf_staticInit(&err, &settings, "", nullptr, HostLockPool::callback, nullptr, c.noksi, nullptr);
    EXPECT_EQ(err, c.word) << c.what;
    kvlb_hf_staticCleanup(&err);
  }
  KvlbErrorCode err = kOk;
  // Refused for the null settings alone, before any of the other null arguments could matter to
  // the result.
  kvlb_hf_staticInit(&err, nullptr, "", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(err, kBad);
  // The id query record gets the library's defaults in its empty members.
  TempDir home;
  LbSGlobalSettingInfo settings = scanTaskSettings(home.path().c_str());
  // Both members start as null; a member left empty by the host is filled with the library's own
  // function.
  LbSPidTidQuery ids = {nullptr, nullptr};
  err = kOk;
  kvlb_hf_loadICU_ex(&err, kTestICUCommon, kTestICUI18n);
  kvlb_hf_staticInit(&err, &settings, "", nullptr, HostLockPool::callback, nullptr, LB_TEST_NOKSI_PATH, &ids);
  EXPECT_EQ(err, kOk);
  EXPECT_EQ(ids.fpGetPid, &lb_hf_getProcessId);
  EXPECT_EQ(ids.fpGetTid, &lb_hf_getThreadId);
  kvlb_hf_staticCleanup(&err);
}

// Binding lasts beyond a single test, so the first call must succeed whether or not an earlier
// test has bound ICU already.
TEST(KvlbLifeCycle, IcuBindingWords) {
  KvlbErrorCode err = kOk;
  kvlb_hf_loadICU_ex(&err, kTestICUCommon, kTestICUI18n);
  EXPECT_EQ(err, kOk);  // common library bound before or now; the detector binds
  kvlb_hf_loadICU(&err, kTestICUCommon);
  EXPECT_EQ(err, 0x81D11B01u);  // already bound
  // err still holds 0x81D11B01 from the refusal above. The next check can pass only if this call
  // writes the word itself, so the skip rule does not apply to it.
  kvlb_hf_loadICU_ex(&err, kTestICUCommon, "/nonexistent/libicui18n.so");
  // Tests the top bit and not equality with kOk, so a success word with another code would pass as
  // well.
  EXPECT_FALSE((int32_t)err < 0);  // the detector stays bound from before
}

// The rows build on each other and must keep their order. A refused value leaves the one before it
// in place: "maybe" reads back the 0 that "nope" set, and the empty number reads back the 1 left
// by the clamped "0". Numbers are clamped at both ends, and "12abc" counts as 12.
TEST(KvlbOptions, ProcessWideSetRules) {
  struct Case {
    const char* key;
    const char* value;
    bool accepted;
    const char* readBack;  // integer or boolean as text, null: not checked
  } cases[] = {
      {"UseIncludeList", "YES please", true, "1"},
      {"UseIncludeList", "nope", true, "0"},
      {"UseIncludeList", "maybe", false, "0"},
      {"MatchInfoNumLimitation", "9999", true, "5000"},
      {"MatchInfoNumLimitation", "0", true, "1"},
      {"MatchInfoNumLimitation", "", false, "1"},
      {"MatchInfoNumLimitation", "12abc", true, "12"},
      {"Noksi_NumLimitOfExtraction", "2000", true, "1000"},
      {"NoSuchKey", "1", false, nullptr},
      {"", "1", false, nullptr},
  };
  for (const Case& c : cases) {
    // Needs a fresh word for each row, or the first refusal would make the later rows fail.
    KvlbErrorCode err = kOk;
    kvlb_bool result = kvlb_hf_setOption(&err, nullptr, c.key, c.value, 0);
    EXPECT_EQ(result != 0, c.accepted) << c.key << "=" << c.value;
    EXPECT_EQ(err, c.accepted ? kOk : 0x81D1000Au) << c.key << "=" << c.value;
    if (!c.readBack) continue;
    // The key decides how the value is read back: a switch read as a boolean, the others as
    // integers with -1 as the sign of a missing value.
    int value = strcmp(c.key, "UseIncludeList") == 0 ? lb_op_GetIniOption_Bool(c.key, false, nullptr)
                                                     : lb_op_GetIniOption_Integer(c.key, -1, nullptr);
    EXPECT_EQ(std::to_string(value), c.readBack) << c.key << "=" << c.value;
  }
  kvlb_bool ignored;
  KvlbErrorCode err = kOk;
  // These options are process-wide and outlive the test; without this, later tests would run with
  // the 12 from the table.
  ignored = kvlb_hf_setOption(&err, nullptr, "MatchInfoNumLimitation", "32", 0);
  ignored = kvlb_hf_setOption(&err, nullptr, "UseIncludeList", "no", 0);
  (void)ignored;
  EXPECT_EQ(lb_op_GetIniOption_Bool("TempPath", true, nullptr), true);  // a text row read as a switch: the default
  EXPECT_EQ(lb_op_GetIniOption_Integer("NoSuchKey", 7, nullptr), 7);
}

// Separates three places a value can come from: the scan option, the overrides of the global
// settings kept with it, and the process-wide set used when neither applies.
TEST(KvlbOptions, ScanOptionOverridesAndGlobalSettings) {
  tagLbData* option = scanOptionWith({});
  // The compiled option is the object the read functions take; passing null instead asks for the
  // process-wide value.
  LbScanOption* compiled = static_cast<CLbSScanOption*>(option->pData)->GetCompiledOption();
  struct Case {
    const char* key;
    const char* value;
    KvlbErrorCode word;
    int readBack;  // -1: not checked
  } cases[] = {
      {"DLP_MaxScanSize", "100", kOk, 100},
      {"dlp_maxscansize", "7", kOk, 100},  // passes the list, stores nothing
      {"EnableAdvancedEventInfo", "no", kOk, 0},
      {"EnableAdvancedEventInfo", "No ", kOk, 0},  // refused value, not reported
      {"TempPath", "/x", 0x81D1000Au, -1},
  };
  for (const Case& c : cases) {
    KvlbErrorCode err = kOk;
    // The return is 1 even for TempPath, which is refused, so with a scan option a caller has to
    // look at the word to notice a refusal.
    EXPECT_EQ(kvlb_hf_setOption(&err, option, c.key, c.value, 0), 1) << c.key;
    EXPECT_EQ(err, c.word) << c.key;
    if (c.readBack < 0) continue;
    // Both spellings are read back under the exact key, which shows that the 7 given to the
    // lower-case one did not replace 100.
    int value = strcmp(c.key, "DLP_MaxScanSize") == 0 || strcmp(c.key, "dlp_maxscansize") == 0
                    ? lb_op_GetIniOption_Integer("DLP_MaxScanSize", -1, compiled)
                    : lb_op_GetIniOption_Bool("EnableAdvancedEventInfo", true, compiled);
    EXPECT_EQ(value, c.readBack) << c.key;
  }
  // The override of 100 stays with its option; the process-wide size is still 6291456, which is 6
  // * 1024 * 1024.
  EXPECT_EQ(lb_op_GetIniOption_Integer("DLP_MaxScanSize", -1, nullptr), 6291456);
  // Global-setting overrides: five keys, compared exactly, stored untested.
  KvlbErrorCode err = kOk;
  // Accepted although it is out of range, since the limit is applied when the depth is read and
  // not when it is stored.
  EXPECT_EQ(kvlb_hf_setCstGlobalInfo4SaaS(&err, option, "MaxDeComposeDepth", "500"), 1);
  EXPECT_EQ(err, kOk);
  EXPECT_EQ(kvlb_hf_setCstGlobalInfo4SaaS(&err, option, "maxdecomposedepth", "5"), 0);
  EXPECT_EQ(err, 0x81D1000Au);
  err = kOk;
  EXPECT_EQ(kvlb_hf_setCstGlobalInfo4SaaS(&err, nullptr, "MaxDeComposeDepth", "5"), 0);
  EXPECT_EQ(err, kBad);
  {
    // Started here because the fallback depth of 20 comes from the settings given at start-up.
    StartedLibrary lib;
    ASSERT_EQ(lib.word(), kOk);
    // 500 exceeds the depth limit: the process-wide depth is used instead.
    EXPECT_EQ(lb_GetMaxDecomposeDepth(compiled), 20u);
    err = kOk;
    // 7 lies within the limit, so the stored override now wins over the process-wide depth.
    kvlb_hf_setCstGlobalInfo4SaaS(&err, option, "MaxDeComposeDepth", "7");
    EXPECT_EQ(lb_GetMaxDecomposeDepth(compiled), 7u);
  }
  freeOption(option);
}

TEST(KvlbTracing, DebugFlagStartsTracingOnceAndWritesTheLines) {
  TempDir dir;
  std::string log = dir.file("ZRN_Lmbr.log");
  KvlbErrorCode err = kOk;
  // Tracing can't begin without a log path, so the null path is refused and nothing is started.
  kvlb_hf_debugFlag(&err, 1, 80, nullptr, nullptr, nullptr);
  EXPECT_EQ(err, kBad);
  err = kOk;
  kvlb_hf_debugFlag(&err, 1, 80, log.c_str(), nullptr, nullptr);
  EXPECT_EQ(err, kOk);
  // Tracing already runs, so the path is not opened and its missing folder causes no error; the
  // level drops from 80 to 60.
  kvlb_hf_debugFlag(&err, 1, 60, "/nonexistent/other.log", nullptr, nullptr);  // level only
  // The level itself is included: 60 is traced and 61 is not.
  EXPECT_EQ(IsEnable(60), 1);
  EXPECT_EQ(IsEnable(61), 0);
  kvlb_hf_setOption(&err, nullptr, "NoSuchKey", "1", 0);  // a refusal traces at level 20
  // The refused option left a failure in err; with it still there the call that stops tracing
  // could be skipped.
  err = kOk;
  kvlb_hf_debugFlag(&err, 0, 80, log.c_str(), nullptr, nullptr);
  EXPECT_EQ(IsEnable(20), 0);
  std::string text = readAll(log);
  EXPECT_NE(text.find("<<<lb_hf_setOption>>> [out] ErrorCode=81d1000a #<"), std::string::npos) << text;
}

// Covers sections in the wrong state: opened before start-up, used after closing, or named by a
// handle that was never issued.
TEST(KvlbSections, NotStartedAndClosedSectionsAreRefused) {
  KvlbErrorCode err = kOk;
  tagLbData* filter = contentFilter(&err, "c", {"apple"});
  tagLbData* option = scanOptionWith({filter});
  LbSGlobalMsgInfo msg = {100, 0};
  // Before start-up the option is prepared all the same, the section refused.
  EXPECT_EQ(kvlb_hf_prepareScanSection(&err, option, &msg), 0);
  EXPECT_EQ(err, 0x81D11303u);
  // Preparation survives the refused section, and this has a consequence: the option is closed to
  // new filters from here on, as the late filter below finds.
  EXPECT_TRUE(static_cast<CLbSScanOption*>(option->pData)->IsPrepared());
  err = kOk;
  EXPECT_EQ(kvlb_hf_prepareScanSection4SaaS(&err, option, &msg), nullptr);
  EXPECT_EQ(err, 0x81D10026u);
  // Adding a filter after the first preparation.
  err = kOk;
  tagLbData* late = contentFilter(&err, "late", {"pear"});
  kvlb_hf_addFiltertoScanOption(&err, option, late);
  EXPECT_EQ(err, 0x81D11305u);
  {
    StartedLibrary lib;
    ASSERT_EQ(lib.word(), kOk);
    err = kOk;
    // The option prepared before start-up can be used as it is once the library runs.
    lb_handle_t handle = kvlb_hf_prepareScanSection(&err, option, &msg);
    ASSERT_EQ(err, kOk);
    EXPECT_GT(handle, 0);
    lb_outcome_t outcomes[5] = {7, 7, 7, 7, 7};
    // A null outcome array is accepted even with a count of 5; the close itself still succeeds.
    EXPECT_EQ(kvlb_hf_closeScanSection(&err, handle, nullptr, 5, nullptr), kOk);
    // The handle is gone after the first close, so closing twice is reported as a failure and not
    // passed over.
    EXPECT_EQ(kvlb_hf_closeScanSection(&err, handle, outcomes, 5, nullptr), 0x81D1000Bu);
    EXPECT_EQ(outcomes[0], 7);  // nothing copied for a closed section
    // A word that holds a failure stays unchanged even with a bad argument.
    err = kBad;
    // The null field list would be an error in its own right, but the failure already held comes
    // first and is what the call returns.
    EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, nullptr, "x", 1, nullptr), kBad);
    EXPECT_EQ(kvlb_hf_queryEvents(&err, 12345, nullptr, nullptr, nullptr), kBad);
    err = kOk;
    HeaderFields fields;
    EXPECT_EQ(kvlb_hf_scanContentM(&err, 12345, 1, fields.get(), "x", 1, nullptr), 0x81D1000Bu);
  }
  freeOption(option);
}

// Walks one section through its full life. The filters get the indexes 0, 1 and 2 in the order
// they were added, and outcomes, events and result keys all refer to them by that index.
TEST(KvlbSections, ScanQueryResetAndClose) {
  StartedLibrary lib;
  ASSERT_EQ(lib.word(), kOk);
  KvlbErrorCode err = kOk;
  tagLbData* apple = contentFilter(&err, "apples", {"apple"});
  tagLbData* pear = contentFilter(&err, "pears", {"pear"});
  tagLbData* subject = contentFilter(&err, "subjects", {"urgent"}, 0x2);
  tagLbData* option = scanOptionWith({apple, pear, subject});
  LbSGlobalMsgInfo msg = {2048, 1};
  lb_handle_t handle = kvlb_hf_prepareScanSection(&err, option, &msg);
  ASSERT_EQ(err, kOk);
  HeaderFields header;
  header.add("Subject", "Urgent fruit").add("From", "a@example.com");
  // A header part carries its text in the fields, so it is scanned with null content and size 0.
  EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, header.get(), nullptr, 0, nullptr), kOk);
  HeaderFields body;
  body.add("Content-Type", "text/plain", "charset\tiso-8859-1");
  // E9 is the letter e with an acute accent in iso-8859-1, the charset named in the field; as
  // UTF-8 the text would be malformed.
  const char text[] = "An apple a day, and a caf\xE9 apple.";
  EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, body.get(), text, strlen(text), nullptr), kOk);

  lb_outcome_t outcomes[10];
  EXPECT_EQ(kvlb_hf_queryOutcome(&err, handle, outcomes, 10), kOk);
  // Filters 0 and 2 triggered. There are three filters but ten places, and the places past the
  // last filter are filled with 0, so the buffer needs no clearing beforehand.
  const lb_outcome_t expected[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<lb_outcome_t>(outcomes, outcomes + 10), std::vector<lb_outcome_t>(expected, expected + 10));
  err = kOk;
  // An array without room is refused, which leaves a failure in err that must be cleared before
  // the next query.
  EXPECT_EQ(kvlb_hf_queryOutcome(&err, handle, outcomes, 0), kBad);

  err = kOk;
  const LbSActionInfo** events = nullptr;
  size_t count = 0;
  EXPECT_EQ(kvlb_hf_queryEvents(&err, handle, &events, &count, nullptr), kOk);
  // The text holds "apple" twice, yet the filter reports a single event; the second event comes
  // from the subject.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(events[0]->filterIndex, 0);
  EXPECT_STREQ(events[0]->pszName, "MAILBODY:CONTENT");
  EXPECT_STREQ(events[0]->pszExpression, "<<<EXPSN>>>apple");
  EXPECT_EQ(events[0]->outcome, 1);
  EXPECT_EQ(events[1]->filterIndex, 2);
  EXPECT_STREQ(events[1]->pszName, "MAILBODY:HEADER");

  const LbSScanResultDetail* result = nullptr;
  EXPECT_EQ(kvlb_hf_queryScanResult(&err, handle, &result, nullptr), kOk);
  ASSERT_NE(result, nullptr);
  // Keys are filter indexes written as text, in step with the values, and a null key ends the
  // list. Filter 1 did not trigger and is absent.
  EXPECT_STREQ(result->pszKeys[0], "0");
  EXPECT_STREQ(result->pszValues[0], "Advanced Content Filter -- MAILBODY:CONTENT");
  EXPECT_STREQ(result->pszKeys[1], "2");
  EXPECT_EQ(result->pszKeys[2], nullptr);

  size_t needed = 99;
  EXPECT_EQ(kvlb_hf_queryIfAttachShouldBeScanned(&err, handle, &needed), 0);
  const LbSPerfCounter* perf = kvlb_hf_queryPerfCounter(&err, handle);
  ASSERT_NE(perf, nullptr);
  // Copied out as a number, so the comparison after the reset doesn't depend on what perf points
  // to by then.
  double keywordTime = perf->keywordTime;
  EXPECT_GT(keywordTime, 0.0);

  EXPECT_EQ(kvlb_hf_resetScanSectionResult(&err, handle), kOk);
  EXPECT_EQ(kvlb_hf_queryOutcome(&err, handle, outcomes, 3), kOk);
  // The outcomes are cleared, but the section and its filters stay open for further parts.
  EXPECT_EQ(outcomes[0] + outcomes[1] + outcomes[2], 0);
  EXPECT_EQ(kvlb_hf_queryEvents(&err, handle, &events, &count, nullptr), kOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(kvlb_hf_queryPerfCounter(&err, handle)->keywordTime, keywordTime);  // counters survive a reset
  // The reset filters trigger again on the next part.
  EXPECT_EQ(kvlb_hf_scanContentM(&err, handle, 1, body.get(), "a pear", 6, nullptr), kOk);
  lb_outcome_t closing[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(kvlb_hf_closeScanSection(&err, handle, closing, 8, nullptr), kOk);
  // Closing reports what happened since the reset: the pear filter alone, with no trace of the
  // earlier apple and subject matches.
  EXPECT_EQ(std::vector<lb_outcome_t>(closing, closing + 8), (std::vector<lb_outcome_t>{0, 1, 0, 0, 0, 0, 0, 0}));
  freeOption(option);
}

// In this form the section is a record the caller holds, not a numbered handle, and options set on
// the scan option reach the section opened from it.
TEST(KvlbSections, PerScanOptionSectionsCarryTheirOwnOptions) {
  StartedLibrary lib;
  ASSERT_EQ(lib.word(), kOk);
  KvlbErrorCode err = kOk;
  tagLbData* option = scanOptionWith({contentFilter(&err, "c", {"apple"})});
  kvlb_hf_setOption(&err, option, "DLP_MaxForensicDataSize", "200", 0);
  // 100u << 20 is 104857600 bytes, or 100 MB. Being exactly at the limit already counts as too
  // large.
  LbSGlobalMsgInfo msg = {100u << 20, 0};  // exactly MaxFrontScanSize: too large
  tagLbData* section = kvlb_hf_prepareScanSection4SaaS(&err, option, &msg);
  ASSERT_NE(section, nullptr);
  ASSERT_EQ(section->iKind, LB_DATA_SCAN_SECTION);
  EXPECT_TRUE(static_cast<CClassifyInfo*>(section->pData)->m_bTooLarge);
  // 200 bytes of data and one for the closing NUL, hence also the 201 bytes of the buffer below.
  EXPECT_EQ(static_cast<CClassifyInfo*>(section->pData)->m_forensic.size(), 201u);
  HeaderFields body;
  // The body of a too-large message is passed over: success, no outcome.
  EXPECT_EQ(kvlb_hf_scanContentM4SaaS(&err, section, 1, body.get(), "apple", 5, nullptr), kOk);
  // Starts at 9 so that the 0 read back must have been written by the query.
  lb_outcome_t outcome = 9;
  EXPECT_EQ(kvlb_hf_queryOutcome4SaaS(&err, section, &outcome, 1), kOk);
  EXPECT_EQ(outcome, 0);
  char matched[201];
  EXPECT_EQ(kvlb_hf_queryDlpMatchedContent4SaaS(&err, section, matched), kOk);
  EXPECT_STREQ(matched, "");
  // A record of another kind is refused.
  EXPECT_EQ(kvlb_hf_queryOutcome4SaaS(&err, option, &outcome, 1), kBad);
  err = kOk;
  EXPECT_EQ(kvlb_hf_closeScanSection4SaaS(&err, section, &outcome, 1, nullptr), kOk);
  freeOption(option);
}

// Uses a handle manager of its own, so that its numbering starts at 1 whatever sections other
// tests have opened.
TEST(KvlbSections, HandlesAreIssuedInOrderAndNeverZero) {
  CHandleMgr handles;
  lb_handle_t h = 0;
  ASSERT_TRUE(handles.PublishHandle(h, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(h, 1);
  ASSERT_TRUE(handles.PublishHandle(h, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(h, 2);
  // Moves the counter to the end of its range instead of opening billions of sections. After -1 it
  // would reach 0, which is never issued because callers take 0 as failure.
  handles.SetNextHandle(-1);
  ASSERT_TRUE(handles.PublishHandle(h, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(h, -1);
  ASSERT_TRUE(handles.PublishHandle(h, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(h, 3);  // after -1 comes 1, which is still open; then 2, also open
  lb_handle_t one = 1;
  EXPECT_TRUE(handles.AbandonHandle(one, nullptr, 0, nullptr));
  EXPECT_FALSE(handles.AbandonHandle(one, nullptr, 0, nullptr));
  // Four handles were published (1, 2, -1 and 3) and one was given back; the failed second attempt
  // must not lower the count again.
  EXPECT_EQ(handles.OpenCount(), 3u);
}

// Lets two threads race for the first preparation of one option; both must get a section, and
// neither may see a failure.
TEST(KvlbSections, TwoThreadsPrepareOneOptionOnce) {
  StartedLibrary lib;
  ASSERT_EQ(lib.word(), kOk);
  KvlbErrorCode err = kOk;
  tagLbData* option = scanOptionWith({contentFilter(&err, "c", {"apple"})});
  // The lock pool is shared by the whole program, so its counter is compared with the value before
  // the threads start.
  int before = HostLockPool::instance().count(0, 0, LB_LOCK_MUTEX);
  lb_handle_t handles[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own word and message and writes its own element of handles, leaving
      // the option as the one thing they share.
      KvlbErrorCode word = kOk;
      LbSGlobalMsgInfo msg = {10, 0};
      handles[t] = kvlb_hf_prepareScanSection(&word, option, &msg);
      EXPECT_EQ(word, kOk);
    });
  for (auto& t : threads) t.join();
  EXPECT_NE(handles[0], handles[1]);
  EXPECT_GE(HostLockPool::instance().count(0, 0, LB_LOCK_MUTEX) - before, 1);
  for (lb_handle_t h : handles) EXPECT_EQ(kvlb_hf_closeScanSection(&err, h, nullptr, 0, nullptr), kOk);
  freeOption(option);
}

// Composes filters, reads one back piece by piece, and sends a whole option through its text form.
// Wrong values and wrong kinds are tried along the way, each with its own word.
TEST(KvlbScanOptions, ComposeReadBackAndRefusals) {
  TempDir temp;  // work files of the scan-option text
  KvlbErrorCode err = kOk;
  // Threshold 0 is refused.
  tagLbExpParm parm = {0, 1, 0, 1, const_cast<char*>("apple")};
  tagLbExpVecParm vec = {1, &parm};
  EXPECT_EQ(kvlb_hf_composeContentFilter(&err, "us-ascii", "c", 1, "", 0, "", &vec, 3, 1, 0, 0), nullptr);
  EXPECT_EQ(err, kBad);
  // Spam rule sources: the built-in sources load no sub-filters, and a spam
  // filter without sub-filters is not composed.
  struct Spam {
    int32_t source;
    const char* path;
    bool built;
    KvlbErrorCode word;
  } spam[] = {{3, nullptr, false, kBad}, {1, nullptr, false, 0x81D10005u}, {0, nullptr, false, 0x81D10005u}};
  for (const Spam& s : spam) {
    err = kOk;
    tagLbData* f = kvlb_hf_composeSpamFilter(&err, "us-ascii", "s", s.source, s.path);
    EXPECT_EQ(f != nullptr, s.built) << s.source;
    EXPECT_EQ(err, s.word) << s.source;
    // A filter that was built is handed to a throwaway option, since freeing the option is how
    // these tests release a filter.
    if (f) freeOption(scanOptionWith({f}));
  }
  // Content filter read back.
  err = kOk;
  tagLbData* content = kvlb_hf_composeContentFilter(&err, "us-ascii", "fruit", 0x80000000u, "X-A\t\tX-B", 0x3, ",",
                                                    &vec, 5, 2, 1, 1);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(kvlb_hf_getFilterType(&err, content), 6u);
  char *charset, *name, *fields, *separators;
  kvlb_uint32 parts, attach, nearness, occurrence, threshold;
  tagLbExpVecParm* back = nullptr;
  kvlb_bool strip;
  // Each text comes back as a separate allocation that the caller must free, and the expression
  // list needs a free function of its own.
  ASSERT_EQ(kvlb_hf_extractContentFilter(&err, content, &charset, &name, &parts, &fields, &attach, &separators, &back,
                                         &nearness, &occurrence, &threshold, &strip),
            1);
  EXPECT_STREQ(name, "fruit");
  EXPECT_EQ(attach, 3u);
  EXPECT_EQ(strip, 1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->iCount, 1);
  for (void* p : {(void*)charset, (void*)name, (void*)fields, (void*)separators}) kvlb_hf_freePrimitiveTypeData(&err, p);
  kvlb_hf_freeLbExpVecParm(&err, back);
  // Reading a content filter back as a size filter.
  kvlb_uint16 sizeOption, compare;
  char* restriction;
  // The filter kind is checked first, so the call returns 0 and the pointers passed in must not be
  // freed again here.
  EXPECT_EQ(kvlb_hf_extractSizeFilter(&err, content, &charset, &name, &sizeOption, &restriction, &compare, &threshold,
                                      &strip),
            0);
  EXPECT_EQ(err, kBad);
  err = kOk;
  // The same filter twice stays one filter; names are cut to the buffer.
  tagLbData* option = scanOptionWith({content});
  kvlb_hf_addFiltertoScanOption(&err, option, content);
  EXPECT_EQ(err, kOk);
  EXPECT_EQ(kvlb_hf_getFilterNo(&err, option), 1u);
  char buffer[4];
  kvlb_int32 type = 0;
  // Four bytes hold "fru" and the NUL; the returned length of 3 leaves the NUL out.
  EXPECT_EQ(kvlb_hf_getFilterUtf8NameByIndex(&err, option, 0, buffer, 4, &type), 3);
  EXPECT_STREQ(buffer, "fru");
  EXPECT_EQ(type, 6);
  // The option holds one filter, so 0 is the last valid index; 5 gives null and a failure, not the
  // nearest filter.
  EXPECT_EQ(kvlb_hf_getFilterByIndex(&err, option, 5), nullptr);
  EXPECT_EQ(err, kBad);
  err = kOk;
  // Saved and imported again.
  char* saved = nullptr;
  kvlb_hf_saveScanOptionToString(&err, option, &saved);
  ASSERT_NE(saved, nullptr);
  // The imported option is independent of the first one and of the text, so all three are released
  // separately.
  tagLbData* imported = kvlb_hf_importScanOptionFromString(&err, saved);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(kvlb_hf_getFilterNo(&err, imported), 1u);
  kvlb_hf_freePrimitiveTypeData(&err, saved);
  freeOption(imported);
  // The head line lacks the TAB between name and charset.
  const std::string head = "policy without charset\r\n";
  char prefix[17];
  // The text opens with its own length in 16 digits, and those digits count too: a head line of 24
  // bytes gives 40, written as 0000000000000040. The length must be right for the missing TAB to
  // be the fault that is found. The array has 17 bytes for the NUL.
  snprintf(prefix, sizeof prefix, "%016zu", head.size() + 16);
  EXPECT_EQ(kvlb_hf_importScanOptionFromString(&err, (prefix + head).c_str()), nullptr);
  EXPECT_EQ(err, 0x81D11305u);
  freeOption(option);
}

// Adds dictionaries to a DLP filter after it was composed and compares the two ways of composing
// one: from arrays of ids, and from a list of names in one text.
TEST(KvlbScanOptions, DlpFiltersAndDictionaries) {
  KvlbErrorCode err = kOk;
  int64_t templates[] = {3, 7};
  tagLbData* first = kvlb_hf_composeDLPFilter(&err, "us-ascii", "ids", 1, "", 1, templates, 2, nullptr, nullptr, 0, 0);
  ASSERT_NE(first, nullptr);
  // The arrays run in step: dictionary 5 goes with threshold 2, and one count serves both.
  int64_t dictionaries[] = {5}, thresholds[] = {2};
  EXPECT_EQ(kvlb_hf_addDictionaryToDLPFilter(&err, first, dictionaries, 1, thresholds), kOk);
  // Two casts are needed because the record holds a general filter option, which in turn points to
  // the DLP filter.
  EXPECT_EQ(static_cast<tagLbSDLPFilter*>(static_cast<tagLbSFilterOption*>(first->pData)->pFilter)->lDictionaryCount,
            1);
  EXPECT_EQ(kvlb_hf_addDictionaryToDLPFilter(&err, nullptr, nullptr, 0, nullptr), kOk);  // nothing to add
  tagLbData* content = contentFilter(&err, "c", {"apple"});
  // The refusal leaves first unchanged; a content filter has no dictionaries to add to.
  EXPECT_EQ(kvlb_hf_addDictionaryToDLPFilter(&err, content, dictionaries, 1, thresholds), kBad);
  // The second form runs regardless of the word.
  err = kBad;
  tagLbData* second = kvlb_hf_composeDLPFilter2(&err, "us-ascii", "names", 1, "", 0, "Cards,SSNs", 0);
  EXPECT_NE(second, nullptr);
  // One option can own filters of different kinds, so freeing it releases all three.
  // scanOptionWith brings its own word, so the kBad in err does no harm here.
  freeOption(scanOptionWith({first, content, second}));
}

TEST(KvlbScanOptions, RuleFileFromMemoryLeavesNoWorkFile) {
  TempDir temp;
  KvlbErrorCode err = kOk;
  const char rules[] = "not an encrypted rule file";
  tagLbData* filter = kvlb_hf_composeQBXFromMemory(&err, "us-ascii", "qbx", rules, sizeof rules);
  (void)filter;  // the content decides whether a filter is built; the work file must go either way
  // The temporary folder must be empty again even if the rules were rejected, so the clean-up
  // can't depend on success.
  EXPECT_TRUE(temp.entries().empty());
  err = kOk;
  // A null pointer with a length of 3 is refused as a bad argument, before there is anything to
  // write to a work file.
  EXPECT_EQ(kvlb_hf_composeQBXFromMemory(&err, "us-ascii", "qbx", nullptr, 3), nullptr);
  EXPECT_EQ(err, kBad);
  if (filter) freeOption(scanOptionWith({filter}));
}

TEST(KvlbTextUtilities, ConversionFreeingAndRefusals) {
  StartedLibrary lib;
  ASSERT_EQ(lib.word(), kOk);
  KvlbErrorCode err = kOk;
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  // The 20 letters don't fit into 8 bytes: 7 are kept and the NUL is always written. The cut is
  // not an error, so a caller who needs the full text has to compare lengths.
  EXPECT_EQ(kvlb_hf_transLMBCStoUTF8(&err, "abcdefghijklmnopqrst", "us-ascii", buffer, 8), 7);
  EXPECT_STREQ(buffer, "abcdefg");
  // Four bytes become five, since E9 turns into C3 A9; a buffer sized by the input length may be
  // too small.
  EXPECT_EQ(kvlb_hf_transLMBCStoUTF8(&err, "caf\xE9", "iso-8859-1", buffer, 8), 5);
  EXPECT_STREQ(buffer, "caf\xC3\xA9");
  // With size 0 there is no room even for the NUL, so this is a failure and not a shortened text.
  EXPECT_EQ(kvlb_hf_transLMBCStoUTF8(&err, "x", "us-ascii", buffer, 0), 0);
  EXPECT_EQ(err, kBad);
  // Freeing extracted texts: once, then nothing left.
  VecTextData data = {};
  data.uiCount = 1;
  // The array and its strings are allocated one by one, because the free call below takes all of
  // them over.
  data.pData = static_cast<tagExtractTextData*>(malloc(sizeof(tagExtractTextData)));
  data.pData[0] = {strdup("a.txt"), strdup("text"), 4};
  data.iDocType = 18;
  kvlb_hf_freeTextData(&data);
  EXPECT_EQ(data.pData, nullptr);
  EXPECT_EQ(data.uiCount, 0u);
  EXPECT_EQ(data.iDocType, -1);
  // Harmless, as the first call left a null pointer and a count of 0; a null structure is accepted
  // too.
  kvlb_hf_freeTextData(&data);
  kvlb_hf_freeTextData(nullptr);
  // The per-scan-option extraction needs a section.
  tagLbData* option = scanOptionWith({});
  err = kOk;
  VecTextData out = {};
  // Given a scan option where a section record belongs, the call fails and leaves the output
  // empty, so there is nothing to free.
  kvlb_hf_extractTextM4SaaS(&err, option, "a.txt", "x", 1, &out, 0, nullptr);
  EXPECT_EQ(err, kBad);
  EXPECT_EQ(out.uiCount, 0u);
  // An empty policy text changes nothing.
  err = kOk;
  kvlb_hf_AddFullXMLPolicyToScanOption(&err, option, "");
  EXPECT_EQ(err, kBad);
  EXPECT_EQ(static_cast<CLbSScanOption*>(option->pData)->GetDLPEngine(), nullptr);
  freeOption(option);
}

namespace {
// The callback has no argument for user data, so the stages must be collected in a global; each
// part of the test clears it first. A null path is stored as an empty text.
std::vector<std::pair<unsigned long, std::string>> g_noksiStages;
void recordNoksiStage(unsigned long stage, const char* path) { g_noksiStages.emplace_back(stage, path ? path : ""); }
}  // namespace

// A reload binds the new engine before it lets go of the old one, so a path that fails leaves the
// former binding in use.
TEST(KvlbEngines, ReloadKeepsTheBindingThatWorksAndReportsEachStage) {
  StartedLibrary lib;
  ASSERT_EQ(lib.word(), kOk);
  KvlbErrorCode err = kOk;
  kvlb_hf_setNoksiCallback(&err, recordNoksiStage);
  g_noksiStages.clear();
  kvlb_hf_reloadNoksi(&err, "/nonexistent/libnoksi.so");
  EXPECT_EQ(err, 0x81D1130Bu);
  // Stages 0 and 1 are reported with the path even though loading fails; 2 and 3 are missing
  // because nothing was replaced.
  EXPECT_EQ(g_noksiStages, (std::vector<std::pair<unsigned long, std::string>>{{0, "/nonexistent/libnoksi.so"},
                                                                              {1, "/nonexistent/libnoksi.so"}}));
  g_noksiStages.clear();
  err = kOk;
  kvlb_hf_reloadNoksi(&err, LB_TEST_NOKSI_PATH);
  EXPECT_EQ(err, kOk);
  // Loaded, then the former binding (the one start-up made) unloaded.
  std::vector<unsigned long> stages;
  // Only the numbers are compared here, as the paths of the unloading stages are not what this
  // test is about.
  for (const auto& s : g_noksiStages) stages.push_back(s.first);
  EXPECT_EQ(stages, (std::vector<unsigned long>{0, 1, 2, 3}));
  kvlb_hf_reloadNoksi(&err, "");
  EXPECT_EQ(err, kBad);
  kvlb_hf_setNoksiCallback(&err, nullptr);
}

// The two calls fail for different reasons: the partial policy for want of a file in the home
// folder, the full one because its text can't be parsed.
TEST(KvlbPolicies, PartialPolicyNeedsTheEnumerationFile) {
  StartedLibrary lib;  // a home without the DLP engine's files
  ASSERT_EQ(lib.word(), kOk);
  KvlbErrorCode err = kOk;
  tagLbData* option = scanOptionWith({});
  kvlb_hf_AddXMLPolicyToScanOption(&err, option, "<SAPolicy/>");
  EXPECT_EQ(err, 0x81D10011u);
  err = kOk;
  kvlb_hf_AddFullXMLPolicyToScanOption(&err, option, "<not a policy");
  EXPECT_EQ(err, 0x81D11109u);
  // A failed policy must not leave a half-built engine attached to the option.
  EXPECT_EQ(static_cast<CLbSScanOption*>(option->pData)->GetDLPEngine(), nullptr);
  freeOption(option);
}

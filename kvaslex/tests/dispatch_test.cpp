// End-to-end keyword scanning through a prepared scan option: filters
// composed by the configuration layer, one section per message, every
// separator pass of a part scanned and evaluated; plus the reason queue,
// the notification templates and the comma-list splitter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "lumbrin/config/filter_option.h"
#include "lumbrin/config/scan_option.h"
#include "lumbrin/dispatch/classify_info.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/dispatch/global_settings.h"
#include "lumbrin/dispatch/string_set.h"
#include "lumbrin/expr/scan_section.h"

namespace {

// The parameter and its one-entry vector are locals, so the composed option must not keep pointers
// to them once this call returns. The cast only fits the literal to a non-const field.
tagLbSFilterOption* contentFilter(const char* expression, const char* separators, uint32_t headerFlags) {
  tagLbExpParm parm = {0, 1, 0, 1, const_cast<char*>(expression)};
  tagLbExpVecParm vec = {1, &parm};
  return lb_fs_ComposeContentFilterOption("us-ascii", "c", headerFlags, "", 0, separators, &vec, 3, 3, 1, 0);
}

// A null option, which is what a failed composition gives, turns into false here, so the caller's
// ASSERT_TRUE stops the test before anything is scanned. The holder comes from malloc, so whoever
// releases it has to use free.
bool add(CLbSScanOption& s, tagLbSFilterOption* option) {
  if (!option) return false;
  tagLbData* h = static_cast<tagLbData*>(malloc(sizeof(tagLbData)));
  h->iKind = LB_DATA_FILTER_OPTION;
  h->pData = option;
  return s.AddFilter(h);
}

// The chain stops at the first step that fails, so each step runs only on an option that the steps
// before it completed.
bool prepare(CLbSScanOption& s) {
  return s.BuildSortedSeperator("") && s.InitLbScanOption() && s.InitializeExportedFieldVect() &&
         s.InitializeScanFlag();
}

TEST(Dispatch, EachFilterIsDecidedInItsOwnSeparatorPass) {
  CLbSScanOption s("opt", "us-ascii");
  ASSERT_TRUE(add(s, contentFilter("apple", "", 0x1 | 0x2)));
  ASSERT_TRUE(add(s, contentFilter("pear", "(", 0x1)));
  ASSERT_TRUE(prepare(s));
  ASSERT_EQ(s.GetSeparatorCount(), 2);
  struct Case {
    const char* subject;
    const char* body;
    // One outcome per filter, in the order the filters were added: index 0 looks for "apple",
    // index 1 for "pear".
    int outcomes[2];
  } cases[] = {
      {"Apple pie", "nothing", {1, 0}},  // the subject is scanned with its header index
      {"hello", "(pear", {0, 1}},        // "(" separates words only in the second filter's pass
      {"hello", "(apple)", {0, 0}},
      {"hello", "an apple, a pear", {1, 1}},
  };
  // Each case opens its own message on a fresh info and dispatcher, so no outcome of an earlier
  // case can carry over.
  for (const Case& c : cases) {
    CClassifyInfo info;
    CFilterDispatcher dispatcher;
    ASSERT_EQ(dispatcher.OpenMessage(info, &s), 0);
    info.m_strPartName = "body";
    LbHeaderFields fields{{"Subject", c.subject}};
    EXPECT_EQ(dispatcher.ScanPart(info, true, fields, c.body, (unsigned)strlen(c.body), false, 0), 0);
    // Preset to -1, so an outcome that is never written cannot pass for the expected 0 or 1.
    int outcomes[2] = {-1, -1};
    EXPECT_EQ(lb_core_ScanSection_getOutcome(info.m_pScanSection, outcomes, 2), 0);
    EXPECT_EQ(outcomes[0], c.outcomes[0]) << c.subject << " / " << c.body;
    EXPECT_EQ(outcomes[1], c.outcomes[1]) << c.subject << " / " << c.body;
    EXPECT_GE(info.m_pScanSection->keywordTime, 0.0);
    // Closing sets the section pointer to null, so outcomes and timing have to be read before this
    // call.
    dispatcher.CloseMessage(info);
    EXPECT_EQ(info.m_pScanSection, nullptr);
  }
  CClassifyInfo info;
  CFilterDispatcher dispatcher;
  EXPECT_EQ(dispatcher.ScanPart(info, true, {}, "x", 1, false, 0), -1);  // no message open
  EXPECT_EQ(dispatcher.OpenMessage(info, nullptr), -1);
}

TEST(Dispatch, NotificationsAndReasons) {
  CClassifyInfo info;
  // The values are stored in the info first, because the reason is formatted from what the info
  // holds at the time of the call.
  info.SetMsgTmlValue(LB_TML_EXPR, "%entity% apple");
  info.SetMsgTmlValue(LB_TML_ENTITY, "body:CONTENT");
  lb_msg_AddFormatedMessage2ReasonQueue(info, LB_TML_EXPR);
  ASSERT_EQ(info.m_reasonQueue.size(), 1u);
  // Values are inserted once: a placeholder name inside a value stays as it is.
  EXPECT_STREQ(info.m_reasonQueue.front().c_str(), "Expression \"%entity% apple\" found in body:CONTENT\n");
  // No action value was set in this test, so "STRIP" comes from the call itself, made with true as
  // its last argument, while %detected% is filled with the queued reason. The call below passes
  // false and its own text, which then stands for %detected%, and the outcome is 1 instead of 2.
  lb_msg_AddReasonFormatedMsgTml(info, "[%action%] %detected%", 4, "", true);
  EXPECT_EQ(info.GetResultOutcome(4), 2);
  EXPECT_STREQ(info.m_notifications[4].text.c_str(), "[STRIP] Expression \"%entity% apple\" found in body:CONTENT\n");
  lb_msg_AddReasonFormatedMsgTml(info, "%detected%", 5, "given", false);
  EXPECT_STREQ(info.m_notifications[5].text.c_str(), "given");
  EXPECT_EQ(info.GetResultOutcome(5), 1);
}

// A matched placeholder uses up both of its percent signs. In "%expr%action%" the name expr takes
// the second sign, so the rest, "action%", is plain text, and the sign at the end of the value
// "x%" does not open a new name. A known name without a value, such as attachment, becomes
// nothing, while an unknown name stays with its signs.
TEST(Dispatch, PlaceholdersAmongStrayPercentSigns) {
  CClassifyInfo info;
  info.SetMsgTmlValue(LB_TML_ACTION, "BLOCK");
  info.SetMsgTmlValue(LB_TML_EXPR, "x%");
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"%", "%"},
      {"100%", "100%"},
      {"%%action%%", "%BLOCK%"},
      {"%unknown% %action", "%unknown% %action"},
      {"%expr%action%", "x%action%"},
      {"a%action%b%attachment%c", "aBLOCKbc"},
  };
  for (const Case& c : cases) EXPECT_STREQ(lb_msg_FillPlaceholders(info, c.text).c_str(), c.expected) << c.text;
  EXPECT_STREQ(lb_msg_FillPlaceholders(info, nullptr).c_str(), "");
}

// Entries lose the spaces around them, empty ones are dropped and repeated ones merge: " b , a,,b
// ," splits into b, a, an empty piece, b and another empty piece, which leaves a and b.
TEST(Dispatch, CommaListsToSets) {
  struct Case {
    const char* text;
    std::set<std::string> expected;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {" b , a,,b ,", {"a", "b"}},
      {",,", {}},
  };
  for (const Case& c : cases) {
    std::set<std::string> out;
    ConvertStringToStringSet(c.text, out);
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

}  // namespace

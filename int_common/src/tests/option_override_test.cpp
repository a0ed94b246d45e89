// Library options read with a scan option: the scan option's own value of a
// key wins over the process-wide table, the table over the caller's default,
// and a scan option without the key (or none at all) changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/config/lb_core_calls.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"

namespace {

// A compiled option with no filters, the record the configuration layer
// creates before it stores overrides; released by the fixture.
class OptionOverrides : public ::testing::Test {
 protected:
  void SetUp() override {
    lb_core_ScanOption_Init(nullptr, 0, nullptr, 0, &option_, true);
    ASSERT_NE(option_, nullptr);
    other_ = lb_core_ScanOption_new();
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    lb_core_ScanOption_delete(option_);
    lb_core_ScanOption_delete(other_);
  }
  void set(const char* key, const char* value) { option_->optionOverrides[key] = value; }

  LbScanOption* option_ = nullptr;
  LbScanOption* other_ = nullptr;
};

}  // namespace

TEST_F(OptionOverrides, TextsComeFromOptionThenTableThenDefault) {
  set("DefaultSeparators", ";");
  set("PrivateKey", "mine");
  EXPECT_STREQ(lb_op_GetIniOption_String("DefaultSeparators", "x", option_), ";");
  EXPECT_STREQ(lb_op_GetIniOption_String("PrivateKey", "x", option_), "mine");  // not in the table
  // Another option, or none, sees the table and the default.
  EXPECT_STREQ(lb_op_GetIniOption_String("DefaultSeparators", "x", other_), " \\t\\n\\r,.");
  EXPECT_STREQ(lb_op_GetIniOption_String("DefaultSeparators", "x", nullptr), " \\t\\n\\r,.");
  EXPECT_STREQ(lb_op_GetIniOption_String("PrivateKey", "x", other_), "x");
  EXPECT_STREQ(lb_op_GetIniOption_String("PrivateKey", "x", nullptr), "x");
  // A key the option does not override still reads the table, not the default.
  EXPECT_STREQ(lb_op_GetIniOption_String("TempPath", "x", option_), "temp");
  EXPECT_EQ(lb_op_GetIniOption_String(nullptr, "x", option_), std::string("x"));
}

TEST_F(OptionOverrides, NumbersAndSwitchesFollowTheSameOrder) {
  set("MatchInfoNumLimitation", "7");
  set("EnableMatchedContent", "1");
  set("EnableAdvancedEventInfo", "0");
  set("AttachmentSizeScanDepth", "0");  // an override of 0 is a value, not an absence
  EXPECT_EQ(lb_op_GetIniOption_Integer("MatchInfoNumLimitation", 99, option_), 7);
  EXPECT_EQ(lb_op_GetIniOption_Integer("MatchInfoNumLimitation", 99, other_), 32);
  EXPECT_EQ(lb_op_GetIniOption_Integer("AttachmentSizeScanDepth", 99, option_), 0);
  EXPECT_EQ(lb_op_GetIniOption_Integer("AttachmentSizeScanDepth", 99, nullptr), 1);
  EXPECT_EQ(lb_op_GetIniOption_Integer("NoSuchKey", 99, option_), 99);
  EXPECT_TRUE(lb_op_GetIniOption_Bool("EnableMatchedContent", false, option_));
  EXPECT_FALSE(lb_op_GetIniOption_Bool("EnableMatchedContent", true, other_));
  EXPECT_FALSE(lb_op_GetIniOption_Bool("EnableAdvancedEventInfo", true, option_));
  EXPECT_TRUE(lb_op_GetIniOption_Bool("NoSuchKey", true, option_));

  // The process-wide value is read behind a scan option that has no override.
  ASSERT_TRUE(lb_op_SetIniOption("EnableAdvancedEventInfo", "1"));
  EXPECT_TRUE(lb_op_GetIniOption_Bool("EnableAdvancedEventInfo", false, other_));
  EXPECT_FALSE(lb_op_GetIniOption_Bool("EnableAdvancedEventInfo", true, option_));
  lb_op_SetIniOption("EnableAdvancedEventInfo", "0");
}

TEST_F(OptionOverrides, RecompilingKeepsOverridesAndSectionsReadThem) {
  set("EnableMatchedContent", "1");
  set("EnableAdvancedEventInfo", "1");
  set("MatchInfoNumLimitation", "7");
  lb_core_ScanOption_Init(nullptr, 0, nullptr, 0, &option_, true);
  ASSERT_NE(option_, nullptr);
  EXPECT_STREQ(lb_op_GetIniOption_String("EnableMatchedContent", "0", option_), "1");

  LbScanSection* section = lb_core_ScanSection_new(option_);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->keepMatchedContent, 1);
  EXPECT_EQ(section->advancedEvents, 1);
  EXPECT_EQ(section->matchCap, 32);  // the match cap is process-wide only
  lb_core_ScanSection_delete(section);

  section = lb_core_ScanSection_new(other_);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->keepMatchedContent, 0);
  EXPECT_EQ(section->advancedEvents, 0);
  lb_core_ScanSection_delete(section);
}

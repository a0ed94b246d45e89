// Option overrides of a compiled scan option: readers that pass the scan
// option see its own values, every other reader the process-wide table;
// the overrides survive a recompilation and reach the sections made on it.
#include <gtest/gtest.h>

#include <string>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/config/lb_core_calls.h"
#include "lumbrin/expr/scan_option.h"
#include "lumbrin/expr/scan_section.h"

namespace {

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
  bool set(const char* key, const char* value) { return setOption4SaaS(nullptr, key, value, option_); }

  LbScanOption* option_ = nullptr;
  LbScanOption* other_ = nullptr;
};

}  // namespace

TEST_F(OptionOverrides, TextsComeFromOptionThenTable) {
  ASSERT_TRUE(set("DLP_ScanResultFormat", "xml"));
  EXPECT_STREQ(lb_op_GetIniOption_String("DLP_ScanResultFormat", "x", option_), "xml");
  EXPECT_STREQ(lb_op_GetIniOption_String("DLP_ScanResultFormat", "x", other_), "plain_text");
  EXPECT_STREQ(lb_op_GetIniOption_String("DLP_ScanResultFormat", "x", nullptr), "plain_text");
  // A key the option does not override still reads the table, not the default.
  EXPECT_STREQ(lb_op_GetIniOption_String("TempPath", "x", option_), "temp");
  EXPECT_STREQ(lb_op_GetIniOption_String("NoSuchKey", "x", option_), "x");
  EXPECT_EQ(lb_op_GetIniOption_String(nullptr, "x", option_), nullptr);
}

TEST_F(OptionOverrides, NumbersAndSwitchesFollowTheSameOrder) {
  ASSERT_TRUE(set("DLP_MaxScanSize", "100"));
  ASSERT_TRUE(set("EnableAdvancedEventInfo", "yes"));
  ASSERT_TRUE(set("AttachmentSizeScanDepth", "0"));  // an override of 0 is a value, not an absence
  EXPECT_EQ(lb_op_GetIniOption_Integer("DLP_MaxScanSize", 99, option_), 100);
  EXPECT_EQ(lb_op_GetIniOption_Integer("DLP_MaxScanSize", 99, other_), 6291456);
  EXPECT_EQ(lb_op_GetIniOption_Integer("AttachmentSizeScanDepth", 99, option_), 0);
  EXPECT_EQ(lb_op_GetIniOption_Integer("AttachmentSizeScanDepth", 99, nullptr), 1);
  EXPECT_TRUE(lb_op_GetIniOption_Bool("EnableAdvancedEventInfo", false, option_));
  EXPECT_FALSE(lb_op_GetIniOption_Bool("EnableAdvancedEventInfo", true, other_));

  // The process-wide value is read behind a scan option that has no override.
  ASSERT_TRUE(lb_op_SetIniOption("EnableAdvancedEventInfo", "yes"));
  EXPECT_TRUE(lb_op_GetIniOption_Bool("EnableAdvancedEventInfo", false, other_));
  ASSERT_TRUE(set("EnableAdvancedEventInfo", "no"));
  EXPECT_FALSE(lb_op_GetIniOption_Bool("EnableAdvancedEventInfo", true, option_));
  lb_op_SetIniOption("EnableAdvancedEventInfo", "no");
}

TEST_F(OptionOverrides, RecompilingKeepsOverridesAndSectionsReadThem) {
  ASSERT_TRUE(set("EnableAdvancedEventInfo", "yes"));
  lb_core_ScanOption_Init(nullptr, 0, nullptr, 0, &option_, true);
  ASSERT_NE(option_, nullptr);
  EXPECT_TRUE(lb_op_GetIniOption_Bool("EnableAdvancedEventInfo", false, option_));

  LbScanSection* section = lb_core_ScanSection_new(option_);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->advancedEvents, 1);
  EXPECT_EQ(section->matchCap, 32);  // the match cap is process-wide only
  lb_core_ScanSection_delete(section);

  section = lb_core_ScanSection_new(other_);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->advancedEvents, 0);
  lb_core_ScanSection_delete(section);
}

// Tests of the keyword scanner's buffer operations: memory buffers need
// their two zero end markers, switching keeps each buffer's position, and
// the stream path creates and releases its own bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lumbrin/expr/exp_scan_buffer.h"
#include "lumbrin/expr/exp_tree.h"

namespace {

TEST(ScanBuffer, MemoryBuffersNeedTheirEndMarkers) {
  char good[] = {'a', 'b', 0, 0};
  char bad[] = {'a', 'b', 'c', 0};
  EXPECT_EQ(lb_core_yy_scan_buffer(bad, sizeof bad), nullptr);
  EXPECT_EQ(lb_core_yy_scan_buffer(good, 1), nullptr);
  LB_YY_BUFFER_STATE b = lb_core_yy_scan_buffer(good, sizeof good);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(lb_core_yy_current_buffer(), b);
  EXPECT_EQ(b->count, 2u);
  EXPECT_EQ(b->ownsBytes, 0);
  lb_core_yy_delete_buffer(b);  // the bytes stay the caller's
  EXPECT_EQ(lb_core_yy_current_buffer(), nullptr);
  EXPECT_EQ(good[0], 'a');
}

TEST(ScanBuffer, StreamBuffersSwitchAndFlush) {
  LB_YY_BUFFER_STATE a = lb_core_yy_create_buffer(stdin, 64);
  LB_YY_BUFFER_STATE b = lb_core_yy_create_buffer(stdin, 32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->ownsBytes, 1);
  EXPECT_EQ(a->fillFromStream, 1);
  lb_core_yy_switch_to_buffer(a);
  EXPECT_EQ(lb_core_yy_current_buffer(), a);
  lb_core_yy_switch_to_buffer(b);
  EXPECT_EQ(lb_core_yy_current_buffer(), b);
  lb_core_yy_flush_buffer(b);
  EXPECT_EQ(b->count, 0u);
  EXPECT_EQ(b->status, LB_YY_BUFFER_NEW);
  lb_core_yy_delete_buffer(a);
  EXPECT_EQ(lb_core_yylex_destroy(), 0);  // deletes b, the current one
  EXPECT_EQ(lb_core_yy_current_buffer(), nullptr);
  lb_core_yyset_lineno(7);
  EXPECT_EQ(lb_core_yyget_lineno(), 7);
  EXPECT_EQ(lb_core_yyget_out(), stdout);
  lb_core_yylex_destroy();
}

TEST(ScanBuffer, ParsesLeaveNoBufferBehind) {
  LbExpTree* tree = lb_core_ExpTree_new("alpha .AND. beta", 16, nullptr, 1, 1, nullptr, false);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(lb_core_yy_current_buffer(), nullptr);
  EXPECT_EQ(lb_core_yyget_leng(), 4u);  // the last keyword token
  EXPECT_EQ(std::string(lb_core_yyget_text(), lb_core_yyget_leng()), "beta");
  lb_core_ExpTree_delete(tree);
}

}  // namespace

// Tests of the filter expression data, the scan flags, the bit vector and
// the scan-option compilation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "lumbrin/config/filter_types.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/scan_option.h"

namespace {

// A content filter over the given expressions (null text = disabled).
struct ContentFilterFixture {
  std::vector<tagLbSExpression> expressions;
  tagLbSContentFilter filter{};
  explicit ContentFilterFixture(std::vector<const char*> texts, bool caseSensitive = false) {
    for (const char* t : texts) {
      tagLbSExpression e{};
      e.bEnable = t != nullptr;
      e.bCaseSensitive = caseSensitive;
      e.op_wtrExpression = const_cast<char*>(t ? t : "ignored");
      e.uiWeight = 1;
      expressions.push_back(e);
    }
    filter.fBasicInfo.eFilterType = LB_STRUC_CONTENT;
    filter.fLexAnalysis.f_vecExpression.pExpressions = expressions.data();
    filter.fLexAnalysis.f_vecExpression.iExpressionCount = (int32_t)expressions.size();
    filter.fLexAnalysis.uiSearchThreshold = 1;
    filter.fLexAnalysis.uiNearness = 10;
    filter.fLexAnalysis.uiOccurrence = 5;
  }
  ~ContentFilterFixture() { lb_core_freeContentFilterData(&filter); }
};

TEST(FilterData, ComposeKeepsOneEntryPerExpression) {
  ContentFilterFixture f({nullptr, "apple .AND. pear", "   "});
  ASSERT_EQ(lb_core_composeContentFilterData(&f.filter), 0);
  ASSERT_NE(f.filter.pExpTrees, nullptr);
  LbExpTreeVec* v = f.filter.pExpTrees->expressions;
  ASSERT_EQ(v->count, 3u);
  EXPECT_EQ(v->trees[0], nullptr);
  EXPECT_NE(v->trees[1], nullptr);
  EXPECT_EQ(v->trees[2], nullptr);

  ContentFilterFixture bad({"apple", "a .NEAR. b .NEAR. c"});
  EXPECT_EQ(lb_core_composeContentFilterData(&bad.filter), -1);
  EXPECT_EQ(bad.filter.pExpTrees, nullptr);
  EXPECT_EQ(lb_core_composeContentFilterData(nullptr), -1);
}

TEST(FilterData, ScanFlags) {
  ContentFilterFixture f({"apple"});
  uint32_t flags = 7;
  uint8_t need = 7, content = 7;
  uint64_t size = 7;
  f.filter.fLexAnalysis.fScanPart.bScanBody = 1;
  f.filter.fLexAnalysis.fScanPart.bScanAttachment = 1;
  ASSERT_TRUE(lb_core_ContentFilter_getScanFlag(&f.filter, &flags, &need, &size, &content));
  EXPECT_EQ(flags, 0x1002u);
  EXPECT_EQ(need, 1);
  EXPECT_EQ(content, 1);
  EXPECT_EQ(size, ~0ull);
  f.filter.fLexAnalysis.uiSearchThreshold = 0;
  ASSERT_TRUE(lb_core_ContentFilter_getScanFlag(&f.filter, &flags, &need, &size, &content));
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(need, 0);
  EXPECT_FALSE(lb_core_ContentFilter_getScanFlag(&f.filter, nullptr, &need, &size, &content));

  tagLbSAttachFilter a{};
  a.fBasicInfo.eFilterType = LB_STRUC_ATTACH;
  ASSERT_TRUE(lb_core_AttachFilter_getScanFlag(&a, &flags, &need, &size, &content));
  EXPECT_EQ(need, 1);  // always asks for attachments
  EXPECT_EQ(content, 0);
  EXPECT_FALSE(lb_core_SizeFilter_getScanFlag(reinterpret_cast<tagLbSSizeFilter*>(&a), &flags, &need, &size, &content));
}

TEST(BitVector, Layout) {
  LbBitVector* v = lb_BitVector_new(12);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->byteCount, 2u);
  lb_BitVector_set(v, 9, true);
  EXPECT_EQ(v->bytes[1], 0x40);
  EXPECT_EQ(lb_BitVector_get(v, 9), 1);
  EXPECT_EQ(lb_BitVector_get(v, 12), 0);
  lb_BitVector_set(v, 100, true);  // ignored
  LbBitVector* c = lb_BitVector_copy(v);
  EXPECT_EQ(lb_BitVector_get(c, 9), 1);
  lb_BitVector_delete(c);
  lb_BitVector_delete(v);
  EXPECT_EQ(lb_BitVector_copy(nullptr), nullptr);
}

TEST(ScanOption, CompilesSharedPatternsAndSeparatorSets) {
  ContentFilterFixture insensitive({"Apple", "pear .NEAR. plum"});
  ContentFilterFixture sensitive({"apple", "APPLE"}, true);
  ASSERT_EQ(lb_core_composeContentFilterData(&insensitive.filter), 0);
  ASSERT_EQ(lb_core_composeContentFilterData(&sensitive.filter), 0);
  tagLbSFilterOption options[2]{};
  options[0].eType = LB_OPT_CONTENT;
  options[0].pFilter = &insensitive.filter;
  options[1].eType = LB_OPT_CONTENT;
  options[1].pFilter = &sensitive.filter;
  tagLbSFilterOption* list[2] = {&options[0], &options[1]};
  char set0[] = "";
  char set1[] = ";\xC3";
  char* sets[2] = {set0, set1};
  LbScanOption* compiled = nullptr;
  lb_core_ScanOption_Init(list, 2, sets, 2, &compiled, 0);
  ASSERT_NE(compiled, nullptr);
  EXPECT_EQ(lb_core_ScanOption_getFilterNumber(compiled), 2u);
  ASSERT_EQ(compiled->separatorVectors.size(), 2u);
  EXPECT_EQ(lb_BitVector_get(compiled->separatorVectors[1], 0), 1);
  EXPECT_EQ(lb_BitVector_get(compiled->separatorVectors[1], ';'), 1);
  EXPECT_EQ(lb_BitVector_get(compiled->separatorVectors[1], 0xC3), 0);
  // "Apple", "apple" and "APPLE" share one case-insensitive rule; the two
  // case-sensitive ones get distinct ids above it.
  const LbExpTree* a = insensitive.filter.pExpTrees->expressions->trees[0];
  const LbExpTree* s0 = sensitive.filter.pExpTrees->expressions->trees[0];
  const LbExpTree* s1 = sensitive.filter.pExpTrees->expressions->trees[1];
  int idA = lb_core_ScanOption_patternId(compiled, &a->nodes[a->root]);
  int id0 = lb_core_ScanOption_patternId(compiled, &s0->nodes[s0->root]);
  int id1 = lb_core_ScanOption_patternId(compiled, &s1->nodes[s1->root]);
  EXPECT_EQ(idA, 4);
  EXPECT_GT(id0, compiled->caseInsensitive->highestPatternId);
  EXPECT_NE(id0, id1);
  lb_core_ScanOption_delete(compiled);

  LbScanOption* empty = nullptr;
  lb_core_ScanOption_Init(nullptr, 0, nullptr, 0, &empty, 1);
  ASSERT_NE(empty, nullptr);  // no filters: compiles to empty automata
  lb_core_ScanOption_delete(empty);
}

}  // namespace

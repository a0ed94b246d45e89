// Tests of the filter expression data, the scan flags, the bit vector and
// the scan-option compilation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumbrin/config/filter_types.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"
#include "lumbrin/expr/scan_option.h"

namespace {

// A content filter over the given expressions (null text = disabled).
struct ContentFilterFixture {
  // The filter points into this vector, and the destructor frees what was composed into the
  // filter, so a fixture must not be copied.
  std::vector<tagLbSExpression> expressions;
  tagLbSContentFilter filter{};
  explicit ContentFilterFixture(std::vector<const char*> texts, bool caseSensitive = false) {
    for (const char* t : texts) {
      tagLbSExpression e{};
      // A null text gives a disabled expression that still carries a text, so the tests can tell
      // that the flag, and not a missing text, keeps the tree out.
      e.bEnable = t != nullptr;
      e.bCaseSensitive = caseSensitive;
      e.op_wtrExpression = const_cast<char*>(t ? t : "ignored");
      e.uiWeight = 1;
      expressions.push_back(e);
    }
    filter.fBasicInfo.eFilterType = LB_STRUC_CONTENT;
    // Taken after the loop, since each push_back above may move the array.
    filter.fLexAnalysis.f_vecExpression.pExpressions = expressions.data();
    filter.fLexAnalysis.f_vecExpression.iExpressionCount = (int32_t)expressions.size();
    filter.fLexAnalysis.uiSearchThreshold = 1;
    filter.fLexAnalysis.uiNearness = 10;
    filter.fLexAnalysis.uiOccurrence = 5;
  }
  // This also runs for filters whose composition failed or was never asked for, so freeing has to
  // cope with a filter that holds no trees.
  ~ContentFilterFixture() { lb_core_freeContentFilterData(&filter); }
};

TEST(FilterData, ComposeKeepsOneEntryPerExpression) {
  ContentFilterFixture f({nullptr, "apple .AND. pear", "   "});
  ASSERT_EQ(lb_core_composeContentFilterData(&f.filter), 0);
  ASSERT_NE(f.filter.pExpTrees, nullptr);
  LbExpTreeVec* v = f.filter.pExpTrees->expressions;
  ASSERT_EQ(v->count, 3u);
  // The disabled expression and the blank one keep a null entry, so the tree at index 1 still
  // belongs to the expression at index 1.
  EXPECT_EQ(v->trees[0], nullptr);
  EXPECT_NE(v->trees[1], nullptr);
  EXPECT_EQ(v->trees[2], nullptr);

  // One expression that cannot be built, here a chain of two ".NEAR.", fails the whole filter: no
  // trees are kept, not even the one for "apple".
  ContentFilterFixture bad({"apple", "a .NEAR. b .NEAR. c"});
  EXPECT_EQ(lb_core_composeContentFilterData(&bad.filter), -1);
  EXPECT_EQ(bad.filter.pExpTrees, nullptr);
  EXPECT_EQ(lb_core_composeContentFilterData(nullptr), -1);
}

// The composed trees lie side by side in their vector's arena, each as
// the same tree built alone: every text and pattern its nodes point at
// lies in its own block and reads as before, and the delimiter class is
// the arena's one copy. A tree that grows after the move takes its nodes
// out of the arena and still frees cleanly.
TEST(FilterData, ComposedTreesShareOneArena) {
  // The null in the middle checks that packing passes over an entry without a tree and leaves the
  // others at their indexes.
  const std::vector<const char*> texts = {"apple", nullptr, "big pear .OR. .REG. p[a-z]+m", ".WILD. ab*cd",
                                          "\\.NOT. x", "apple .NEAR. pie"};
  ContentFilterFixture f(texts);
  ASSERT_EQ(lb_core_composeContentFilterData(&f.filter), 0);
  LbExpTreeVec* v = f.filter.pExpTrees->expressions;
  ASSERT_EQ(v->count, texts.size());
  ASSERT_NE(v->arena, nullptr);
  const char* previousEnd = nullptr;
  for (uint32_t i = 0; i < v->count; ++i) {
    const LbExpTree* t = v->trees[i];
    if (!texts[i]) {
      EXPECT_EQ(t, nullptr);
      continue;
    }
    ASSERT_NE(t, nullptr) << texts[i];
    // Every tree of the vector has the same separators: one delimiter
    // class, kept once at the arena's start.
    EXPECT_EQ(t->arenaFlags, kLbExpTreeInArena | kLbExpTreeSharedDelimiter) << texts[i];
    EXPECT_EQ(t->delimiter, v->arena) << texts[i];
    const char* begin = reinterpret_cast<const char*>(t);
    // Each block must start at or after the end of the one before it, so the blocks follow the
    // order of the vector and do not overlap.
    EXPECT_TRUE(begin >= v->arena && (!previousEnd || begin >= previousEnd)) << texts[i];
    previousEnd = begin + t->blockBytes;
    // The range is half open: the byte at begin + blockBytes already belongs to whatever comes
    // next.
    auto inside = [&](const char* p) { return p >= begin && p < begin + t->blockBytes; };
    EXPECT_TRUE(inside(reinterpret_cast<const char*>(t->nodes))) << texts[i];
    // The separators the delimiter class was made of: "[" escaped ones "]+".
    std::string separators;
    // Starts after the "[" and stops before the final "]+". A backslash is skipped and the
    // character after it is taken, so the class "[\-\]]+", 7 characters long, gives back "-]".
    for (int k = 1; k < t->delimiterLength - 2; ++k) {
      if (t->delimiter[k] == '\\') ++k;
      separators += t->delimiter[k];
    }
    // Built with the fixture's own nearness 10 and occurrence 5 and with the separators recovered
    // above, so any difference from the packed tree would come from composing and packing.
    LbExpTree* alone =
        lb_core_ExpTree_new(texts[i], (unsigned)strlen(texts[i]), separators.c_str(), 10, 5, nullptr, false);
    ASSERT_NE(alone, nullptr) << texts[i];
    EXPECT_EQ(alone->arenaFlags, 0);
    EXPECT_EQ(std::string(t->delimiter), std::string(alone->delimiter));
    ASSERT_EQ(t->count, alone->count) << texts[i];
    EXPECT_EQ(t->root, alone->root) << texts[i];
    for (uint32_t n = 0; n < t->count; ++n) {
      const LbExpNode &a = t->nodes[n], &b = alone->nodes[n];
      EXPECT_EQ(a.kind, b.kind);
      EXPECT_EQ(a.flags, b.flags);
      // Checks that both pointers are set or both are null before either is read. Texts are then
      // compared by their stored length and patterns up to their terminating zero.
      ASSERT_EQ(a.text != nullptr, b.text != nullptr) << texts[i] << " node " << n;
      if (a.text) {
        EXPECT_TRUE(inside(a.text));
        EXPECT_EQ(std::string(a.text, a.textLength), std::string(b.text, b.textLength));
      }
      ASSERT_EQ(a.pattern != nullptr, b.pattern != nullptr) << texts[i] << " node " << n;
      if (a.pattern) {
        EXPECT_TRUE(inside(a.pattern));
        EXPECT_EQ(std::string(a.pattern), std::string(b.pattern));
        EXPECT_EQ(a.patternLength, b.patternLength);
      }
    }
    lb_core_ExpTree_delete(alone);
  }
  LbExpTree* grown = v->trees[0];
  // Seventy more nodes do not fit into the packed block, so the node array has to move out of it.
  // Node 0 must still find its text afterwards, and freeing the tree must not treat the old place
  // in the arena as memory of its own.
  for (int i = 0; i < 70; ++i) ASSERT_GE(lb_core_ExpTree_addNode(grown, EXP_WORD, -1, -1, nullptr, 0), 0);
  EXPECT_EQ(std::string(grown->nodes[0].text, grown->nodes[0].textLength), "apple");
  // The fixture frees the trees, then the arena.
}

// Trees of other separators than the first keep their own delimiter
// class in their moved block; a tree still being built (or chained) stays
// where it is.
TEST(FilterData, ArenaSharesOnlyTheFirstTreesDelimiter) {
  // The first and third trees are built with the same separator argument and the second with "-]",
  // so the three show a shared delimiter, one of its own, and a tree that is left alone because of
  // its chain.
  LbExpTree* trees[3] = {lb_core_ExpTree_new("big pear", 8, nullptr, 1, 1, nullptr, false),
                         lb_core_ExpTree_new("big pear", 8, "-]", 1, 1, nullptr, false),
                         lb_core_ExpTree_new("plum", 4, nullptr, 1, 1, nullptr, false)};
  ASSERT_TRUE(trees[0] && trees[1] && trees[2]);
  LbExpTree* chained = lb_core_ExpTree_new("fig", 3, nullptr, 1, 1, nullptr, false);
  trees[2]->next = chained;
  // Copied into strings before packing, because the packed trees get new places and the old
  // pattern pointers cannot be relied on afterwards.
  const std::string patterns[2] = {trees[0]->nodes[trees[0]->root].pattern, trees[1]->nodes[trees[1]->root].pattern};
  // Packing works on the array itself, so the trees have to be read through trees[] again after
  // this call.
  char* arena = lb_core_ExpTree_packAll(trees, 3);
  ASSERT_NE(arena, nullptr);
  EXPECT_EQ(trees[0]->arenaFlags, kLbExpTreeInArena | kLbExpTreeSharedDelimiter);
  EXPECT_EQ(trees[0]->delimiter, arena);
  EXPECT_EQ(std::string(trees[0]->delimiter), "[ \t\r\n]+");
  EXPECT_EQ(trees[1]->arenaFlags, kLbExpTreeInArena);
  const char* begin = reinterpret_cast<const char*>(trees[1]);
  EXPECT_TRUE(trees[1]->delimiter > begin && trees[1]->delimiter < begin + trees[1]->blockBytes);
  // Both characters have a meaning inside a bracket class, so each is escaped: "-]" becomes
  // "[\-\]]+".
  EXPECT_EQ(std::string(trees[1]->delimiter), "[\\-\\]]+");
  EXPECT_EQ(trees[2]->arenaFlags, 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(patterns[i], trees[i]->nodes[trees[i]->root].pattern);
  // The trees go first and the arena last, since the packed ones lie inside it and are still read
  // while they are deleted. The chained tree gets no delete of its own here; it hangs on the third
  // tree.
  for (LbExpTree* t : trees) lb_core_ExpTree_delete(t);
  free(arena);
}

TEST(FilterData, ScanFlags) {
  ContentFilterFixture f({"apple"});
  // The outputs start at 7, a value that none of the checks expects, so one that the call leaves
  // unwritten is noticed.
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
  // With a threshold of 0 the filter asks for nothing, although its body and attachment parts are
  // still switched on.
  f.filter.fLexAnalysis.uiSearchThreshold = 0;
  ASSERT_TRUE(lb_core_ContentFilter_getScanFlag(&f.filter, &flags, &need, &size, &content));
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(need, 0);
  // A null output pointer makes the call return false.
  EXPECT_FALSE(lb_core_ContentFilter_getScanFlag(&f.filter, nullptr, &need, &size, &content));

  tagLbSAttachFilter a{};
  a.fBasicInfo.eFilterType = LB_STRUC_ATTACH;
  ASSERT_TRUE(lb_core_AttachFilter_getScanFlag(&a, &flags, &need, &size, &content));
  EXPECT_EQ(need, 1);  // always asks for attachments
  EXPECT_EQ(content, 0);
  // The struct is marked as an attachment filter, so the size filter's function has to look at the
  // type and refuse before it reads fields that this struct does not have.
  EXPECT_FALSE(lb_core_SizeFilter_getScanFlag(reinterpret_cast<tagLbSSizeFilter*>(&a), &flags, &need, &size, &content));
}

TEST(BitVector, Layout) {
  LbBitVector* v = lb_BitVector_new(12);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->byteCount, 2u);
  lb_BitVector_set(v, 9, true);
  // Bits count from the top of each byte: bit 9 is in byte 9 / 8 = 1 at position 9 % 8 = 1, and
  // 0x80 >> 1 is 0x40.
  EXPECT_EQ(v->bytes[1], 0x40);
  EXPECT_EQ(lb_BitVector_get(v, 9), 1);
  // Bit 12 is the first one past the 12 that exist. It still falls within the second byte, so the
  // check has to go by the bit count and not by the byte count, and it reads as 0.
  EXPECT_EQ(lb_BitVector_get(v, 12), 0);
  lb_BitVector_set(v, 100, true);  // ignored
  // The copy is read and deleted while the original still exists, so it has to have memory of its
  // own.
  LbBitVector* c = lb_BitVector_copy(v);
  EXPECT_EQ(lb_BitVector_get(c, 9), 1);
  lb_BitVector_delete(c);
  lb_BitVector_delete(v);
  EXPECT_EQ(lb_BitVector_copy(nullptr), nullptr);
}

TEST(ScanOption, CompilesSharedPatternsAndSeparatorSets) {
  // The fixtures are declared before the option is compiled and so outlive it; their trees are
  // still needed for the id lookups below.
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
  // Bit 0 is set although the string names no such byte, and ';' is set because it does. The byte
  // 0xC3, which is no ASCII character, is left out even though the string contains it.
  EXPECT_EQ(lb_BitVector_get(compiled->separatorVectors[1], 0), 1);
  EXPECT_EQ(lb_BitVector_get(compiled->separatorVectors[1], ';'), 1);
  EXPECT_EQ(lb_BitVector_get(compiled->separatorVectors[1], 0xC3), 0);
  // "Apple", "apple" and "APPLE" share one case-insensitive rule; the two
  // case-sensitive ones get distinct ids above it.
  const LbExpTree* a = insensitive.filter.pExpTrees->expressions->trees[0];
  const LbExpTree* s0 = sensitive.filter.pExpTrees->expressions->trees[0];
  const LbExpTree* s1 = sensitive.filter.pExpTrees->expressions->trees[1];
  // An id is looked up by node. Each of these expressions is a single word, so its root is the
  // node that carries the pattern.
  int idA = lb_core_ScanOption_patternId(compiled, &a->nodes[a->root]);
  int id0 = lb_core_ScanOption_patternId(compiled, &s0->nodes[s0->root]);
  int id1 = lb_core_ScanOption_patternId(compiled, &s1->nodes[s1->root]);
  EXPECT_EQ(idA, 4);
  EXPECT_GT(id0, compiled->caseInsensitive->highestPatternId);
  EXPECT_NE(id0, id1);
  // Deleted by hand while the fixtures still hold the trees it was compiled from.
  lb_core_ScanOption_delete(compiled);

  LbScanOption* empty = nullptr;
  // With both counts at 0 the null list and the null sets are accepted, and the caller still gets
  // an option that it has to delete.
  lb_core_ScanOption_Init(nullptr, 0, nullptr, 0, &empty, 1);
  ASSERT_NE(empty, nullptr);  // no filters: compiles to empty automata
  lb_core_ScanOption_delete(empty);
}

}  // namespace

// Evaluation of one keyword expression over the match lists of a scanned
// part: whether it holds for the part's header fields (bit 0) and for its
// text (bit 1), with ".NEAR." distances and ".OCCUR." counts measured on the
// recorded matches; detection events and reasons go into the message's
// classification record.
#ifndef LUMBRIN_EXPR_EXP_EVAL_H
#define LUMBRIN_EXPR_EXP_EVAL_H

#include <cstdint>
#include <utility>
#include <vector>

#include "lumbrin/common/lb_string.h"

struct LbScanSection;
struct LbExpTree;
struct LbLoneLeaf;
struct tagLbSFilterOption;
class CClassifyInfo;

// A part's header fields as (name, value) pairs.
typedef std::vector<std::pair<cString, cString>> LbHeaderFields;

const unsigned kLbEvalHeader = 1;
const unsigned kLbEvalContent = 2;

struct EvalStack {
  unsigned* items;
  unsigned capacity;
  unsigned top;
};

bool _EvalStack_push(EvalStack* stack, unsigned value);

// nodePatternIds: the pattern id of every node of the tree, as the
// option's evaluation plan keeps them (null: looked up per node). A tree
// that LbTreeWalk (eval_plan.h) does not hand out evaluates to 0 and writes
// nothing, so callers walk only the trees it gives. leaf: the walk's
// record of a tree whose root is a pattern leaf; the tree is then valued
// from it without being read.
unsigned _evalExpTree(LbScanSection* section, const LbExpTree* tree, unsigned parts, CClassifyInfo& info,
                      const char* expressionText, int filterIndex, unsigned nearness, unsigned occurrence,
                      const LbHeaderFields* headerFields, const tagLbSFilterOption* filterOption, unsigned applyMode,
                      unsigned detectOption, const int32_t* nodePatternIds = nullptr, const LbLoneLeaf* leaf = nullptr);

void _addExpressionEventDetail(CClassifyInfo& info, int filterIndex, const char* expressionText, const cString& name,
                               const cString& fullText, int offset, int length, bool& suppressed, const char* matched,
                               unsigned applyMode, unsigned detectOption);

#endif

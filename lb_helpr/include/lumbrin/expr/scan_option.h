// LbScanOption: a scan option compiled once for its first mail: one 256-bit
// separator vector per distinct separator set, the keyword patterns of all
// its filters in the pattern manager and its two automata (all patterns
// case-insensitively; the patterns of case-sensitive trees exactly), and the
// DLP identifiers of its DLP filters. Read-only and shared by all scan
// threads afterwards, except for the two override maps.
#ifndef LUMBRIN_EXPR_SCAN_OPTION_H
#define LUMBRIN_EXPR_SCAN_OPTION_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lumbrin/api/option_table.h"
#include "lumbrin/config/lb_core_calls.h"
#include "lumbrin/expr/regexpr_mgr.h"

struct LbBitVector;
struct LbExpNode;
class LbEvalPlans;

struct LbScanOption {
  tagLbSFilterOption** filters = nullptr;  // borrowed
  uint32_t filterCount = 0;
  std::vector<LbBitVector*> separatorVectors;  // owned, one per separator set
  uint32_t separatorSetCount = 0;
  // Copies of the process-wide header and default separator vectors, taken
  // at compile time so the option never depends on a later re-initialisation.
  LbBitVector* headerSeparators = nullptr;
  LbBitVector* defaultSeparators = nullptr;
  LbRegExprMgr manager{};
  LbLexer* caseInsensitive = nullptr;  // owned
  LbLexer* caseSensitive = nullptr;    // owned
  bool hasPatterns = false;
  LbEvalPlans* evalPlans = nullptr;  // owned: per vector of trees (eval_plan.h)
  std::vector<int64_t> templateIds;
  std::vector<int64_t> entityIds, entityValues;
  std::vector<int64_t> dictionaryIds, dictionaryValues;
  std::vector<std::string> textIds;
  std::map<std::string, std::string> settingOverrides;         // global settings of this option
  std::map<std::string, tagLbScanOptionOpts> optionOverrides;  // library options of this option
};

unsigned lb_core_ScanOption_getFilterNumber(LbScanOption* option);
bool _addExpTree(LbScanOption* option, LbRegExpr* record);
// Pattern id of a keyword node (0 when it has none) and the flag word of an id.
int lb_core_ScanOption_patternId(const LbScanOption* option, const LbExpNode* node);
inline uint32_t lb_core_ScanOption_flagWord(const LbScanOption* option, int patternId) {
  return option ? lb_core_RegExprMgr_getFlagWord(&option->manager, patternId) : 0;
}
// Highest pattern id, 0 without patterns.
int lb_core_ScanOption_maxPatternId(const LbScanOption* option);

#endif

// kv_lb_validateSyntax: builds the expression tree exactly as content
// filtering would (default separators, case-insensitive, no synonyms) and
// throws it away; 1 valid, 0 invalid, empty or missing.
#include <cstdint>
#include <cstring>

#include "lumbrin/expr/exp_tree.h"

namespace {
const char kDefaultSeparators[] = " \t\n\r,.";
}

extern "C" __attribute__((visibility("default"))) int32_t kv_lb_validateSyntax(const char* expression, int32_t nearness,
                                                                               int32_t occurrence,
                                                                               intptr_t /*reserved*/) {
  if (!expression || !*expression) return 0;
  LbExpTree* tree = lb_core_ExpTree_new(expression, (unsigned)strlen(expression), kDefaultSeparators, nearness,
                                        occurrence, nullptr, false);
  if (!tree) return 0;
  lb_core_ExpTree_delete(tree);
  return 1;
}

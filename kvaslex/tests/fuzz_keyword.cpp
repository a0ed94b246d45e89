// Fuzz target: any byte string as a keyword expression (parse, pattern
// generation and test compilation), case-insensitive and case-sensitive.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "lumbrin/expr/exp_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  for (bool caseSensitive : {false, true}) {
    LbExpTree* tree = lb_core_ExpTree_new(text, (unsigned)size, " \t\n\r,.", 3, 2, nullptr, caseSensitive);
    lb_core_ExpTree_delete(tree);
  }
  return 0;
}

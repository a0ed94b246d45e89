// Fuzz target: the JSON reader either returns a struct or throws its own
// exception; it never hangs and never recurses on input nesting.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qfbasic/QFJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    qfbasic::QFStruct s = qfbasic::QFStruct::deserialize(text, qfbasic::QF_FORMAT_JSON);
    (void)qfbasic::QFStruct::serialize(s, qfbasic::QF_FORMAT_JSON);
  } catch (const qfbasic::JSONParserException& e) {
    if (e.lastIndex() < 0 || e.lastIndex() > static_cast<long long>(size)) __builtin_trap();
  }
  return 0;
}

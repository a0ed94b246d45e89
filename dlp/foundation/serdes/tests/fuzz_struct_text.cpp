// Fuzz target: the struct text reader must stop on any input, bound its
// nesting, and whatever it reads must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qfbasic/QFStruct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qfbasic::QFStruct first = qfbasic::QFStruct::deserialize(text, qfbasic::QF_FORMAT_STRUCT_TEXT);
  const std::string written = qfbasic::QFStruct::serialize(first, qfbasic::QF_FORMAT_STRUCT_TEXT);
  qfbasic::QFStruct second = qfbasic::QFStruct::deserialize(written, qfbasic::QF_FORMAT_STRUCT_TEXT);
  if (first != second) std::abort();
  return 0;
}

// Fuzz target: the XML policy reader must stop on any input, and a policy it
// read must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvdlpxmlpolicy/KVSAPolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kvdlpxmlpolicy::_KVSAPolicy first;
  if (!first.deserialize(text)) return 0;
  std::string written;
  first.serialize(written, kvxsdrdom::XSDR_INDENT_TAB);
  kvdlpxmlpolicy::_KVSAPolicy second;
  std::string rewritten;
  if (!second.deserialize(written) || !second.serialize(rewritten, kvxsdrdom::XSDR_INDENT_TAB) ||
      rewritten != written) {
    fprintf(stderr, "policy changed in a write and read\n");
    std::abort();
  }
  return 0;
}

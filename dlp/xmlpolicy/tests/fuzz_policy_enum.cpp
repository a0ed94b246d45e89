// Fuzz target: the policy-enum reader must stop on any input, a document it
// read must write and read back to the same text, and its conversion into a
// collection must not fail.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvdlpxmlpolicy/KVSAPolicyEnum.h"
#include "kvdlpxmlpolicy/KVXmlPolicyParseHelper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kvdlpxmlpolicy::_KVSAPolicyEnum first;
  if (!first.deserialize(text)) return 0;
  kvdlppd::KVDLPPDCollection collection;
  kvdlpxmlpolicy::KVXmlPolicyParseHelper::parseXmlPolicyEnum(first, collection);
  std::string written;
  first.serialize(written, kvxsdrdom::XSDR_INDENT_TAB);
  kvdlpxmlpolicy::_KVSAPolicyEnum second;
  std::string rewritten;
  if (!second.deserialize(written) || !second.serialize(rewritten, kvxsdrdom::XSDR_INDENT_TAB) ||
      rewritten != written) {
    fprintf(stderr, "policy enum changed in a write and read\n");
    std::abort();
  }
  return 0;
}

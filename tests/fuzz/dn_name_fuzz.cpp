// Fuzz target: the distinguished-name parser (canonical, abbreviated and
// flat names as mail headers and directories carry them).
//
// Input: byte 0 the output buffer size (1 to 256), then the name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "notes/dname.h"

namespace {

// What a conversion wrote must fit the buffer and end in a zero.
void CheckOutput(STATUS status, const char* out, WORD size, WORD length) {
  if (status != NOERROR) return;
  if (length >= size || out[length] != '\0' || std::strlen(out) != length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  WORD outSize = static_cast<WORD>(data[0] + 1);
  std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  name = name.c_str();  // the API takes a zero-terminated name
  char out[257] = {};
  WORD length = 0;
  STATUS status = DNCanonicalize(0, nullptr, name.c_str(), out, outSize, &length);
  CheckOutput(status, out, outSize, length);
  std::string canonical = status == NOERROR ? out : "";
  status = DNAbbreviate(0, nullptr, name.c_str(), out, outSize, &length);
  CheckOutput(status, out, outSize, length);
  DN_COMPONENTS parts;
  DNParse(0, nullptr, name.c_str(), &parts, sizeof parts);
  if (!canonical.empty()) {
    DNParse(0, nullptr, canonical.c_str(), &parts, sizeof parts);
    status = DNAbbreviate(0, nullptr, canonical.c_str(), out, outSize, &length);
    CheckOutput(status, out, outSize, length);
  }
  return 0;
}

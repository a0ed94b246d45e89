// Fuzz target: the serialized policy reader must stop on any input, and a
// collection it read must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kvdlppd/PolicyRowSerdes.h"
#include "kvdlppd/SerializedPolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvdlppd::pluginSerdes();
  const std::string text(reinterpret_cast<const char*>(data), size);
  kvdlppd::KVDLPPDCollection first;
  kvdlppd::SerializedPolicy::read(text, first);
  const std::string written = kvdlppd::SerializedPolicy::write(first);
  kvdlppd::KVDLPPDCollection second;
  kvdlppd::SerializedPolicy::read(written, second);
  if (kvdlppd::SerializedPolicy::write(second) != written) std::abort();
  return 0;
}

// Fuzz target: the serialized policy reader must stop on any input, and a
// collection it read must write and read back with the same rows in every
// table. (Values are not compared: a time whose year member is 1900 or more,
// which only a hand-made text can hold, is written and read asymmetrically
// by the foundation's time serializer.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvdlppd/PolicyRowSerdes.h"
#include "kvdlppd/SerializedPolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvdlppd::pluginSerdes();
  const std::string text(reinterpret_cast<const char*>(data), size);
  kvdlppd::KVDLPPDCollection first;
  kvdlppd::SerializedPolicy::read(text, first);
  kvdlppd::KVDLPPDCollection second;
  kvdlppd::SerializedPolicy::read(kvdlppd::SerializedPolicy::write(first), second);
#define SAME_ROW_COUNT(member, Row)                                \
  if (first.member.size() != second.member.size()) {               \
    fprintf(stderr, "rows of %s lost in a round trip\n", #member); \
    std::abort();                                                  \
  }
  KVDLPPD_TABLES(SAME_ROW_COUNT)
  return 0;
}

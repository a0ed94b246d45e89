// Fuzz target: the ini line parser through the memory reader, walked fully.
#include <cstddef>
#include <cstdint>

#include "lumbrin/common/ini_file.h"

namespace {
class Walker : public f_ini_mem {
 public:
  Walker(const char* text, size_t length) : f_ini_mem(text, length) {}
  // Asking for the items inside the section callback lets one enum_section call reach them too.
  void do_with_section(const char* section, void*) override { enum_item(section, nullptr); }
  // Using the first byte of both strings makes the run touch the memory it was handed.
  void do_with_item(const char* key, const char* value, void*) override { total_ += key[0] + value[0]; }
  int total_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Walker walker(reinterpret_cast<const char*>(data), size);
  walker.enum_section(nullptr);
  IniSections sections;
  cString section;
  // The whole input goes in as one line, line breaks included.
  f_ini_parse_line(sections, section, reinterpret_cast<const char*>(data), static_cast<int>(size), true);
  return 0;
}

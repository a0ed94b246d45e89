// Fuzz target: importing a scan-option string into a fresh scan option.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lumbrin/api/lb_error.h"
#include "lumbrin/config/scan_option.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // the import reads a C string
  CLbSScanOption option("fuzz", "us-ascii");
  try {
    option.ImportScanOptionString(text.c_str());
  } catch (const CLbError&) {
    // a refused string is a valid outcome
  }
  return 0;
}

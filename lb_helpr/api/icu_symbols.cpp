// icu_symbols.cpp - ICU entry points under their versioned names (see
// icu_symbols.h).
#include "lumbrin/api/icu_symbols.h"

#include <unicode/uvernum.h>

#include <cstdio>
#include <string>

#include "lumbrin/common/dynamic_library.h"

namespace {

// "ucnv_open_51" -> "ucnv_open"; names without a numeric suffix unchanged.
std::string baseName(const char* name) {
  std::string text(name);
  size_t underscore = text.rfind('_');
  // A name with no underscore, or with nothing after the last one, has no suffix to cut.
  if (underscore == std::string::npos || underscore + 1 == text.size()) return text;
  // One non-digit after the last underscore keeps the whole name, so "ucnv_open" does not shrink
  // to "ucnv".
  for (size_t i = underscore + 1; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return text;
  return text.substr(0, underscore);
}

}  // namespace

void* lb_ResolveICUSymbol(DynamicLoadLibrary& library, const char* name51) {
  if (void* address = library.GetProcAddress(name51)) return address;
  char candidate[80];
  for (int i = 18; i <= 99; ++i) {
    snprintf(candidate, sizeof candidate, "%s_%d_%d", name51, i / 10, i % 10);
    if (void* address = library.GetProcAddress(candidate)) return address;
  }
  const std::string base = baseName(name51);
  // The major version of the headers in use comes before the scan below, so it wins over a lower
  // version that is also exported.
  snprintf(candidate, sizeof candidate, "%s_%d", base.c_str(), U_ICU_VERSION_MAJOR_NUM);
  if (void* address = library.GetProcAddress(candidate)) return address;
  for (int major = 44; major <= 99; ++major) {
    snprintf(candidate, sizeof candidate, "%s_%d", base.c_str(), major);
    if (void* address = library.GetProcAddress(candidate)) return address;
  }
  // ICU built without symbol renaming exports plain names; null here means that none of the
  // spellings tried was found.
  return library.GetProcAddress(base.c_str());
}

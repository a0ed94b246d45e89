// kit_settings.h - the kit's process-wide options and a snapshot of them that
// one conversion reads without a lock.
//
// dtssSetOptions / dtssSetOptions2 replace the stored values under a mutex;
// every conversion takes a copy at its start, so a change made while
// conversions run never tears a value they read.
#ifndef DTSEARCH_KIT_SETTINGS_H
#define DTSEARCH_KIT_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "dtsearch/dts_kit.h"

namespace dtskit {

struct KitSettings {
  uint32_t fieldFlags = 0;
  std::string homeDir;
  std::string tempDir;
  int64_t maxExpandedBytes = 256ll << 20;  // decompressed bytes per conversion
  int64_t maxOutputBytes = 64ll << 20;     // text bytes per conversion
  int maxNestingDepth = 8;                 // mail in mail, document in mail
  std::vector<std::string> htmlIgnoreTags = {"script", "style", "noscript", "template"};
  std::string fallbackCharset = "windows-1252";

  bool Has(uint32_t flag) const { return (fieldFlags & flag) != 0; }
};

class KitSettingsStore {
 public:
  static KitSettings Snapshot();
  static void Get(dtsOptions* options);
  // False when the record is malformed (wrong size, an unterminated folder).
  static bool Set(const dtsOptions& options);
  // The bytes the texts of dtsOptions2 need; with a buffer of that size the
  // texts are copied there and the record points at them.
  static int32_t Get2(dtsOptions2* options, char* buffer, int32_t size);
  static bool Set2(const dtsOptions2& options);
};

}  // namespace dtskit

#endif  // DTSEARCH_KIT_SETTINGS_H

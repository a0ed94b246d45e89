// debug_log.h - the kit's optional debug log: one line per conversion.
#ifndef DTSEARCH_DEBUG_LOG_H
#define DTSEARCH_DEBUG_LOG_H

#include <cstdint>
#include <string>

namespace dtskit {

class DebugLog {
 public:
  // An empty path closes the log.
  static void Start(const char* path, uint32_t flags);
  static bool Enabled();
  static void Line(const std::string& text);
};

}  // namespace dtskit

#endif  // DTSEARCH_DEBUG_LOG_H

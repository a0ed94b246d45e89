// The framework's own debug log (Qn_DebugLog_*): off until a file is named
// and mode 2 set; lines up to the set level are appended.
#ifndef PLATFORM_AGENT_QNDEBUGLOG_H
#define PLATFORM_AGENT_QNDEBUGLOG_H

namespace qn {

class DebugLog {
 public:
  static void Open(const char* path);
  static void SetModeAndLevel(int mode, int level);
  static void Write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
};

}  // namespace qn

#endif  // PLATFORM_AGENT_QNDEBUGLOG_H

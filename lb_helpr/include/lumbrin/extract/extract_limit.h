// extract_limit.h - which bound stopped the calling thread's last text
// extraction. Both the nesting depth and the member count end an extraction
// with the same result word (0x81D11314); the host names the one reached.
#ifndef LUMBRIN_EXTRACT_EXTRACT_LIMIT_H
#define LUMBRIN_EXTRACT_EXTRACT_LIMIT_H

#include <cstdint>

class LbExtractLimit {
 public:
  enum Kind : uint32_t { kNone = 0, kDepth = 1, kMembers = 2 };
  // At the start of an extraction.
  static void Reset();
  // Where a bound is reached; the first one reached is kept.
  static void Note(Kind kind);
  static Kind Last();
};

#endif  // LUMBRIN_EXTRACT_EXTRACT_LIMIT_H

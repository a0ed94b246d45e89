// KvScanText - texts every scanner formats the same way: the scan time for
// the SCAN_TIME token, native paths handed to LMBCS items, and LMBCS texts of
// any length in UTF-8 and back.
#ifndef SCANNERS_INCLUDE_KVSCANTEXT_H
#define SCANNERS_INCLUDE_KVSCANTEXT_H

#include <time.h>

#include <string>

class KvScanText {
 public:
  // The local time as strftime "%c" in the environment's time locale (native
  // character set). The locale object is made once and used with strftime_l:
  // setlocale would change the locale of every scan thread of the task.
  static std::string LocalTime() { return LocalTime(time(nullptr)); }
  static std::string LocalTime(time_t when);
  // The same time translated to LMBCS.
  static std::string LocalTimeLmbcs() { return LocalTimeLmbcs(time(nullptr)); }
  static std::string LocalTimeLmbcs(time_t when);
  // Native text translated to LMBCS (at most what one translation call takes).
  static std::string NativeToLmbcs(const std::string& native);
  // LMBCS text of any length as UTF-8: converted piece by piece, never
  // splitting a character, each piece into room for its largest expansion,
  // so no part of the text is lost.
  static std::string LmbcsToUtf8(const char* text, size_t length);
  static std::string LmbcsToUtf8(const std::string& text) { return LmbcsToUtf8(text.data(), text.size()); }
  // UTF-8 text of any length as LMBCS, the same way.
  static std::string Utf8ToLmbcs(const std::string& text);
};

#endif  // SCANNERS_INCLUDE_KVSCANTEXT_H

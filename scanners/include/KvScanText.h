// KvScanText - texts every scanner formats the same way: the scan time for
// the SCAN_TIME token and native paths handed to LMBCS items.
#ifndef SCANNERS_INCLUDE_KVSCANTEXT_H
#define SCANNERS_INCLUDE_KVSCANTEXT_H

#include <string>

class KvScanText {
 public:
  // The local time as strftime "%c" in the environment's time locale (native
  // character set). The locale object is made once and used with strftime_l:
  // setlocale would change the locale of every scan thread of the task.
  static std::string LocalTime();
  // The same time translated to LMBCS.
  static std::string LocalTimeLmbcs();
  // Native text translated to LMBCS (at most what one translation call takes).
  static std::string NativeToLmbcs(const std::string& native);
};

#endif  // SCANNERS_INCLUDE_KVSCANTEXT_H

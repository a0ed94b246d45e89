// KvScanTimeRange.h - the time scope of a policy rule: the days of the week
// and the window of minutes in which the rule applies (or, negated, does not).
#ifndef REALSCAN_KVSCANTIMERANGE_H
#define REALSCAN_KVSCANTIMERANGE_H

#include <stdint.h>

#include "notes/global.h"

class KvRegKey;

class KvScanTimeRange {
 public:
  KvScanTimeRange();

  // Reads the rule's "TimeScope" subkey; 0, or the status of the missing
  // subkey (the scope then stays "always").
  uint16_t _loadTimeRangeSetting(KvRegKey* rule);
  // 1 when the rule applies now.
  int _isInRange() const;
  // The same test at a given time (GMT); for the scan threads' tests.
  int IsInRangeAt(const TIMEDATE& now) const;

  uint32_t m_always;  // 1: applies at any time
  uint32_t m_negate;  // 1: applies outside the window
  uint32_t m_local;   // 1: window in server local time, 0: GMT
  uint32_t m_startMinute;
  uint32_t m_endMinute;  // inclusive
  uint32_t m_days[8];    // [1] Sunday ... [7] Saturday; [0] unused
};

#endif  // REALSCAN_KVSCANTIMERANGE_H

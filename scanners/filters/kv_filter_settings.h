// kv_filter_settings.h - reading the values of one filter key the way the
// attachment and message-property filters do: a missing text counts as the
// empty text, a missing list as no list; the size comparison and multiplier
// letters; the delay window of a delay action.
#ifndef SCANNERS_FILTERS_KV_FILTER_SETTINGS_H
#define SCANNERS_FILTERS_KV_FILTER_SETTINGS_H

#include <stdint.h>

#include <string>

#include "notes/timedate.h"

class KvRegKey;
class KvTextList;

class KvFilterSettingReader {
 public:
  explicit KvFilterSettingReader(KvRegKey* key) : m_key(key) {}

  // The text value (at most 1023 bytes), "" when absent or unreadable.
  std::string Text(const char* name) const;
  // The text value (at most 1023 bytes), or fallback when it cannot be read.
  std::string TextOr(const char* name, const char* fallback) const;
  // The number value; false when absent or unreadable (*value unchanged).
  bool Number(const char* name, int32_t* value) const;
  // The text-list value borrowed from the key, or null.
  const KvTextList* List(const char* name) const;

  // "0" less than, "1" equal to, anything else greater than (2, 3, 4).
  static uint16_t Comparison(const std::string& letter);
  // "M" times 2^20, "K" times 2^10, else bytes; saturates at 2^32 - 1.
  static uint32_t Multiply(uint32_t threshold, const std::string& multiplier);

  // The first entry of a time-range value when it is a pair; false (and
  // nothing changed) otherwise.
  bool FirstPair(const char* name, TIMEDATE* start, TIMEDATE* end) const;

 private:
  KvRegKey* m_key;  // borrowed
};

#endif  // SCANNERS_FILTERS_KV_FILTER_SETTINGS_H

// kv_filter_settings.cpp - see kv_filter_settings.h.
#include "kv_filter_settings.h"

#include <string.h>

#include "KvDateTimes.h"
#include "KvRegKey.h"
#include "KvText.h"

// Reads typed values of one filter key and turns short texts into the codes and byte counts a
// filter compares with. The instance readers share one borrowed key pointer and test it for null
// before each lookup, so a reader built without a key treats every value as absent. Comparison and
// Multiply are static and need no key.
std::string KvFilterSettingReader::Text(const char* name) const {
  char buffer[1024] = {0};
  if (m_key == nullptr || m_key->GetValue(name, buffer, KV_REG_TEXT, sizeof(buffer), nullptr) != 0) return "";
  buffer[sizeof(buffer) - 1] = '\0';
  return buffer;
}

std::string KvFilterSettingReader::TextOr(const char* name, const char* fallback) const {
  char buffer[1024] = {0};
  if (m_key == nullptr || m_key->GetValue(name, buffer, KV_REG_TEXT, sizeof(buffer), nullptr) != 0) return fallback;
  buffer[sizeof(buffer) - 1] = '\0';
  return buffer;
}

bool KvFilterSettingReader::Number(const char* name, int32_t* value) const {
  int32_t number = 0;
  if (m_key == nullptr || m_key->GetValue(name, &number, KV_REG_NUMBER, sizeof(number), nullptr) != 0) return false;
  *value = number;
  return true;
}

const KvTextList* KvFilterSettingReader::List(const char* name) const {
  KvTextList* list = nullptr;
  if (m_key == nullptr || m_key->GetValue(name, &list, KV_REG_TEXTLIST, sizeof(list), nullptr) != 0) return nullptr;
  return list;
}

uint16_t KvFilterSettingReader::Comparison(const std::string& letter) {
  if (letter == "0") return 4;
  if (letter == "1") return 3;
  return 2;
}

uint32_t KvFilterSettingReader::Multiply(uint32_t threshold, const std::string& multiplier) {
  uint64_t bytes = threshold;
  // An empty multiplier is allowed: index 0 of an empty std::string yields the terminator, so the
  // number stays in bytes. 5 with "M" gives 5242880; 4096 with "M" reaches 2^32 and is capped at
  // 4294967295.
  if (multiplier[0] == 'M')
    bytes <<= 20;
  else if (multiplier[0] == 'K')
    bytes <<= 10;
  // A threshold past 4 GiB cannot be met by a 32-bit size: keep the largest.
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

bool KvFilterSettingReader::FirstPair(const char* name, TIMEDATE* start, TIMEDATE* end) const {
  KvDateTimeRange* range = nullptr;
  if (m_key == nullptr || m_key->GetValue(name, &range, KV_REG_TIMERANGE, sizeof(range), nullptr) != 0 ||
      range == nullptr || range->GetCount() == 0 || !(*range)[0].IsPairValue())
    return false;
  // Reached only once the range is known to have a first entry that is a pair, so a failed read
  // writes neither output.
  TIMEDATE_PAIR pair = (*range)[0].GetPairValue();
  *start = pair.Lower;
  *end = pair.Upper;
  return true;
}

// kv_lumbrin_values.h - reading the values of the content-filter, DLP and
// outbreak keys: unlike the other filters' reader, a missing value is told
// apart from an empty one, because the settings give missing values their
// own meaning (a default, or a rule that is skipped).
#ifndef SCANNERS_CONTENT_KV_LUMBRIN_VALUES_H
#define SCANNERS_CONTENT_KV_LUMBRIN_VALUES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "KvRegKey.h"
#include "KvText.h"

class KvLumbrinValues {
 public:
  explicit KvLumbrinValues(KvRegKey* key) : m_key(key) {}

  // The text (at most size - 1 bytes); false when absent or too long.
  bool Text(const char* name, std::string* out, size_t size = 1024) const {
    if (m_key == nullptr) return false;
    std::vector<char> buffer(size, '\0');
    uint32_t length = 0;
    if (m_key->GetValue(name, buffer.data(), KV_REG_TEXT, static_cast<uint32_t>(size), &length) != 0) return false;
    out->assign(buffer.data());
    return true;
  }
  // The text, or the fallback when absent.
  std::string TextOr(const char* name, const std::string& fallback, size_t size = 1024) const {
    std::string value;
    return Text(name, &value, size) ? value : fallback;
  }
  // The list (borrowed from the key), or null when absent.
  const KvTextList* List(const char* name) const {
    if (m_key == nullptr) return nullptr;
    KvTextList* list = nullptr;
    if (m_key->GetValue(name, &list, KV_REG_TEXTLIST, sizeof(list), nullptr) != 0) return nullptr;
    return list;
  }
  // The number; false when absent or unreadable.
  bool Number(const char* name, int32_t* out) const {
    if (m_key == nullptr) return false;
    int32_t value = 0;
    if (m_key->GetValue(name, &value, KV_REG_NUMBER, sizeof(value), nullptr) != 0) return false;
    *out = value;
    return true;
  }
  int32_t NumberOr(const char* name, int32_t fallback) const {
    int32_t value = fallback;
    return Number(name, &value) ? value : fallback;
  }
  // 'Y', 'y' or '1' as the first character.
  static bool IsYes(const std::string& text) {
    return !text.empty() && (text[0] == 'Y' || text[0] == 'y' || text[0] == '1');
  }
  // 'Y' or '1' as the first character (the switches that ignore 'y').
  static bool IsY1(const std::string& text) { return !text.empty() && (text[0] == 'Y' || text[0] == '1'); }

 private:
  KvRegKey* m_key;  // borrowed
};

#endif  // SCANNERS_CONTENT_KV_LUMBRIN_VALUES_H

// KvRegRead - small readers of configuration values.
#include "KvRegRead.h"

#include <stdint.h>

#include "KvRegKey.h"
#include "KvText.h"

// Typed reads of configuration values that turn the status codes of KvRegKey into a plain false or
// null. A null key reads as a missing value, so the result of Subkey can go straight into another
// reader. The output is written only on success.
bool KvRegRead::Text(const KvRegKey* key, const char* name, std::string* out) {
  if (key == nullptr) return false;
  uint32_t length = 0;
  char probe[1] = {0};
  // Asks with no room, just to learn the length; a status other than these two errors is let
  // through, and the second read decides.
  uint16_t status = key->GetValue(name, probe, KV_REG_TEXT, 0, &length);
  if (status == KV_REG_ERR_NO_VALUE || status == KV_REG_ERR_TYPE) return false;
  if (length == 0) length = 1;
  // The spare zeroed byte leaves room for the terminator that assign relies on.
  std::vector<char> buffer(length + 1, '\0');
  if (key->GetValue(name, buffer.data(), KV_REG_TEXT, static_cast<uint32_t>(buffer.size()), nullptr) != 0) {
    return false;
  }
  out->assign(buffer.data());
  return true;
}

bool KvRegRead::Switch(const KvRegKey* key, const char* name) {
  std::string text;
  if (!Text(key, name, &text) || text.empty()) return false;
  // Only the first character counts, so "Yes" and "10" are on as well.
  return text[0] == 'Y' || text[0] == '1';
}

bool KvRegRead::TextList(const KvRegKey* key, const char* name, std::vector<std::string>* out) {
  if (key == nullptr) return false;
  KvTextList* list = nullptr;
  if (key->GetValue(name, &list, KV_REG_TEXTLIST, sizeof(list), nullptr) != 0 || list == nullptr) return false;
  *out = list->GetEntries();
  return true;
}

bool KvRegRead::Number(const KvRegKey* key, const char* name, int* out) {
  if (key == nullptr) return false;
  int32_t number = 0;
  if (key->GetValue(name, &number, KV_REG_NUMBER, sizeof(number), nullptr) != 0) return false;
  *out = number;
  return true;
}

KvRegKey* KvRegRead::Subkey(const KvRegKey* key, const char* path) {
  if (key == nullptr) return nullptr;
  KvRegKey* found = nullptr;
  if (key->GetSubkey(path, &found) != 0) return nullptr;
  return found;
}

// kv_rule_values.cpp - typed reads of a rule's settings.
#include "KvRuleValues.h"

#include <string.h>

#include <vector>

#include "KvRegKey.h"
#include "KvText.h"

// Reads typed settings from a key and returns KV_REG_ERR_NO_SUBKEY for a null key, so a caller can
// pass on the result of a failed lookup. On failure ReadSwitch, ReadText and ReadList leave an
// empty output, whereas ReadNumber leaves the caller's value as it was. ReadActionSwitch and IsOn
// turn the status into an answer.
uint16_t KvRuleValues::ReadSwitch(const KvRegKey* key, const char* name, char* out) {
  char buffer[2] = {0, 0};
  *out = '\0';
  if (key == nullptr) return KV_REG_ERR_NO_SUBKEY;
  uint16_t status = key->GetValue(name, buffer, KV_REG_TEXT, sizeof(buffer), nullptr);
  if (status == 0) *out = buffer[0];
  return status;
}

KvRuleValues::Switch KvRuleValues::ReadActionSwitch(const KvRegKey* key, const char* name) {
  if (key == nullptr) return Switch::kUnreadable;
  char text[16] = {0};
  uint32_t length = 0;
  uint16_t status = key->GetValue(name, text, KV_REG_TEXT, sizeof(text), &length);
  if (status == KV_REG_ERR_NO_VALUE) return Switch::kOff;
  // The same setting may be stored as a number, so a type error leads to a second read, in which 1
  // alone means on.
  if (status == KV_REG_ERR_TYPE) {
    int32_t number = 0;
    status = key->GetValue(name, &number, KV_REG_NUMBER, sizeof(number), &length);
    if (status != 0) return Switch::kUnreadable;
    return number == 1 ? Switch::kOn : Switch::kOff;
  }
  if (status != 0) return Switch::kUnreadable;
  // The whole text has to be "1". A "Y", which IsOn accepts, is off here.
  return strcmp(text, "1") == 0 ? Switch::kOn : Switch::kOff;
}

bool KvRuleValues::IsOn(const KvRegKey* key, const char* name) {
  char value = '\0';
  if (ReadSwitch(key, name, &value) != 0) return false;
  return value == 'Y' || value == '1';
}

uint16_t KvRuleValues::ReadText(const KvRegKey* key, const char* name, std::string* out, uint32_t size) {
  out->clear();
  if (key == nullptr) return KV_REG_ERR_NO_SUBKEY;
  std::vector<char> buffer(size, '\0');
  uint16_t status = key->GetValue(name, buffer.data(), KV_REG_TEXT, size, nullptr);
  // Stops at the first zero byte, so the padding of the buffer does not get into the string.
  if (status == 0) out->assign(buffer.data());
  return status;
}

uint16_t KvRuleValues::ReadNumber(const KvRegKey* key, const char* name, int32_t* out) {
  if (key == nullptr) return KV_REG_ERR_NO_SUBKEY;
  int32_t number = 0;
  uint16_t status = key->GetValue(name, &number, KV_REG_NUMBER, sizeof(number), nullptr);
  if (status == 0) *out = number;
  return status;
}

uint16_t KvRuleValues::ReadList(const KvRegKey* key, const char* name, KvTextList** out) {
  *out = nullptr;
  if (key == nullptr) return KV_REG_ERR_NO_SUBKEY;
  return key->GetValue(name, out, KV_REG_TEXTLIST, sizeof(*out), nullptr);
}

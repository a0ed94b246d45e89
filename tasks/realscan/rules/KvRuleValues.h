// KvRuleValues.h - reading a rule's settings from the configuration tree:
// one-character switches, texts, numbers and text lists.
#ifndef REALSCAN_RULES_KVRULEVALUES_H
#define REALSCAN_RULES_KVRULEVALUES_H

#include <stdint.h>

#include <string>

class KvRegKey;
class KvTextList;

class KvRuleValues {
 public:
  enum class Switch { kOff, kOn, kUnreadable };
  // A rule's action switch: "1" (or the number 1) is on, absent is off.
  static Switch ReadActionSwitch(const KvRegKey* key, const char* name);
  // A switch is read into 2 bytes (one character and its zero): a longer
  // text cannot be read and counts as missing. 0 and the character, or the
  // lookup's status.
  static uint16_t ReadSwitch(const KvRegKey* key, const char* name, char* out);
  // 1 when the switch reads "Y" or "1".
  static bool IsOn(const KvRegKey* key, const char* name);
  // A text of at most size - 1 bytes; 0 or the status (out empty then).
  static uint16_t ReadText(const KvRegKey* key, const char* name, std::string* out, uint32_t size);
  static uint16_t ReadNumber(const KvRegKey* key, const char* name, int32_t* out);
  // The list stays owned by the tree.
  static uint16_t ReadList(const KvRegKey* key, const char* name, KvTextList** out);
};

#endif  // REALSCAN_RULES_KVRULEVALUES_H

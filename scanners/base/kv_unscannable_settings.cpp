// kv_unscannable_settings.cpp - reading a rule's unscannable-file settings.
#include "KvUnscannableSettings.h"

#include <stdlib.h>

#include <string>

#include "KvRegKey.h"
#include "KvScanner.h"

namespace {

std::string TextOf(KvRegKey* key, const char* name) {
  char text[1024] = {0};
  uint32_t length = 0;
  if (key == nullptr || key->GetValue(name, text, KV_REG_TEXT, sizeof(text), &length) != 0) return "";
  return text;
}

// The leading decimal number of a text (as the virus filter reads its
// thresholds); `fallback` when it starts with none.
long DecimalOr(const std::string& text, long fallback) {
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  return end == text.c_str() ? fallback : value;
}

}  // namespace

void KvUnscannableSettings::Load(KvRegKey* ruleKey) {
  m_virusFilterOn = false;
  m_extractSizeLimit = kDefaultExtractSizeLimit;
  for (int reason = 0; reason < kReasonCount; ++reason) {
    m_enabled[reason] = false;
    m_action[reason] = KvScanner::kActionPass;
  }
  KvRegKey* virus = nullptr;
  if (ruleKey != nullptr && ruleKey->GetSubkey("VirusScan", &virus) == 0 && virus != nullptr) {
    std::string enabled = TextOf(virus, "Enabled");
    m_virusFilterOn = !enabled.empty() && (enabled[0] == '1' || enabled[0] == 'Y');
  }
  KvRegKey* unscan = nullptr;
  if (ruleKey == nullptr || ruleKey->GetSubkey("UnscanFile", &unscan) != 0 || unscan == nullptr) return;
  // Password, compression layers, extracted size, any other reason: the
  // switches and actions the virus filter reads for unscannable files.
  const char* const kSwitch[kReasonCount] = {"PasswordEnabled", "MaxCompressLevelEnabled", "MaxFileSizeEnabled",
                                             "OtherReasonEnabled"};
  const char* const kAction[kReasonCount] = {"PasswordAction", "MaxCompressLevelAction", "MaxFileSizeAction",
                                             "OtherReasonAction"};
  const char kDefault[kReasonCount] = {'P', 'D', 'D', 'P'};
  for (int reason = 0; reason < kReasonCount; ++reason) {
    m_enabled[reason] = TextOf(unscan, kSwitch[reason]) == "Y";
    std::string letter = TextOf(unscan, kAction[reason]);
    char first = letter.empty() ? kDefault[reason] : letter[0];
    m_action[reason] = first == 'D'   ? KvScanner::kActionDelete
                       : first == 'Q' ? KvScanner::kActionQuarantine
                       : first == 'B' ? KvScanner::kActionBlock
                                      : KvScanner::kActionPass;
  }
  // The same bound as the virus filter's (kilobytes bounded so that the
  // byte count fits the engine's 32-bit limit).
  std::string kilobytes = TextOf(unscan, "MaxFileSizeThreshold");
  if (m_enabled[kTooLarge] && !kilobytes.empty()) {
    long value = DecimalOr(kilobytes, 30720);
    if (value < 1) value = 1;
    if (value > 4194303) value = 4194303;
    m_extractSizeLimit = static_cast<uint32_t>(value) * 1024u;
  }
}

// KvUnscannableSettings.h - a rule's unscannable-file settings (its
// "UnscanFile" key): per reason a file cannot be checked - a password, too
// many compression layers, too large once unpacked, any other reason - a
// switch and an action (delete, quarantine, block or pass), and whether the
// rule's virus filter is on (that filter then owns the archives it cannot
// unpack). Read by the scanners that open files themselves: the attachment
// filter, the content and DLP filters.
#ifndef SCANNERS_KVUNSCANNABLESETTINGS_H
#define SCANNERS_KVUNSCANNABLESETTINGS_H

#include <stdint.h>

class KvRegKey;

class KvUnscannableSettings {
 public:
  enum Reason { kPassword = 0, kTooManyLayers = 1, kTooLarge = 2, kOther = 3, kReasonCount = 4 };

  // Every switch off (actions pass) when the rule or its key is missing.
  void Load(KvRegKey* ruleKey);

  bool IsEnabled(Reason reason) const { return m_enabled[reason]; }
  // The action code (KvScanner::kActionDelete, kActionQuarantine,
  // kActionBlock or kActionPass) of a reason, whether or not it is on.
  uint16_t GetAction(Reason reason) const { return m_action[reason]; }
  // The action to take: the reason's action when it is on, else pass.
  uint16_t ActionFor(Reason reason) const { return m_enabled[reason] ? m_action[reason] : 0; }
  bool IsVirusFilterOn() const { return m_virusFilterOn; }
  // The rule's bound on unpacking, read as the virus filter reads it: the
  // bytes one member may unpack to ("MaxFileSizeThreshold" kilobytes while
  // its switch is on, else 30 MB). An engine that unpacks for a filter of
  // the rule is given it.
  uint32_t GetExtractSizeLimit() const { return m_extractSizeLimit; }
  // The catalogue number naming the reason (70016 to 70019).
  static int CauseOf(Reason reason) { return 70016 + reason; }
  // The catalogue text of an archive with more members than the member
  // limit: it takes the action of too many layers, but says what it is.
  static constexpr int kCauseTooManyMembers = 70043;

 private:
  bool m_virusFilterOn = false;
  bool m_enabled[kReasonCount] = {false, false, false, false};
  uint16_t m_action[kReasonCount] = {0, 0, 0, 0};
  uint32_t m_extractSizeLimit = kDefaultExtractSizeLimit;

 public:
  static constexpr uint32_t kDefaultExtractSizeLimit = 30u << 20;
};

#endif  // SCANNERS_KVUNSCANNABLESETTINGS_H

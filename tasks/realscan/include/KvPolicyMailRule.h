// KvPolicyMailRule.h - a rule of the real-time mail scan: graymail switch,
// disclaimer and whether later rules still apply after it.
#ifndef REALSCAN_KVPOLICYMAILRULE_H
#define REALSCAN_KVPOLICYMAILRULE_H

#include "KvDisclaimer.h"
#include "KvPolicyRule.h"
#include "KvRuleCacheKey.h"

class KvPolicyMailRule : public KvPolicyRule {
 public:
  KvPolicyMailRule();
  ~KvPolicyMailRule() override;

  int LoadPolicyRule(KvRegKey* rule) override;
  // The time scope's answer; the path is ignored.
  int IsNeedScan(const char* path) override;

  KvDisclaimer* GetDisclaimerSetting() { return &m_disclaimer; }
  uint32_t GetGrayMail() const { return m_grayMail; }
  // 1 when later rules still apply after this one.
  uint32_t GetGoOn() const { return m_goOn; }
  // Read at load, as the rule's key stays the same until the next load:
  // whether a basic action (block always, low priority, hold) is switched
  // on or cannot be read, so the flow must read them at each mail; and
  // whether the rule applies to every sender and recipient without
  // exceptions.
  bool HasBasicActions() const { return m_hasBasicActions; }
  bool CoversEveryMail() const { return m_coversEveryMail; }
  // What the rule-matching cache finds this rule by, read at load.
  KvRuleCacheKey* GetCacheKey() { return &m_cacheKey; }

 private:
  uint32_t m_grayMail;
  bool m_hasBasicActions;
  bool m_coversEveryMail;
  KvRuleCacheKey m_cacheKey;
  KvDisclaimer m_disclaimer;
  uint32_t m_goOn;
};

#endif  // REALSCAN_KVPOLICYMAILRULE_H

// KvPolicyMailRule.h - a rule of the real-time mail scan: graymail switch,
// disclaimer and whether later rules still apply after it.
#ifndef REALSCAN_KVPOLICYMAILRULE_H
#define REALSCAN_KVPOLICYMAILRULE_H

#include "KvDisclaimer.h"
#include "KvPolicyRule.h"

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

 private:
  uint32_t m_grayMail;
  KvDisclaimer m_disclaimer;
  uint32_t m_goOn;
};

#endif  // REALSCAN_KVPOLICYMAILRULE_H

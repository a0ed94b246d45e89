// kv_mail_rule_digest.cpp - a mail rule's digest taken from its loaded
// objects, and the decisions read from it. Each decision is the one its
// objects make (KvMailPolicyFlow's walks without a digest, the message
// scanner's _anyCheckHits), in the same order of reads of the mail.
#include "KvMailRuleDigest.h"

#include "KvMailMessage.h"
#include "KvPolicyFilters.h"
#include "KvPolicyMailRule.h"
#include "KvScanner.h"

KvMailRuleDigest::KvMailRuleDigest(KvPolicyMailRule* rule) : m_rule(rule) {
  if (rule == nullptr) return;
  m_ruleKey = rule->GetRuleKey();
  const KvRuleCacheKey* key = rule->GetCacheKey();
  m_flags |= rule->IsActive() ? kActive : 0;
  m_flags |= rule->GetTimeRange().m_always != 0 ? kAlwaysInTime : 0;
  m_flags |= rule->CoversEveryMail() ? kCoversEveryMail : 0;
  m_flags |= key->IsRead() && key->CoversEveryone() ? kKeyCoversEveryone : 0;
  m_flags |= rule->HasBasicActions() ? kBasicActions : 0;
  m_flags |= rule->GetGoOn() != 0 ? kGoOn : 0;
  m_flags |= rule->GetDisclaimerSetting()->IsEnabled() != 0 ? kDisclaimer : 0;

  const auto& enabled = rule->GetFilterList().GetEnabledFilters();
  int messageFilters = 0;
  for (const KvPolicyFilterList::EnabledFilter& filter : enabled) {
    if (filter.type != KV_FILTER_MESSAGE) continue;
    if (++messageFilters == 1) m_messageFilter = static_cast<KvPolicyCommFilter*>(filter.filter);
  }
  if (messageFilters <= 1) m_flags |= kOneMessageFilter;
  if (m_messageFilter == nullptr) return;
  m_messageFilterKey = m_messageFilter->GetFilterKey();
  const KvCommonMsgScanner::CommonMsgScanSettings& s = m_messageFilter->Scanner().Settings();
  // A filter whose settings did not load passes every mail: no check.
  const bool judged = !s.loaded || ((!s.sizeCheck || s.sizeAction != KvScanner::kActionDelay) && !s.charsetCheck);
  if (enabled.size() == 1 && judged) m_flags |= kJudged;
  if (!s.loaded) return;
  m_flags |= s.sizeCheck ? kSizeCheck : 0;
  m_flags |= s.sizeAction == KvScanner::kActionBlock || s.sizeAction == KvScanner::kActionQuarantine ||
                     s.sizeAction == KvScanner::kActionRedirect
                 ? kSizeTakesAway
                 : 0;
  m_flags |= s.encryptedInternal ? kEncryptedInternal : 0;
  m_flags |= s.encryptedInbound ? kEncryptedInbound : 0;
  m_flags |= s.encryptedOutbound ? kEncryptedOutbound : 0;
  m_flags |= s.stampOn ? kStamp : 0;
  m_flags |= s.partialCheck ? kPartial : 0;
  m_sizeThreshold = s.sizeThreshold;
  m_sizeCompare = s.sizeCompare;
}

bool KvMailRuleDigest::SizeHits(DWORD size) const {
  return m_sizeCompare == 3   ? size == m_sizeThreshold
         : m_sizeCompare == 4 ? size < m_sizeThreshold
                              : size > m_sizeThreshold;
}

KvMailRuleDigest::Checks KvMailRuleDigest::MessageChecks(KvMailMessage* mail) const {
  if (!Has(kJudged)) return Checks::kAsk;
  if (Has(kSizeCheck) && SizeHits(mail->GetPropertySize())) return Checks::kHit;
  if (Has(kEncryptedInternal | kEncryptedInbound | kEncryptedOutbound | kStamp) && mail->IsPropertyEncrypted()) {
    int bound = mail->GetBound();
    if (Has(kStamp) || (Has(kEncryptedInternal) && bound == 1) ||
        (Has(kEncryptedInbound) && bound >= 4 && bound <= 6) || (Has(kEncryptedOutbound) && (bound == 2 || bound == 3)))
      return Checks::kHit;
  }
  if (!Has(kPartial) || !mail->IsPropertyMime()) return Checks::kMiss;
  // Whether a MIME mail is partial is read by the filter, once per mail.
  const bool* partial = mail->GetProperties().FindPartial();
  if (partial == nullptr) return Checks::kAsk;
  return *partial ? Checks::kHit : Checks::kMiss;
}

KvPolicyCommFilter* KvMailRuleDigest::SizeFilterTaking(DWORD size) const {
  if (!Has(kSizeCheck) || !Has(kSizeTakesAway)) return nullptr;
  return SizeHits(size) ? m_messageFilter : nullptr;
}

// KvMailRuleDigest.h - what a mail's walks over the rules read of one mail
// rule, copied into a few words when the rules are loaded.
//
// Every mail walks all rules twice (the size rule decided first, then the
// rules themselves), and a rule that applies to every mail but finds
// nothing used to be decided from its rule object, its filter vector, its
// filter and its scanner's settings: some ten cache lines per rule, far
// apart, for each mail on each scan thread. The rule list keeps one digest
// per rule in one array, in rule order, built with the rules and dropped
// with them, and read-only in between. A walk reads the digest and goes to
// the objects only for what the mail decides (the time for a rule with a
// time scope, the recipients, a check that hits or that the digest cannot
// judge); what it decides from the digest is what the objects answer.
#ifndef REALSCAN_KVMAILRULEDIGEST_H
#define REALSCAN_KVMAILRULEDIGEST_H

#include <stdint.h>

#include "notes/global.h"

class KvMailMessage;
class KvPolicyCommFilter;
class KvPolicyMailRule;
class KvRegKey;

class KvMailRuleDigest {
 public:
  // What the rule's message checks answer for a mail.
  enum class Checks { kMiss, kHit, kAsk };  // kAsk: only the filter can tell

  KvMailRuleDigest() = default;
  // The digest of a loaded rule (null: an empty digest, never used).
  explicit KvMailRuleDigest(KvPolicyMailRule* rule);

  KvPolicyMailRule* Rule() const { return m_rule; }
  KvRegKey* RuleKey() const { return m_ruleKey; }
  bool IsActive() const { return Has(kActive); }
  // True when the rule applies at any time; else the rule's time scope
  // must be asked at each mail.
  bool AlwaysInTime() const { return Has(kAlwaysInTime); }
  bool CoversEveryMail() const { return Has(kCoversEveryMail); }
  // Its cache key was read and says every sender and recipient.
  bool KeyCoversEveryone() const { return Has(kKeyCoversEveryone); }
  bool HasBasicActions() const { return Has(kBasicActions); }
  bool GoesOn() const { return Has(kGoOn); }
  bool HasDisclaimer() const { return Has(kDisclaimer); }

  // True when the rule's only filter switched on is its message filter and
  // the digest judges its checks (no size delay, no charset list).
  bool JudgesItsFilters() const { return Has(kJudged); }
  KvPolicyCommFilter* MessageFilter() const { return m_messageFilter; }
  KvRegKey* MessageFilterKey() const { return m_messageFilterKey; }
  // What the message filter's checks answer for this mail, when the digest
  // judges them: kMiss means the filter passes the mail without a step.
  Checks MessageChecks(KvMailMessage* mail) const;
  // True when at most one message filter is switched on (else only the
  // rule's filters can tell which of them takes a mail away).
  bool HasOneMessageFilter() const { return Has(kOneMessageFilter); }
  // The message filter whose size check takes a mail of `size` away
  // (blocks, quarantines or redirects it), or null.
  KvPolicyCommFilter* SizeFilterTaking(DWORD size) const;

 private:
  enum : uint32_t {
    kActive = 1u << 0,
    kAlwaysInTime = 1u << 1,
    kCoversEveryMail = 1u << 2,
    kKeyCoversEveryone = 1u << 3,
    kBasicActions = 1u << 4,
    kGoOn = 1u << 5,
    kDisclaimer = 1u << 6,
    kJudged = 1u << 7,
    kSizeCheck = 1u << 8,  // of the message filter, its settings loaded
    kSizeTakesAway = 1u << 9,
    kEncryptedInternal = 1u << 10,
    kEncryptedInbound = 1u << 11,
    kEncryptedOutbound = 1u << 12,
    kStamp = 1u << 13,
    kPartial = 1u << 14,
    kOneMessageFilter = 1u << 15,  // at most one message filter switched on
  };
  bool Has(uint32_t flag) const { return (m_flags & flag) != 0; }
  bool SizeHits(DWORD size) const;

  KvPolicyMailRule* m_rule = nullptr;             // not owned
  KvRegKey* m_ruleKey = nullptr;                  // not owned
  KvPolicyCommFilter* m_messageFilter = nullptr;  // the first switched on, not owned
  KvRegKey* m_messageFilterKey = nullptr;         // not owned
  uint32_t m_flags = 0;
  uint32_t m_sizeThreshold = 0;
  uint16_t m_sizeCompare = 2;  // as the scanner's settings
};

#endif  // REALSCAN_KVMAILRULEDIGEST_H

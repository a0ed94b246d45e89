// kv_mail_rule_parties.cpp - the rule parties of one mail and the directions
// they were found to give, compared whole so that other parties ask afresh.
#include "KvMailRuleParties.h"

#include <utility>

const KvMailRuleParties::Parties& KvMailRuleParties::Keep(Parties parties) {
  m_parties = std::move(parties);
  m_known = true;
  return m_parties;
}

bool KvMailRuleParties::FindBound(const std::string& sender, const std::string& recipients, int* bound) const {
  for (int i = 0; i < m_boundCount; ++i) {
    if (m_bounds[i].sender == sender && m_bounds[i].recipients == recipients) {
      *bound = m_bounds[i].bound;
      return true;
    }
  }
  return false;
}

void KvMailRuleParties::KeepBound(const std::string& sender, const std::string& recipients, int bound) {
  Bound& slot = m_bounds[m_nextBound];
  slot.sender = sender;
  slot.recipients = recipients;
  slot.bound = bound;
  m_nextBound = (m_nextBound + 1) % 2;
  if (m_boundCount < 2) ++m_boundCount;
}

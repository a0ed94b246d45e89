// The classification record of one message (see classify_info.h).
#include "lumbrin/dispatch/classify_info.h"

CEventDetail::CEventDetail(tagLbEOutcome outcomeValue, int filter, const cString& eventName, const cString& eventText,
                           int eventOffset, int eventLength, const char* content)
    : outcome(outcomeValue),
      filterIndex(filter),
      name(eventName),
      text(eventText),
      offset(eventOffset),
      length(eventLength),
      matched(content) {}

CClassifyInfo::CClassifyInfo() {}

void CClassifyInfo::SetMsgTmlValue(tagTmlType kind, const cString& value) {
  if (kind >= 0 && kind < LB_TML_KIND_COUNT) m_tmlValues[kind] = value;
}

const cString& CClassifyInfo::GetMsgTmlValue(tagTmlType kind) const {
  static const cString empty;
  return kind >= 0 && kind < LB_TML_KIND_COUNT ? m_tmlValues[kind] : empty;
}

void CClassifyInfo::SetResultOutcome(int filterIndex, int outcome) {
  m_outcomes[filterIndex] = outcome;
  for (CEventDetail& e : m_events)
    if (e.filterIndex == filterIndex) e.outcome = outcome;
  auto it = m_notifications.find(filterIndex);
  if (it != m_notifications.end()) it->second.outcome = outcome;
}

int CClassifyInfo::GetResultOutcome(int filterIndex) const {
  auto it = m_outcomes.find(filterIndex);
  return it == m_outcomes.end() ? 0 : it->second;
}

void CClassifyInfo::PostProcess(int filterIndex, const char* filterTypeName) {
  LbFilterNotification& n = m_notifications[filterIndex];
  n.filterTypeName = filterTypeName ? filterTypeName : "";
  // The template may name the filter kind.
  const char* const tag = "%filtertype%";
  int at;
  while ((at = n.text.find(tag, 0)) >= 0) n.text.replace(at, 12, n.filterTypeName);
}

void CClassifyInfo::DumpFormatedReasonString(cString& out) const {
  out = "";
  for (const cString& r : m_reasonQueue) out += r;
}

// kv_flow_rule_mark.cpp - the scanning mark left on the open note from one
// rule to the next (see FlowRuleMark).
#include "KvMailProperties.h"
#include "flow_internal.h"

STATUS FlowRuleMark::Set() {
  // Left as the previous rule's setting made it: the item is in place, the
  // stored note carries it, and nothing read the note since.
  if (m_left && m_mail->IsCrashMarkStored() && m_mail->GetProperties().GetMark() == KvMailProperties::Mark::kSet) {
    m_left = false;
    return NOERROR;
  }
  Settle();
  return m_mail->SetScanMark(!m_mail->IsCrashMarkStored());
}

bool FlowRuleMark::Leave() {
  if (m_mail->GetProperties().GetMark() != KvMailProperties::Mark::kSet) return false;
  m_left = true;
  return true;
}

void FlowRuleMark::Settle() {
  if (!m_left) return;
  m_left = false;
  m_mail->RemoveScanMark();
}

DWORD FlowRuleMark::SizeWithoutMark() {
  DWORD size = 0;
  if (m_left && m_mail->GetProperties().FindSizeWithoutMark(&size)) return size;
  Settle();
  return m_mail->GetPropertySize();
}

// CustomizedRuleActions.cpp - the actions of a customized rule, carried out
// by the customized-rule scanner that runs the rule.
#include "CCustomizedRule.h"
#include "KvCustomizedScanner.h"

bool CCustomizedRule::CBlockAction::DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail) {
  return scanner != nullptr && mail != nullptr && scanner->DoBlockAction(mail);
}

bool CCustomizedRule::CQuarantineAction::DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail) {
  return scanner != nullptr && mail != nullptr && scanner->DoQuarantineAction(mail);
}

bool CCustomizedRule::CForwardAction::DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail) {
  return scanner != nullptr && mail != nullptr && scanner->DoForwardAction(mail);
}

bool CCustomizedRule::CNotificationAction::DoAction(KvCustomizedScanner* scanner, KvMailMessage* mail) {
  return scanner != nullptr && scanner->DoNotificationAction(m_templateIndex, mail);
}

// CustomizedRuleActions.cpp - the actions of a customized rule. They are
// carried out by the customized-rule scanner, which is not built yet: until
// then every action reports that it did not happen.
#include "CCustomizedRule.h"

bool CCustomizedRule::CBlockAction::DoAction(KvCustomizedScanner*, KvMailMessage*) { return false; }
bool CCustomizedRule::CQuarantineAction::DoAction(KvCustomizedScanner*, KvMailMessage*) { return false; }
bool CCustomizedRule::CForwardAction::DoAction(KvCustomizedScanner*, KvMailMessage*) { return false; }
bool CCustomizedRule::CNotificationAction::DoAction(KvCustomizedScanner*, KvMailMessage*) { return false; }

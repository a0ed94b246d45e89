// kv_prerule_scanners.cpp - the outbreak scanner the mail flow runs before
// the rules, as far as the task needs it before its scan exists: settings
// are taken and every mail passes.
#include "KvQBXScanner.h"

namespace {
int Pass(uint16_t* outcome) {
  if (outcome) *outcome = 0;
  return 0;
}
}  // namespace

int KvQBXScanner::LoadSettings(KvRegKey*, KvRegKey*, KvRegKey*) { return 0; }
int KvQBXScanner::PostsiftItem(KvMailMessage*, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*, KvActionHandle*) {
  return Pass(outcome);
}

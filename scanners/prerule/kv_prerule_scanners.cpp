// kv_prerule_scanners.cpp - the outbreak, anti-spam and URL scanners the
// mail flow runs before the rules, as far as the task needs them before
// their engines exist: settings are taken and every mail passes. The URL
// scan's start answers that no engine is available, so that a task that
// switches URL rating on can say so.
#include "CCloudwellSetting.h"
#include "KvQBXScanner.h"
#include "KvSpamScanner.h"
#include "KvUrlScanner.h"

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

int KvSpamScanner::LoadSettings(KvRegKey*, KvRegKey*, KvRegKey*) { return 0; }
int KvSpamScanner::PostsiftItem(KvMailMessage*, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*, KvActionHandle*) {
  return Pass(outcome);
}

int KvUrlScanner::LoadSettings(KvRegKey*, KvRegKey*, KvRegKey*) { return 0; }
int KvUrlScanner::PostsiftItem(KvMailMessage*, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*, KvActionHandle*) {
  return Pass(outcome);
}
int KvUrlScanner::ScanDBItem(KvMailMessage*, KvRegKey*, KvRegKey*, uint16_t* outcome, uint32_t*, KvActionHandle*) {
  return Pass(outcome);
}
// No URL engine in this build: nothing starts, nothing to stop.
int KvUrlScanner::StaticInit(bool) { return kNotAvailable; }
void KvUrlScanner::StaticCleanup() {}
bool KvUrlScanner::IsAvailable() { return false; }

CCloudwellSetting* CCloudwellSetting::GetInstance() { return nullptr; }
int CCloudwellSetting::ReloadConfig(KvRegKey*, KvRegKey*, KvRegKey*) { return 0; }

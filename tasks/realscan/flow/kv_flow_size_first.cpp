// kv_flow_size_first.cpp - a message-size rule decided from the stored size
// before the bodies are read.
//
// The rules run in order and the virus scan of the first rule reads every
// body, so a mail far over a size rule of a later rule would be read (and
// unpacked, and scanned) in full only to be quarantined for its size. The
// stored size is known without reading anything: when a rule that applies
// to every mail takes a mail of this size away, its message filter runs
// first, and a mail it took away is not read at all.
#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvMailMessage.h"
#include "KvMailPolicyFlow.h"
#include "KvMailRuleDigest.h"
#include "../rules/KvPolicyFilters.h"
#include "KvPolicyMailRule.h"
#include "KvPolicyRuleList.h"
#include "KvRegKey.h"
#include "KvScanThreadContext.h"
#include "KvScanner.h"
#include "KvScanThreadStatistics.h"
#include "KvStatistics.h"
#include "KvText.h"
#include "StringPool.h"

namespace {

// The message filter of a rule whose size check takes a mail of `size` away.
KvPolicyCommFilter* SizeFilterTaking(KvPolicyMailRule* rule, DWORD size) {
  for (const KvPolicyFilterList::EnabledFilter& enabled : rule->GetFilterList().GetEnabledFilters()) {
    if (enabled.type != KV_FILTER_MESSAGE) continue;
    KvPolicyFilter* filter = enabled.filter;
    const KvCommonMsgScanner::CommonMsgScanSettings& settings =
        static_cast<KvPolicyCommFilter*>(filter)->Scanner().Settings();
    if (!settings.loaded || !settings.sizeCheck) continue;
    bool hit = settings.sizeCompare == 3   ? size == settings.sizeThreshold
               : settings.sizeCompare == 4 ? size < settings.sizeThreshold
                                           : size > settings.sizeThreshold;
    bool takesAway = settings.sizeAction == 4 || settings.sizeAction == 5 || settings.sizeAction == 10;
    if (hit && takesAway) return static_cast<KvPolicyCommFilter*>(filter);
  }
  return nullptr;
}

}  // namespace

bool KvMailPolicyFlow::DecideSizeRuleFirst(KvMailMessage* mail, KvScanThreadContext* context, KVZRNScanResult* result,
                                           uint32_t* counters, KvActionHandle* handle) {
  if (!context || !context->ruleList || mail->IsResendMsg()) return false;
  KvPolicyRuleList* rules = context->ruleList;
  const DWORD size = mail->GetSize();
  for (unsigned index = 0; index < rules->GetRuleNumber(); ++index) {
    KvPolicyCommFilter* filter = nullptr;
    KvPolicyMailRule* rule = nullptr;
    if (const KvMailRuleDigest* digest = rules->GetMailRuleDigest(index)) {
      // The rule's objects are not read unless its time scope must be.
      rule = digest->Rule();
      if (!rule || !digest->IsActive() || (!digest->AlwaysInTime() && !rule->IsNeedScan(""))) continue;
      if (digest->CoversEveryMail())
        filter = digest->HasOneMessageFilter() ? digest->SizeFilterTaking(size) : SizeFilterTaking(rule, size);
      if (filter == nullptr) {
        if (!digest->GoesOn()) return false;  // the mail never reaches a later rule
        continue;
      }
    } else {
      rule = static_cast<KvPolicyMailRule*>(rules->GetPlicyRule(index));
      if (!rule || !rule->IsActive() || !rule->IsNeedScan("")) continue;
      filter = rule->CoversEveryMail() ? SizeFilterTaking(rule, size) : nullptr;
      if (filter == nullptr) {
        if (!rule->GetGoOn()) return false;
        continue;
      }
    }
    KVLOG(2, "DecideSizeRuleFirst\tnoteid %X of %u bytes is decided by the size rule before its bodies are read",
          mail->GetNoteID(), static_cast<unsigned>(size));
    handle->SetRulePolicy(rule->GetRuleKey());
    handle->SetFilterPolicy(filter->GetFilterKey());
    uint16_t outcome = KvScanner::kOutcomePassed;
    filter->Postsift(mail, &outcome, counters, handle);
    if (outcome != KvScanner::kOutcomeBlocked && outcome != KvScanner::kOutcomeQuarantined &&
        outcome != KvScanner::kOutcomeRedirected && outcome != KvScanner::kOutcomeActionFailed) {
      return false;  // not taken away after all: the rules run as always
    }
    if (outcome != KvScanner::kOutcomeActionFailed) {
      counters[10] += size;
      counters[1] += 1;
      counters[6] += 1;
    } else {
      KVLOG(1, "DecideSizeRuleFirst\tan action failed on noteid %X; the mail stays held", mail->GetNoteID());
    }
    *result = KV_SCAN_RESULT_BLOCKED;
    KvStatistics statistics;
    statistics.SetScanType(KV_STAT_MAIL);
    KvScanThreadStatistics::AddScan(context->pStatistics, &statistics, outcome, mail, counters);
    DoActionOnMailNote(mail, result, handle, context);
    return true;
  }
  return false;
}

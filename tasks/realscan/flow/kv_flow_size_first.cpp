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
#include "../rules/KvPolicyFilters.h"
#include "KvPolicyMailRule.h"
#include "KvPolicyRuleList.h"
#include "KvRegKey.h"
#include "KvScanThreadContext.h"
#include "KvScanner.h"
#include "KvStatistics.h"
#include "KvText.h"
#include "StringPool.h"

namespace {

// A rule for every sender and every recipient, without exceptions.
bool CoversEveryMail(KvRegKey* rule) {
  for (const char* all : {PRK_MAILSCAN_ALLSENDERENABLED_STR, PRK_MAILSCAN_ALLRECIPIENTSENABLED_STR}) {
    char text[8] = {0};
    uint16_t status = rule->GetValue(all, text, KV_REG_TEXT, sizeof(text), nullptr);
    if (status == 0 && text[0] != '1') return false;
    if (status != 0 && status != KV_REG_ERR_NO_VALUE) return false;
  }
  for (const char* exclude : {PRK_MAILSCAN_MAILSENDEREXCLUDE_STR, PRK_MAILSCAN_MAILSENDEREXCLUDEADDRESS_STR,
                              PRK_MAILSCAN_MAILRECIPIENTEXCLUDE_STR, PRK_MAILSCAN_MAILRECIPIENTEXCLUDEADDRESS_STR}) {
    KvTextList* list = nullptr;
    uint16_t status = rule->GetValue(exclude, &list, KV_REG_TEXTLIST, sizeof(list), nullptr);
    if (status == 0 && list != nullptr) {
      for (WORD i = 0; i < list->GetCount(); ++i) {
        if (!(*list)[i].empty()) return false;
      }
    } else if (status != KV_REG_ERR_NO_VALUE) {
      return false;
    }
  }
  return true;
}

// The message filter of a rule whose size check takes a mail of `size` away.
KvPolicyCommFilter* SizeFilterTaking(KvPolicyMailRule* rule, DWORD size) {
  KvPolicyFilterList& filters = rule->GetFilterList();
  for (unsigned i = 0; i < filters.GetCount(); ++i) {
    KvPolicyFilter* filter = filters.GetPolicyFilter(i);
    if (!filter || !filter->IsEnabled() || filter->GetFilterType() != KV_FILTER_MESSAGE) continue;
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
    KvPolicyMailRule* rule = static_cast<KvPolicyMailRule*>(rules->GetPlicyRule(index));
    if (!rule || !rule->IsActive() || !rule->IsNeedScan("")) continue;
    KvPolicyCommFilter* filter = CoversEveryMail(rule->GetRuleKey()) ? SizeFilterTaking(rule, size) : nullptr;
    if (filter == nullptr) {
      if (!rule->GetGoOn()) return false;  // the mail never reaches a later rule
      continue;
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
    UpdateStatistics(&statistics, outcome, mail, counters);
    DoActionOnMailNote(mail, result, handle, context);
    return true;
  }
  return false;
}

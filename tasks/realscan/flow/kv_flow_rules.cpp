// kv_flow_rules.cpp - the rules of the effective policy on one mail or
// split copy, in priority order: the recipients a rule covers, the rule's
// basic actions and filters, then the sandbox hand-off, the statistics and
// the final action of that mail or copy.
//
// A mail that an action has taken out of the mailbox (blocked, deleted,
// quarantined, redirected, parked) or that an action failed on is never
// delivered afterwards: the first keeps its new place, the second stays
// held in the mailbox.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvDisclaimer.h"
#include "KvMailHold.h"
#include "KvMailMessage.h"
#include "KvMailRuleDigest.h"
#include "KvMailPolicyFlow.h"
#include "KvPolicyFilter.h"
#include "KvPolicyMailRule.h"
#include "KvPolicyRuleList.h"
#include "KvPostZELKScanner.h"
#include "KvRecipientSplit.h"
#include "KvScanThreadContext.h"
#include "KvScanner.h"
#include "KvScanThreadStatistics.h"
#include "KvStatistics.h"
#include "KvText.h"
#include "flow_internal.h"

namespace {

enum class NoteState { kClean, kModified, kBlocked, kDelayed, kHeld };

void LogMailInfo(KvMailMessage* mail) {
  // Read for the log only: every rule that applies would read them again.
  if (!KvCommonUtil::WouldLog(3)) return;
  KvText subject;
  std::string subjectText;
  if (mail->GetSubject(&subject) == 0) subject.GetValue(&subjectText);
  char sender[1024] = {0};
  mail->GetSender(sender, sizeof(sender));
  KvTextList sendTo;
  std::string to;
  if (mail->GetSendTo(&sendTo) == 0)
    for (const std::string& name : sendTo.GetEntries()) to += (to.empty() ? "" : ",") + name;
  KVLOG(3, "Subject: %s\tSender: %s\tSendTo: %s", subjectText.c_str(), sender, to.c_str());
}

const std::vector<KvPolicyFilterList::EnabledFilter> kNoFilters;

// Frees the copies a split handed out, whatever happens to them.
struct CopyList {
  std::vector<KvMailMessage*> copies;
  ~CopyList() {
    for (KvMailMessage* copy : copies) {
      if (copy->IsOpened()) copy->Close();
      delete copy;
    }
  }
};

}  // namespace

int KvMailPolicyFlow::ScanMessage(KvMailMessage* mail, KVZRNScanResult* result, KvPolicyMailRule* rule,
                                  KvScanThreadContext* context, uint32_t* counters, KvActionHandle* handle,
                                  uint16_t* actionWord, FlowRuleMark* between, const KvMailRuleDigest* digest) {
  (void)context;
  // Without a digest the filters are asked themselves (the reference the
  // digest's answer must equal).
  const bool listed = digest != nullptr;
  KvMailRuleDigest taken;
  if (!listed) {
    taken = KvMailRuleDigest(rule);
    digest = &taken;
  }
  // Without the rules around it: the mark set and removed by this rule.
  FlowRuleMark own(mail);
  FlowRuleMark& mark = between != nullptr ? *between : own;
  handle->SetRulePolicy(digest->RuleKey());
  // The basic actions read and may write the note, the log reads it.
  if (mail->IsResendMsg() || digest->HasBasicActions() || KvCommonUtil::WouldLog(3)) mark.Settle();
  if (!mail->IsResendMsg() && !digest->HasBasicActions()) {
    // Every basic action switch read off at load: what the basic filter
    // would answer without reading them again.
    *actionWord = KvScanner::kOutcomePassed;
  } else if (!mail->IsResendMsg()) {
    mail->StorePendingSave();  // the basic actions may move or release the mail
    ScanRuleBasicFilter(mail, digest->RuleKey(), actionWord, handle);
    if (*actionWord == KvScanner::kOutcomeBlocked) {
      counters[10] += mail->GetSize();
      counters[1] += 1;
      *result = KV_SCAN_RESULT_BLOCKED;
      return 0;
    }
    if (*actionWord == KvScanner::kOutcomeDelayed) {
      *result = KV_SCAN_RESULT_DELAYED;
      return 0;
    }
    if (*actionWord == KvScanner::kOutcomeActionFailed) {
      // Held: not delivered, not counted.
      *result = KV_SCAN_RESULT_BLOCKED;
      return 0;
    }
  }

  LogMailInfo(mail);
  // The stored note must carry the mark before a filter that may crash the
  // task runs; when an earlier rule saved it and no save since dropped it,
  // setting it on the open note is enough. A save that waits goes with the
  // mark's, or on its own when the mark is stored already: the filters find
  // the stored note as the scanners before them left it.
  if (mail->IsCrashMarkStored()) mail->StorePendingSave();
  mark.Set();
  NoteState state = NoteState::kClean;
  // A rule whose one filter is the message filter, none of whose checks
  // finds anything on the mail: the filter would pass it untouched.
  const bool passed = listed && digest->JudgesItsFilters() && !mail->IsResendMsg() &&
                      digest->MessageChecks(mail) == KvMailRuleDigest::Checks::kMiss;
  if (passed) {
    handle->SetFilterPolicy(digest->MessageFilterKey());
    *actionWord = KvScanner::kOutcomePassed;
  }
  for (const KvPolicyFilterList::EnabledFilter& enabled :
       passed ? kNoFilters : rule->GetFilterList().GetEnabledFilters()) {
    KvPolicyFilter* filter = enabled.filter;
    handle->SetFilterPolicy(filter->GetFilterKey());
    filter->Postsift(mail, actionWord, counters, handle);
    // Any other filter may write the note through its handle and still pass
    // the mail; the message filter drops what its own actions changed.
    if (enabled.type != KV_FILTER_MESSAGE) mail->GetProperties().Forget();
    bool stop = false;
    switch (*actionWord) {
      case KvScanner::kOutcomeModified:
      case KvScanner::kOutcomeModifiedQuarantineCopy:
        mail->Save(UPDATE_FORCE);
        state = NoteState::kModified;
        break;
      case KvScanner::kOutcomeBlocked:
      case KvScanner::kOutcomeQuarantined:
      case KvScanner::kOutcomeRedirected:
      case KvScanner::kOutcomeDeleted:  // the mail is gone: never delivered again
        state = NoteState::kBlocked;
        stop = true;
        break;
      case KvScanner::kOutcomeDelayed:
        state = NoteState::kDelayed;
        stop = true;
        break;
      case KvScanner::kOutcomeActionFailed:
        state = NoteState::kHeld;
        stop = true;
        break;
      default:
        break;
    }
    if (stop) break;
  }
  const bool disclaimer = (state == NoteState::kClean || state == NoteState::kModified) && digest->HasDisclaimer();
  // Left for the next rule only when nothing but the statistics' size reads
  // the note before it.
  if (between == nullptr || state != NoteState::kClean || disclaimer || mail->IsResendMsg() || !mark.Leave())
    mail->RemoveScanMark();

  if (disclaimer && !IsAppointmentMail(mail)) {
    KvDisclaimer::InsertDisclaimer(mail, rule, nullptr);
    mail->GetProperties().Forget();  // its name item is written through the handle
  }

  if (state != NoteState::kHeld) counters[10] += mark.SizeWithoutMark();
  switch (state) {
    case NoteState::kModified:
      counters[2] += 1;
      counters[6] += 1;
      *result = KV_SCAN_RESULT_MODIFIED;
      break;
    case NoteState::kClean:
      *result = KV_SCAN_RESULT_CLEAN;
      break;
    case NoteState::kBlocked:
      counters[1] += 1;
      counters[6] += 1;
      *result = KV_SCAN_RESULT_BLOCKED;
      break;
    case NoteState::kDelayed:
      *result = KV_SCAN_RESULT_DELAYED;
      break;
    case NoteState::kHeld:
      KVLOG(1, "ScanMessage\tan action failed on noteid %X; the mail stays held", mail->GetNoteID());
      *result = KV_SCAN_RESULT_BLOCKED;
      break;
  }
  return 0;
}

int KvMailPolicyFlow::DoPostZELKScan(KvMailMessage* mail, KvScanThreadContext& context, KVZRNScanResult* result,
                                     uint32_t* counters, KvActionHandle* handle) {
  if (!context.pPostZELKScanner) return 0;
  if (mail->IsResendMsg() && !KvScanner::IsValidForwardMail(mail)) return 0;
  uint16_t outcome = 0;
  int status = context.pPostZELKScanner->PostsiftItem(mail, nullptr, nullptr, &outcome, counters, handle);
  if (status != 0) {
    // The sandbox did not take the mail: it must not go on unanalysed. It
    // stays held in its mailbox, and the held-mail sweep hands it to the
    // scan again until the sandbox queue takes it.
    KVLOG(1, "DoPostZELKScan\tthe hand-off of noteid %X failed (%d); the mail stays held", mail->GetNoteID(), status);
    *result = KV_SCAN_RESULT_BLOCKED;
    return 0;
  }
  if (outcome == KvScanner::kOutcomeModified) {
    *result = KV_SCAN_RESULT_MODIFIED;
  } else if (outcome == KvScanner::kOutcomeBlocked || outcome == KvScanner::kOutcomeQuarantined ||
             outcome == KvScanner::kOutcomeActionFailed) {
    *result = KV_SCAN_RESULT_BLOCKED;
  }
  return 0;
}

int KvMailPolicyFlow::DoPostsiftNoteWithRule(KvMailMessage* mail, KVZRNScanResult* result, KvPolicyRuleList* rules,
                                             unsigned firstRule, KvScanThreadContext* context, uint32_t* counters,
                                             KvActionHandle* handle) {
  KvStatistics statistics;
  statistics.SetScanType(KV_STAT_MAIL);
  // What the rules' message filters read of the mail is read once while it
  // stays as it is (the scanners before the rules may have written it: read
  // afresh from here on).
  KvMailPropertiesKept kept(mail);
  // Settled after the last rule, before anything after the rules.
  FlowRuleMark mark(mail);
  uint16_t actionWord = 0;
  unsigned count = rules ? rules->GetRuleNumber() : 0;
  for (unsigned index = firstRule; index < count; ++index) {
    // What the rule's objects would answer, read from its digest (or from
    // the objects themselves when the list has none).
    const KvMailRuleDigest* listed = rules->GetMailRuleDigest(index);
    KvMailRuleDigest taken;
    if (listed == nullptr) taken = KvMailRuleDigest(static_cast<KvPolicyMailRule*>(rules->GetPlicyRule(index)));
    const KvMailRuleDigest& digest = listed != nullptr ? *listed : taken;
    KvPolicyMailRule* rule = digest.Rule();
    if (!rule) {
      KVLOG(1, "Cannot get the policy rule from rule list!");
      continue;
    }
    if (!digest.IsActive() || (!digest.AlwaysInTime() && !rule->IsNeedScan(""))) continue;

    // A rule for everybody answers "all" without touching the note; any
    // other split may copy or write it.
    if (!digest.KeyCoversEveryone()) {
      mail->StorePendingSave();  // a split copies the mail and saves it
      mark.Settle();
    }
    uint16_t match = KvRecipientSplit::kMatchAll;
    CopyList covered, others;
    if (!mail->IsResendMsg() &&
        KvRecipientSplit::SplitMail(FlowRACache(context->pRACache), digest.RuleKey(), mail, &covered.copies,
                                    &others.copies, &match, context->bSplitMail, rule->GetCacheKey()) != 0) {
      KVLOG(1, "Split mail error!");
      match = KvRecipientSplit::kMatchAll;
    }
    if (match == KvRecipientSplit::kMatchNone) continue;
    if (match == KvRecipientSplit::kMatchSome) {
      for (KvMailMessage* copy : others.copies) {
        KVZRNScanResult copyResult = KV_SCAN_RESULT_MODIFIED;
        DoPostsiftNoteWithRule(copy, &copyResult, rules, index + 1, context, counters, handle);
      }
      for (KvMailMessage* copy : covered.copies) {
        KVZRNScanResult copyResult = KV_SCAN_RESULT_MODIFIED;
        DoPostsiftNoteWithRule(copy, &copyResult, rules, index, context, counters, handle);
      }
    } else {
      // A failed split may still have made copies: each goes on from this
      // rule so that no recipient is lost.
      for (KvMailMessage* copy : others.copies) {
        KVZRNScanResult copyResult = KV_SCAN_RESULT_MODIFIED;
        DoPostsiftNoteWithRule(copy, &copyResult, rules, index, context, counters, handle);
      }
      for (KvMailMessage* copy : covered.copies) {
        KVZRNScanResult copyResult = KV_SCAN_RESULT_MODIFIED;
        DoPostsiftNoteWithRule(copy, &copyResult, rules, index, context, counters, handle);
      }
    }
    ScanMessage(mail, result, rule, context, counters, handle, &actionWord, &mark, &digest);
    if (*result == KV_SCAN_RESULT_BLOCKED || *result == KV_SCAN_RESULT_DELAYED) break;
    if (!digest.GoesOn()) {
      KVLOG(2, "DoPostsiftNoteWithRule\t\tNeedn't continue scan other rules.");
      break;
    }
  }
  mail->StorePendingSave();  // no rule's mark took it: before the hand-off and the final action
  mark.Settle();
  if (*result != KV_SCAN_RESULT_BLOCKED && context) DoPostZELKScan(mail, *context, result, counters, handle);
  KvScanThreadStatistics::AddScan(context ? context->pStatistics : nullptr, &statistics, actionWord, mail, counters);
  DoActionOnMailNote(mail, result, handle, context);
  return 0;
}

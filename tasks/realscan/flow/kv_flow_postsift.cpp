// kv_flow_postsift.cpp - one record of the mail queue: open the held mail,
// recognise a mail back from the delay database, a re-sent mail and an
// approver's reply, release trusted or oversized mail unscanned, run the
// pre-rule scanners (outbreak, customized rules, anti-spam, URL reputation)
// and the group filter, then the rules; last, send the notifications.
#include <string.h>

#include <vector>

#include "EventInfo.h"
#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvCustomizedScanner.h"
#include "KvDelayMailRelease.h"
#include "KvDumpMailScanner.h"
#include "KvHeldDatabases.h"
#include "KvMailHold.h"
#include "KvMailMessage.h"
#include "KvMailPolicyFlow.h"
#include "KvPartTypeCache.h"
#include "KvQBXScanner.h"
#include "KvRecipientSplit.h"
#include "KvScanThreadContext.h"
#include "KvScanner.h"
#include "KvServerTaskContext.h"
#include "KvSpamScanner.h"
#include "KvScanThreadStatistics.h"
#include "KvStatistics.h"
#include "KvText.h"
#include "KvUrlScanner.h"
#include "flow_internal.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/timedate.h"

namespace {

// Domino's OPEN_RAW_MIME: MIME parts stay in their raw form.
constexpr DWORD kOpenRawMime = 0x3000000;

bool HasAllDelayItems(NOTEHANDLE note) {
  for (const char* item : {"$$DelayMail_WeekDay", "$$DelayMail_StartTime", "$$DelayMail_EndTime"})
    if (!NSFItemIsPresent(note, item, static_cast<WORD>(strlen(item)))) return false;
  return true;
}

// A pre-rule scanner's outcome as the mail's result. A mail-level action
// that failed leaves the mail held: it is taken as blocked so that nothing
// after it releases the mail.
KVZRNScanResult PreRuleResult(uint16_t outcome) {
  switch (outcome) {
    case KvScanner::kOutcomeModified:
      return KV_SCAN_RESULT_MODIFIED;
    case KvScanner::kOutcomeBlocked:
    case KvScanner::kOutcomeQuarantined:
    case KvScanner::kOutcomeActionFailed:
      return KV_SCAN_RESULT_BLOCKED;
    default:
      return KV_SCAN_RESULT_CLEAN;
  }
}

bool IsBlockOutcome(uint16_t outcome) {
  return outcome == KvScanner::kOutcomeBlocked || outcome == KvScanner::kOutcomeQuarantined;
}

// The statistics of a pre-rule scanner's block: one counter set to 1.
void PublishOutbreakBlock(KvScanThreadContext& context, KvMailMessage* mail, uint16_t outcome, uint32_t* counters) {
  KvStatistics statistics;
  statistics.SetScanType(KV_STAT_MAIL);
  statistics.SetStat(19, 1);
  KvScanThreadStatistics::AddScan(context.pStatistics, &statistics, outcome, mail, counters);
}

void PublishMailBlock(KvScanThreadContext& context, KvMailMessage* mail, unsigned counter) {
  KvStatistics statistics;
  statistics.SetScanType(KV_STAT_MAIL);
  statistics.SetStat(counter, 1);
  statistics.SetStat(0, 1);
  statistics.SetStat(10, mail->GetSize());
  KvScanThreadStatistics::AddRecord(context.pStatistics, &statistics);
}

// Releases a mail that is not scanned. A mail another mail application
// still holds is left to it: only the product's own lock is given up.
void ReleaseUnscanned(KvMailMessage* mail) {
  NOTEHANDLE note = mail->GetNotehandle();
  if (RemoveAppLock(note) == 1) {
    STATUS status = RemoveDeadFlag(note);
    if (status != NOERROR)
      KVLOG(0, "DoPostsift\tnoteid %X: the release could not be saved (%u); the mail stays held", mail->GetNoteID(),
            static_cast<unsigned>(status));
    return;
  }
  KVLOG(1, "DoPostsift\tnoteid %X is held by another application; only the product's lock is removed",
        mail->GetNoteID());
  mail->Save(UPDATE_FORCE);
}

}  // namespace

int KvMailPolicyFlow::DoQBXScan(KvMailMessage* mail, KvScanThreadContext& context, KVZRNScanResult* result,
                                uint32_t* counters, KvActionHandle* handle) {
  if (!context.bQbxEnabled || !context.pQbxScanner || mail->IsResendMsg()) return 0;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  if (TimeDateDifference(&now, &context.tdQbxExpireTime) > 0) {
    context.bQbxEnabled = 0;
    return 0;
  }
  uint16_t outcome = 0;
  int rc = context.pQbxScanner->PostsiftItem(mail, context.pQbxKey, nullptr, &outcome, counters, handle);
  *result = PreRuleResult(outcome);
  if (IsBlockOutcome(outcome)) PublishOutbreakBlock(context, mail, outcome, counters);
  (void)rc;
  return 0;
}

int KvMailPolicyFlow::DoCustomizedScan(KvMailMessage* mail, KvScanThreadContext& context, KVZRNScanResult* result,
                                       uint32_t* counters, KvActionHandle* handle) {
  KvCustomizedScanner* scanner = context.pCustomizedScanner;
  if (!scanner || !scanner->IsEnabled() || scanner->GetRuleCount() < 1 || mail->IsResendMsg()) return 0;
  uint16_t outcome = 0;
  scanner->PostsiftItem(mail, context.pQbxKey, nullptr, &outcome, counters, handle);
  *result = PreRuleResult(outcome);
  if (IsBlockOutcome(outcome)) PublishOutbreakBlock(context, mail, outcome, counters);
  return 0;
}

int KvMailPolicyFlow::DoSpamScan(KvMailMessage* mail, KvScanThreadContext& context, KVZRNScanResult* result,
                                 uint32_t* counters, KvActionHandle* handle) {
  KvSpamScanner* scanner = context.pSpamScanner;
  if (!scanner || mail->IsResendMsg()) return 0;
  scanner->SetEUQCache(context.pEUQCache);
  scanner->SetSpamEnabled(context.bSpamEnabled);
  scanner->SetGrayMailEnabled(context.bGrayMailAnyRule);
  uint16_t outcome = 0;
  int rc = scanner->PostsiftItem(mail, context.pAntiSpamKey, nullptr, &outcome, counters, handle);
  *result = PreRuleResult(outcome);
  if (IsBlockOutcome(outcome)) PublishMailBlock(context, mail, 18);
  return rc;
}

int KvMailPolicyFlow::DoUrlScan(KvMailMessage* mail, KvScanThreadContext& context, KVZRNScanResult* result,
                                uint32_t* counters, KvActionHandle* handle) {
  KvUrlScanner* scanner = context.pUrlScanner;
  if (!scanner || mail->IsResendMsg()) return 0;
  handle->SetRulePolicy(context.pZQVKey);
  handle->SetFilterPolicy(context.pZQVKey);
  uint16_t outcome = 0;
  int rc = scanner->PostsiftItem(mail, context.pZQVKey, context.pZQVKey, &outcome, counters, handle);
  *result = PreRuleResult(outcome);
  if (IsBlockOutcome(outcome)) PublishMailBlock(context, mail, 18);
  return rc;
}

int KvMailPolicyFlow::DoPostsift(KvServerTaskContext*, KvScanThreadContext* context, ScanEventInfo* record,
                                 uint32_t* counters) {
  if (!context) return 0;
  // Until the mail is open and waits for the product, the record is one
  // that scans nothing (and the thread does not count it).
  context->lastMailNotScanned = true;
  context->lastMailMarkLeft = false;
  if (!record || !record->dbPath[0] || record->noteId == 0) return 0;
  if (!context->ruleList) {
    // Without its rules the thread cannot judge the mail: it stays held.
    KVLOG(1, "DoPostsift\tno rule list; noteid %X of %s stays held", record->noteId, record->dbPath);
    return 0;
  }
  // The mailbox stays open from one mail to the next while mails keep coming.
  KvRecordDatabase db(context->pHeldDatabases);
  STATUS status = db.Open(record->dbPath);
  if (status != NOERROR) {
    KVLOG(1, "DoPostsift\tcannot open database %s (note %X): %d", record->dbPath, record->noteId, status);
    return 0;
  }
  NOTEHANDLE note = NULLHANDLE;
  status = NSFNoteOpenExt(db.get(), record->noteId, kOpenRawMime, &note);
  if (status != NOERROR) {
    KVLOG(1, "DoPostsift\tcannot open note %s:%X: %d", record->dbPath, record->noteId, status);
    return 0;
  }
  KvMailMessage mail;
  mail.Initialize(note);
  mail.HandPartTreesTo(context->deliveredPartTrees);
  FlowNoteCloser closer(&mail);
  FlowMarkWatch markWatch(&mail, context, db.get(), record->noteId);  // looks before the note is closed
  // A record can come after the mail's scan was over (an update while it
  // was held, or a hand-over of held mail at a start): a mail of a mailbox
  // that no longer waits for the product is not scanned again.
  const char* slash = strrchr(record->dbPath, '/');
  if (IsMailBox(slash ? slash + 1 : record->dbPath) && !IsHeldForProduct(note)) {
    KVLOG(1, "DoPostsift\tnoteid %X of %s is no longer held for the product; not scanned again", record->noteId,
          record->dbPath);
    return 0;
  }
  context->lastMailNotScanned = false;

  if (HasAllDelayItems(note) || Delay_IsDelayMailDatabase(record->dbPath) || FlowIsDelayDatabase(db.get())) {
    Delay_DeleteDelayItems(note);
    mail.SetDelay(1);
  }
  if (IsResentMail(mail)) mail.SetResend(1);

  KvActionHandle handle;
  // Every scanner of this mail (its split copies too) asks the engine for
  // a part's type once; the types go with the mail.
  KvPartTypeCache partTypes;
  KvPartTypeCache::Scope partTypesScope(&partTypes);
  if (ApprovedNotification(&mail) && handle.CheckResponseMail(&mail) == 0) {
    KVLOG(2, "DoPostsift\tapprover's reply %X handled", record->noteId);
    return 0;
  }

  KVZRNScanResult result = KV_SCAN_RESULT_CLEAN;
  handle.SetTaskType(KvActionHandle::kRealTimeMail);
  handle.SetNotificationType(0x1111);
  mail.SetDisclaimerCharset(context->strCharset);
  handle.SetEffectivePolicy(context->pEffKey);

  if (IsTrustServer(&mail, *context) || IsRequiredSkip(&mail)) {
    KVLOG(2, "DoPostsift\tnoteid %X released without scanning", record->noteId);
    ReleaseUnscanned(&mail);
    return 0;
  }
  if (OSGetEnvironmentLong("QA_DUMP_MAIL") == 1 && context->pDumpScanner)
    context->pDumpScanner->PostsiftItem(&mail, nullptr, nullptr, nullptr, nullptr, nullptr);

  // A size rule that takes the mail away is decided before any body is read.
  if (DecideSizeRuleFirst(&mail, context, &result, counters, &handle)) {
    DoNotification(&handle);
    return 0;
  }
  if (DoQBXScan(&mail, *context, &result, counters, &handle) == 0 && result == KV_SCAN_RESULT_BLOCKED) return 0;
  if (DoCustomizedScan(&mail, *context, &result, counters, &handle) == 0 && result == KV_SCAN_RESULT_BLOCKED) return 0;

  char sender[1024] = {0};
  KvTextList recipients;
  if (mail.GetSender(sender, sizeof(sender)) != 0 || mail.GetRecipients(&recipients) != 0) {
    KVLOG(1, "DoPostsift\tGet sender or receipients failed,leave it to mail.box!!");
    return 0;
  }
  // The anti-spam scan skips mail submitted inside, judged by the envelope
  // sender's direction (a From header is the sender's to write); the rules
  // set the direction of the mail again from what they match.
  char envelope[1024] = {0};
  NSFItemGetText(mail.GetNotehandle(), "SMTPOriginator", envelope, sizeof(envelope));
  if (envelope[0]) {
    std::string joined;
    for (const std::string& entry : recipients.GetEntries()) joined += (joined.empty() ? "" : ",") + entry;
    mail.SetBound(KvRecipientSplit::BoundOf(FlowRACache(context->pRACache), &mail, mail.GetDirectionSender(), joined));
  }
  // The anti-spam verdict headers go to mail.box with the next save of the
  // mail (the scanning mark before the first rule's filters): what comes
  // before it reads the open note only, and a step that acts on the mail,
  // copies or saves it stores them first.
  mail.LetSavesWait(true);
  if ((context->bSpamEnabled || context->bGrayMailAnyRule) &&
      DoSpamScan(&mail, *context, &result, counters, &handle) == 0 && result == KV_SCAN_RESULT_BLOCKED)
    return 0;
  if (context->bZQVEnabled && DoUrlScan(&mail, *context, &result, counters, &handle) == 0 &&
      result == KV_SCAN_RESULT_BLOCKED) {
    handle.SendNotification(&mail, 0);
    DoNotification(&handle);
    return 0;
  }
  mail.LetSavesWait(false);
  if (OSGetEnvironmentLong("ZRNFilterUnexpandedGroup") == 1) {
    mail.StorePendingSave();  // the group filter copies and saves the mail
    int handled = 0;
    std::vector<KvMailMessage*> refused;
    int rc = KvRecipientSplit::FilterUnaccessGroups(&mail, FlowRACache(context->pRACache), handled, &refused);
    // The copy for the refused groups is scanned like a split copy.
    for (KvMailMessage* copy : refused) {
      KVZRNScanResult copyResult = KV_SCAN_RESULT_MODIFIED;
      DoPostsiftNoteWithRule(copy, &copyResult, context->ruleList, 0, context, counters, &handle);
      if (copy->IsOpened()) copy->Close();
      delete copy;
    }
    if (rc == 0 && handled) {
      DoNotification(&handle);
      return 0;
    }
  }
  DoPostsiftNoteWithRule(&mail, &result, context->ruleList, 0, context, counters, &handle);
  DoNotification(&handle);
  return 0;
}

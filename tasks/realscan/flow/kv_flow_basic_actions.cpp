// kv_flow_basic_actions.cpp - a mail rule's basic actions, run before its
// filters: block always, low delivery priority, and hold the mail until a
// send window (day mask and times of day) opens; with the sender's
// notification of a block or a hold.
//
// An action that cannot be done leaves the outcome "action failed": the
// mail then stays held in the mailbox rather than going on as if done.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvDateTimes.h"
#include "KvI18NMessage.h"
#include "KvMailAddress.h"
#include "KvMailMessage.h"
#include "KvMailPolicyFlow.h"
#include "KvRegKey.h"
#include "../rules/KvRuleValues.h"
#include "KvScanner.h"
#include "KvText.h"
#include "KvTokenManager.h"

namespace {

using Switch = KvRuleValues::Switch;

Switch ReadSwitch(KvRegKey* rule, const char* name) { return KvRuleValues::ReadActionSwitch(rule, name); }

// The day mask of "SendDaysRange": 8 characters, position d "1" for each
// entry starting with a digit d from 1 (Sunday) to 7. False when absent.
bool ReadDayMask(KvRegKey* rule, char mask[9]) {
  KvItem* object = nullptr;
  uint32_t length = 0;
  if (rule->GetValue("SendDaysRange", &object, KV_REG_TEXTLIST, sizeof(object), &length) != 0 || !object) {
    char text[64] = {0};
    if (rule->GetValue("SendDaysRange", text, KV_REG_TEXT, sizeof(text), &length) != 0) return false;
    memcpy(mask, "00000000", 9);
    for (const char* p = text; *p; ++p)
      if (*p >= '1' && *p <= '7') mask[*p - '0'] = '1';
    return true;
  }
  memcpy(mask, "00000000", 9);
  for (const std::string& entry : static_cast<KvTextList*>(object)->GetEntries())
    if (!entry.empty() && entry[0] >= '1' && entry[0] <= '7') mask[entry[0] - '0'] = '1';
  return true;
}

// The (start, end) pairs of "SendTimeRange"; false when absent.
bool ReadWindows(KvRegKey* rule, std::vector<KvMailPolicyFlow::HoldWindow>* windows) {
  KvItem* object = nullptr;
  uint32_t length = 0;
  if (rule->GetValue("SendTimeRange", &object, KV_REG_TIMERANGE, sizeof(object), &length) != 0 || !object) return false;
  const KvDateTimeRange& range = *static_cast<KvDateTimeRange*>(object);
  for (WORD i = 0; i < range.GetCount(); ++i) {
    if (!range[i].IsPairValue()) continue;
    TIMEDATE_PAIR pair = range[i].GetPairValue();
    windows->push_back({pair.Lower, pair.Upper});
  }
  return true;
}

}  // namespace

const KvMailPolicyFlow::HoldWindow* KvMailPolicyFlow::ChooseHoldWindow(const char* dayMask,
                                                                       const std::vector<HoldWindow>& windows) {
  // A mail is held only when no window is open now; it then waits for the
  // first window of the rule.
  for (const HoldWindow& window : windows) {
    const TIMEDATE range[2] = {window.start, window.end};
    if (__inRange(dayMask, range)) return nullptr;
  }
  return windows.empty() ? nullptr : &windows.front();
}

void KvMailPolicyFlow::SendBasicNotification(KvMailMessage* mail, KvRegKey* rule, KvActionHandle* handle, int action) {
  if (ReadSwitch(rule, "BasicsNotifyEnabled") != Switch::kOn) return;
  char subject[1024] = {0};
  char body[1024] = {0};
  uint16_t status =
      KvActionHandle::GetPolicySetting(rule, "BasicsNotifySubject", KV_REG_TEXT, subject, sizeof(subject), "", 0);
  if (status != 0 && status != KV_REG_ERR_NO_VALUE) return;
  status = KvActionHandle::GetPolicySetting(rule, "BasicsNotifyBody", KV_REG_TEXT, body, sizeof(body), "", 0);
  if (status != 0 && status != KV_REG_ERR_NO_VALUE) return;

  KvText mailSubject;
  std::string subjectText;
  if (mail->GetSubject(&mailSubject) == 0) mailSubject.GetValue(&subjectText);
  char sender[1024] = {0};
  mail->GetSender(sender, sizeof(sender));
  KvTextList recipients;
  if (!sender[0] || mail->GetRecipients(&recipients) != 0 || recipients.GetCount() == 0) return;
  // The From value is the sender's to write: what an address list would
  // split must not add recipients.
  std::string notified = KvMailAddress::SingleRecipient(sender, mail->GetFromField());
  if (notified.empty()) {
    KVLOG(1, "no notification: the sender %s is no single recipient", sender);
    return;
  }
  std::string joined;
  for (const std::string& recipient : recipients.GetEntries()) joined += (joined.empty() ? "" : ",") + recipient;

  KvTokenManager tokens;
  if (tokens.Initialize(3, nullptr) != 0) return;
  tokens.AddOneToken("SUBJECT");
  tokens.AddOneToken("RECIPIENTS");
  tokens.AddOneToken("ACTION");
  tokens.SetItem("SUBJECT", subjectText.c_str(), 0);
  tokens.SetItem("RECIPIENTS", joined.c_str(), 0);
  const char* actionText = KvI18NMessage::GetMessage(action == KvScanner::kOutcomeBlocked ? 70023 : 70026);
  tokens.SetItem("ACTION", actionText ? actionText : "", 0);
  char filled[1024] = {0};
  tokens.TokenReplaceEx(body, filled, sizeof(filled), 0);
  handle->MailNotification(subject, nullptr, notified.c_str(), filled);
}

int KvMailPolicyFlow::ScanRuleBasicFilter(KvMailMessage* mail, KvRegKey* rule, uint16_t* actionWord,
                                          KvActionHandle* handle) {
  if (!mail || !rule || !actionWord || !handle) return 1;

  Switch block = ReadSwitch(rule, "BlockAlwaysEnabled");
  if (block == Switch::kUnreadable) return 1;
  if (block == Switch::kOn) {
    if (handle->BlockMail(mail) != 0) {
      // Not deleted: the mail stays held instead of going on to delivery.
      KVLOG(1, "ScanRuleBasicFilter\tblock of noteid %X failed; the mail stays held", mail->GetNoteID());
      *actionWord = KvScanner::kOutcomeActionFailed;
      return 1;
    }
    *actionWord = KvScanner::kOutcomeBlocked;
    SendBasicNotification(mail, rule, handle, KvScanner::kOutcomeBlocked);
    return 0;
  }

  Switch lowPriority = ReadSwitch(rule, "LowPriorityEnabled");
  if (lowPriority == Switch::kUnreadable) return 1;
  if (lowPriority == Switch::kOn && mail->SetDeliveryPriority(2) != 0) return 1;

  Switch hold = ReadSwitch(rule, "HoldSendEnabled");
  if (hold == Switch::kUnreadable) return 1;
  if (hold == Switch::kOn && !mail->IsDelayMsg()) {
    char dayMask[9];
    std::vector<HoldWindow> windows;
    if (ReadDayMask(rule, dayMask) && ReadWindows(rule, &windows)) {
      const HoldWindow* window = ChooseHoldWindow(dayMask, windows);
      if (window) {
        if (handle->DelayMail(mail, window->start, window->end, dayMask) != 0) {
          KVLOG(1, "ScanRuleBasicFilter\tdelay of noteid %X failed; the mail stays held", mail->GetNoteID());
          *actionWord = KvScanner::kOutcomeActionFailed;
          return 1;
        }
        *actionWord = KvScanner::kOutcomeDelayed;
        SendBasicNotification(mail, rule, handle, KvScanner::kOutcomeDelayed);
        return 0;
      }
    }
  }
  *actionWord = KvScanner::kOutcomePassed;
  return 0;
}

// kv_flow_delivery.cpp - the end of a mail's road in the real-time task:
// the final action after the rules, the release to the router (from the
// mailbox, or back into it from the delay database) and the cleaning of a
// mail released again from quarantine.
//
// A mail leaves its place only when the step that takes it elsewhere has
// succeeded: a delayed mail is deleted from the delay database only after
// its copy is in the mailbox, and a mail still locked by another mail
// application is never handed to the router.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvMailHold.h"
#include "KvMailMessage.h"
#include "KvMailPolicyFlow.h"
#include "KvScanThreadContext.h"
#include "StringPool.h"
#include "flow_internal.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

namespace {

constexpr const char* const kQuarantineItems[] = {"I_Count",        "I_Archive", "I_Blocktype",
                                                  "QuarantineTime", "I_Scanner", "Activate",
                                                  "I_ServerName",   "I_OrgDb",   "I_OrgNoteId"};

void DeleteItem(NOTEHANDLE note, const char* name) {
  WORD length = static_cast<WORD>(strlen(name));
  if (NSFItemIsPresent(note, name, length)) NSFItemDelete(note, name, length);
}

// Moves a mail that came back from the delay database into the mailbox.
// The delay database keeps it until the copy is stored.
int CopyBackFromDelayDatabase(KvMailMessage* mail, int mailBoxKind) {
  NOTEHANDLE note = mail->GetNotehandle();
  DeleteItem(note, KV_MESSAGE_HOLD_NAME);
  STATUS status = mail->Save(UPDATE_FORCE);
  if (status != NOERROR) {
    KVLOG(1, "DeliverMessage\tcannot save delayed mail %X: %d", mail->GetNoteID(), status);
    return 0;
  }
  const char* box =
      mailBoxKind <= 1 || OSGetEnvironmentLong("Mail_Enable_Mailbox_Compatibility") == 1 ? ZRN_MAILBOX : ZRN_MAIL1BOX;
  DBHANDLE mailBox = NULLHANDLE;
  status = KvCommonUtil::KvDbOpen(box, &mailBox);
  if (status != NOERROR) {
    KVLOG(1, "DeliverMessage\tcannot open %s: %d", box, status);
    return 0;
  }
  NOTEID copyId = 0;
  status = NSFDbCopyNote(mail->GetDBhandle(), nullptr, nullptr, mail->GetNoteID(), mailBox, nullptr, nullptr, &copyId,
                         nullptr);
  NSFDbClose(mailBox);
  if (status != NOERROR) {
    KVLOG(1, "DeliverMessage\tdelayed mail %X stays in the delay database: copy failed %d", mail->GetNoteID(), status);
    return 0;
  }
  if (mail->Destroy() != NOERROR)
    KVLOG(1, "DeliverMessage\tdelayed mail %X copied to %s but not deleted from the delay database", mail->GetNoteID(),
          box);
  return 1;
}

}  // namespace

void KvMailPolicyFlow::RemoveQuarFields(NOTEHANDLE note) {
  if (note == NULLHANDLE) return;
  ORIGINATORID oid;
  memset(&oid, 0, sizeof(oid));
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char messageId[128];
  snprintf(messageId, sizeof(messageId), "<OF%08X.%08X-ON%08X.%08X-%08X.%08X@LocalDomain>",
           static_cast<unsigned>(oid.File.Innards[1]), static_cast<unsigned>(oid.File.Innards[0]),
           static_cast<unsigned>(oid.Note.Innards[1]), static_cast<unsigned>(oid.Note.Innards[0]),
           static_cast<unsigned>(oid.SequenceTime.Innards[1]), static_cast<unsigned>(oid.SequenceTime.Innards[0]));
  NSFItemSetText(note, KV_MAIL_ID_ITEM, messageId, MAXWORD);
  for (const char* item : kQuarantineItems) DeleteItem(note, item);
  if (NSFItemIsPresent(note, IN_HasReturnReceipt, IN_HasReturnReceipt_LEN))
    NSFItemSetText(note, IN_ReturnReceipt, "1", MAXWORD);
}

int KvMailPolicyFlow::DeliverMessageTo(KvMailMessage* mail, KvActionHandle* handle, int mailBoxKind) {
  if (!mail || !handle || mail->GetNotehandle() == NULLHANDLE) return 0;
  NOTEHANDLE note = mail->GetNotehandle();
  if (mail->IsResendMsg()) RemoveQuarFields(note);
  int lock = RemoveAppLock(note);
  if (lock == 1) {
    if (handle->DeliverMail(mail) != 0) {
      KVLOG(1, "DeliverMessage\trelease of noteid %X failed; the mail stays held", mail->GetNoteID());
      return 0;
    }
  } else {
    // Another mail application still holds the mail: give up only the
    // product's own lock and leave the release to that application.
    KVLOG(1, "Cannot remove the AppLock for message noteid: %d", static_cast<int>(mail->GetNoteID()));
    if (lock == 0) mail->Save(UPDATE_FORCE);
  }
  if (!mail->IsDelayMsg()) return 1;
  if (!FlowIsDelayDatabase(mail->GetDBhandle())) return 1;
  return CopyBackFromDelayDatabase(mail, mailBoxKind);
}

int KvMailPolicyFlow::DeliverMessage(KvMailMessage* mail, KvActionHandle* handle, KvScanThreadContext* context) {
  return DeliverMessageTo(mail, handle, context ? context->nMailBoxKind : 1);
}

int KvMailPolicyFlow::DoActionOnMailNote(KvMailMessage* mail, KVZRNScanResult* result, KvActionHandle* handle,
                                         KvScanThreadContext* context) {
  if (!mail || !result || !handle) return 0;
  if (*result == KV_SCAN_RESULT_DELAYED) {
    handle->RemoveNotification();
  } else if (*result != KV_SCAN_RESULT_BLOCKED) {
    handle->SendNotification(mail, 1);
    DeliverMessage(mail, handle, context);
  }
  if (mail->IsOpened()) mail->Close();
  return 0;
}

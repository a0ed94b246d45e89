// kv_action_approval.cpp - hold a mail for approval and handle the
// approvers' replies.
//
// A held mail lives in zrn/zrnapproved.nsf; the approvers get a request mail
// with a link to it. A reply addressed to the approval address whose subject
// starts with the approval or rejection mark releases the held mail or sends
// it back to its sender. Only a reply made in Notes by one of the approvers
// counts: its sender must equal an approver's name or resolved address.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "KvActionHandle.h"
#include "KvCommonUtil.h"
#include "KvI18NMessage.h"
#include "KvMailAddress.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvRichText.h"
#include "KvString.h"
#include "KvText.h"
#include "KvTokenManager.h"
#include "StringPool.h"
#include "kv_action_internal.h"
#include "notes/compound.h"
#include "notes/mailcalls.h"
#include "notes/nif.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"

using kvaction::DbGuard;
using kvaction::NoteGuard;

namespace {

WORD Len(const char* text) { return static_cast<WORD>(strlen(text)); }
// A missing message becomes "", so callers can take its length or build a string from it without a
// null test.
const char* Catalogue(int number) {
  const char* text = KvI18NMessage::GetMessage(number);
  return text ? text : "";
}
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}
// Splits at commas, trims blanks and tabs, drops empty parts and cuts a name to 254 bytes: "A, ,B"
// gives "A" and "B". After the last part start is one past the size, which ends the loop; a
// trailing comma only yields an empty part.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = Trim(list.substr(start, comma - start));
    if (!name.empty()) names.push_back(name.substr(0, 254));
    start = comma + 1;
  }
  return names;
}
// Ignores case, but an empty text equals nothing, not even another empty text. CheckResponseMail
// depends on this: an approver whose address stays empty must not match a reply whose sender is
// empty too.
bool SameName(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Body lines as one rich-text item of the request mail.
STATUS AddBodyLines(NOTEHANDLE note, const std::vector<std::string>& lines) {
  HCOMPOUNDTEXT compound = NULLHANDLE;
  STATUS status = CompoundTextCreate(note, KV_MAIL_BODY_ITEM, &compound);
  if (status != NOERROR) return status;
  COMPOUNDSTYLE style;
  CompoundTextInitStyle(&style);
  DWORD styleId = 0;
  status = CompoundTextDefineStyle(compound, "", &style, &styleId);
  for (size_t i = 0; i < lines.size() && status == NOERROR; ++i)
    status = CompoundTextAddParagraphExt(compound, styleId, DEFAULT_FONT_ID, lines[i].c_str(),
                                         static_cast<DWORD>(lines[i].size()), nullptr);
  if (status == NOERROR) status = CompoundTextClose(compound, nullptr, nullptr, nullptr, 0);
  if (status != NOERROR) CompoundTextDiscard(compound);
  return status;
}

}  // namespace

// Collects the settings for RedirectMailImpl. The results of GetPolicySetting are not tested
// because it fills the buffer with the default when a value cannot be read; a missing redirect
// subkey, though, ends the action before the mail is touched.
int KvActionHandle::RedirectMail(KvMailMessage* mail) {
  if (!m_rule) return KvActionResult(KV_ACT_ERR_ITEM);
  KvRegKey* redirect = nullptr;
  uint16_t status = m_rule->GetSubkey(PRK_MAILSCAN_REDIRECT_STR, &redirect);
  if (status != 0) {
    KvCommonUtil::PrintAPIError(status);
    return KvActionResult(status);
  }
  std::vector<char> approved(4096), rejected(4096), recipients(4096), sender(4096);
  GetPolicySetting(redirect, PRK_MAILSCAN_REDIRECT_SUBJECTAPPROVED_STR, KV_REG_TEXT, approved.data(), 4096,
                   Catalogue(80002), 0);
  GetPolicySetting(redirect, PRK_MAILSCAN_REDIRECT_SUBJECTREJECTED_STR, KV_REG_TEXT, rejected.data(), 4096,
                   Catalogue(80002), 0);
  GetPolicySetting(redirect, PRK_MAILSCAN_REDIRECT_RECIPIENTS_STR, KV_REG_TEXTLIST, recipients.data(), 4096,
                   Catalogue(80002), ',');
  GetPolicySetting(m_effectivePolicy, PRK_POLICY_NOTIFICATIONSENDER_STR, KV_REG_TEXT, sender.data(), 4096, "", 0);
  // Without a configured sender the request goes out under the server's own name.
  if (!sender[0]) kvaction::ServerName(sender.data(), sender.size());
  int rc = RedirectMailImpl(mail, recipients.data(), approved.data(), rejected.data(), sender.data());
  if (rc != 0) KvCommonUtil::PrintAPIError(static_cast<STATUS>(rc & 0xFFFF));
  return rc;
}

// Works in two halves. First the mail is copied into the approval database, marked and saved, and
// the source is deleted; then a request mail linking to the held copy is written into the database
// the mail came from. An error in the first half takes the copy away again. An error in the second
// is returned while the mail stays held.
int KvActionHandle::RedirectMailImpl(KvMailMessage* mail, const char* approvers, const char* approvedText,
                                     const char* rejectedText, const char* sender) {
  if (!mail || !approvers) return KvActionResult(KV_ACT_ERR_NO_MAIL);
  // Sender and recipients are read here, before the move, because the request text needs them
  // after the source note has been deleted.
  KvTextList recipientList;
  KvString recipients;
  if (mail->GetRecipients(&recipientList) == 0) GetAllString(&recipientList, &recipients, ',');
  char mailSender[4097] = {0};
  mail->GetSender(mailSender, sizeof(mailSender));

  DbGuard approval;
  STATUS opened = approval.Open(ZRNAPPROVEDDBNAME);
  if (opened != NOERROR) return kvaction::StoreFailed(ZRNAPPROVEDDBNAME, opened, KvActionResult(KV_ACT_ERR_OPEN_DB));
  NOTEID sourceId = 0, heldId = 0;
  int rc = MoveIntoProductDb(mail, approval.Get(), &sourceId, &heldId);
  if (rc != 0) return kvaction::StoreFailed(ZRNAPPROVEDDBNAME, static_cast<STATUS>(rc & 0xFFFF), rc);
  {
    // This block closes the held note before FinishMove deletes the source.
    NoteGuard held;
    // OPEN_RAW_MIME leaves MIME parts in their stored form instead of converting them to rich
    // text, so the held mail can later be released as it arrived.
    if ((opened = NSFNoteOpenExt(approval.Get(), heldId, OPEN_RAW_MIME, held.Out())) != NOERROR) {
      kvaction::DeleteNote(approval.Get(), heldId);
      return kvaction::StoreFailed(ZRNAPPROVEDDBNAME, opened, KvActionResult(KV_ACT_ERR_OPEN_NOTE));
    }
    SetReturnReceiptFlag(held.Get());
    // Approvers and both texts are stored on the held note itself. CheckResponseMail reads them
    // from there, so a later change of the policy does not alter who may answer for a mail already
    // held.
    STATUS status = NSFItemSetText(held.Get(), ZRNREDIRECTUSERFLAG, approvers, Len(approvers));
    if (status == NOERROR) status = NSFItemSetText(held.Get(), ZRNAPPROVEDSTRFLAG, approvedText, Len(approvedText));
    if (status == NOERROR) status = NSFItemSetText(held.Get(), ZRNREJECTEDSTRFLAG, rejectedText, Len(rejectedText));
    if (status == NOERROR) status = NSFItemSetText(held.Get(), "Form", "Memo", 4);
    if (status != NOERROR) {
      kvaction::DeleteNote(approval.Get(), heldId);
      return KvActionResult(KV_ACT_ERR_ITEM);
    }
    // SaveProductCopy deletes the copy itself when it fails, so this branch, unlike the ones
    // above, must not delete it again.
    int saved = SaveProductCopy(approval.Get(), held.Get(), heldId);
    if (saved != 0)
      return kvaction::StoreFailed(ZRNAPPROVEDDBNAME, static_cast<STATUS>(saved & 0xFFFF),
                                   KvActionResult(KV_ACT_ERR_UPDATE));
  }
  // The held copy is complete: only now does the mail leave the mail box.
  rc = FinishMove(mail, sourceId, approval.Get(), heldId);
  // When the source cannot be deleted, FinishMove has already tried to withdraw the copy, and no
  // request is sent.
  if (rc != 0) return KvActionResult(rc);

  NoteGuard requestNote;
  if (NSFNoteCreate(mail->GetDBhandle(), requestNote.Out()) != NOERROR) return KvActionResult(KV_ACT_ERR_OPEN_NOTE);
  KvMailMessage request;
  request.Initialize(requestNote.Get());
  NOTEHANDLE r = requestNote.Get();
  std::vector<std::string> lines{Catalogue(80001)};
  // The line naming sender and recipients is added only when both are known; otherwise the body
  // holds just the first text and the link.
  if (mailSender[0] && recipients.len() > 0) {
    lines.push_back(std::string(mailSender) + " " + Catalogue(80003) + " " +
                    (recipients.data() ? recipients.data() : "") + "   ");
    lines.push_back("");
  }
  STATUS status = AddBodyLines(r, lines);
  if (status == NOERROR) {
    NOTEID viewId = 0;
    ORIGINATORID viewOid = {};
    // Stays null when the view cannot be found or opened. That is no error: the link is then
    // created without a view.
    const ORIGINATORID* view = nullptr;
    NoteGuard viewNote;
    if (NIFFindDesignNoteExt(approval.Get(), ZRN_APPROVALFLAG, NOTE_CLASS_VIEW, "-G40n^", &viewId, 0) == NOERROR &&
        NSFNoteOpen(approval.Get(), viewId, 0, viewNote.Out()) == NOERROR) {
      NSFNoteGetInfo(viewNote.Get(), _NOTE_OID, &viewOid);
      // Points into viewOid, which is declared beside it so that it is still alive when the link
      // is created.
      view = &viewOid;
    }
    KvRichText link;
    link.Initialize(r, KV_MAIL_BODY_ITEM, 1);
    status = link.CreateDocumentLink(approval.Get(), heldId, view);
  }
  // RedirectMail fills in the server name already; this covers a caller that passes a null or
  // empty sender.
  const char* from = sender && sender[0] ? sender : nullptr;
  char server[MAXUSERNAME + 1];
  if (!from) {
    kvaction::ServerName(server, sizeof(server));
    from = server;
  }
  if (status == NOERROR) status = request.SetSender(from, Len(from));
  // These setters do not return a STATUS, so a failure is turned into 1, which is enough to skip
  // the remaining steps and return the item error below.
  if (status == NOERROR) status = request.SetRecipients(approvers, Len(approvers)) == 0 ? NOERROR : 1;
  if (status == NOERROR) status = request.SetSendTo(approvers, Len(approvers)) == 0 ? NOERROR : 1;
  if (status == NOERROR) status = request.SetSubject(Catalogue(80001), Len(Catalogue(80001)));
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  if (status == NOERROR) status = NSFItemSetTime(r, KV_MAIL_POSTEDDATE_ITEM, &now);
  char linkId[32];
  // Hexadecimal with prefix: note 2294 is stored as "0x8F6".
  snprintf(linkId, sizeof(linkId), "0x%X", heldId);
  if (status == NOERROR) status = NSFItemSetText(r, ZRN_LinkNoteID, linkId, Len(linkId));
  if (status != NOERROR) {
    KvCommonUtil::PrintAPIError(status);
    return KvActionResult(KV_ACT_ERR_ITEM);
  }
  // The result is not tested, since a newly created note need not have this item. DeliverMail
  // removes the same item when it releases a mail.
  NSFItemDelete(r, KV_MESSAGE_HOLD_NAME, KV_MESSAGE_HOLD_NAME_LEN);
  NSFItemSetText(r, KV_MAIL_MAILER_ITEM, KV_EM_APPLock_Value, KV_EM_APPLock_Value_LEN);
  // Until this update the request exists only in memory; an early return above leaves no request
  // mail behind.
  status = NSFNoteUpdateExtended(r, 0);
  if (status != NOERROR) KvCommonUtil::PrintAPIError(status);
  return KvActionResult(status);
}

// KV_ACT_ERR_NOT_RESPONSE means the mail is no reply and was left untouched. Once past those tests
// the reply is deleted whatever its content, and the value returned tells only whether that
// deletion worked. An invalid reply or a failed release is reported through PrintAPIError, so 0
// does not mean that a mail was released.
int KvActionHandle::CheckResponseMail(KvMailMessage* mail) {
  if (!mail) return KV_ACT_ERR_NOT_RESPONSE;
  NOTEHANDLE reply = mail->GetNotehandle();
  KvTextList recipients;
  // Only the first recipient is compared with the approval address.
  if (mail->GetRecipients(&recipients) != 0 || recipients.GetCount() == 0 || recipients[0] != ZRN_APPROVALRECP)
    return KV_ACT_ERR_NOT_RESPONSE;
  if (!NSFItemIsPresent(reply, KV_MAIL_SUBJECT_ITEM, KV_MAIL_SUBJECT_ITEM_LEN)) return KV_ACT_ERR_NOT_RESPONSE;
  char subject[258] = {0};
  NSFItemGetText(reply, KV_MAIL_SUBJECT_ITEM, subject, 257);

  // From here result carries the first error, and each step runs only while it is 0. There is no
  // early return, so control reaches the deletion of the reply at the end.
  int result = 0;
  bool approve = strncmp(subject, ZRN_APPROVALTAG, 8) == 0;
  bool reject = strncmp(subject, ZRN_REJECTTAG, 8) == 0;
  NOTEID heldId = 0;
  // The mark takes the first 8 characters and the hexadecimal note id starts at offset 10, so at
  // least 11 are needed. Mark, two characters and "8F6" make 13, and the id read is 0x8F6.
  if ((!approve && !reject) || strlen(subject) < 11 || sscanf(subject + 10, "%X", &heldId) != 1)
    result = KV_ACT_ERR_INVALID_RESPONSE;

  // Declared outside the steps so that database and note stay open from the approver check to the
  // release. The note guard comes second and is therefore destroyed first, before its database
  // closes.
  DbGuard approval;
  NoteGuard held;
  char replySender[256] = {0};
  std::string approvers;
  if (result == 0 && approval.Open(ZRNAPPROVEDDBNAME) != NOERROR) result = KV_ACT_ERR_OPEN_DB;
  if (result == 0 && NSFNoteOpenExt(approval.Get(), heldId, OPEN_RAW_MIME, held.Out()) != NOERROR)
    result = KV_ACT_ERR_OPEN_NOTE;
  if (result == 0) {
    mail->GetSender(replySender, sizeof(replySender));
    char from[256] = {0};
    NSFItemGetText(reply, KV_MAIL_FROM_ITEM, from, sizeof(from));
    char list[256] = {0};
    // The list stored by RedirectMailImpl when the mail was held, not the current policy.
    NSFItemGetText(held.Get(), ZRNREDIRECTUSERFLAG, list, sizeof(list));
    approvers = list;
    // Only a reply made in Notes carries a sender the server vouches for.
    bool matched = false;
    if (from[0] && mail->IsSMTPFromNotes()) {
      for (const std::string& name : SplitNames(approvers)) {
        // Cleared for each name, so the address of the previous approver cannot count for this
        // one. A failed lookup is only printed: the name itself may still match.
        char address[MAXUSERNAME + 1] = {0};
        STATUS status = MailLookupAddress(name.c_str(), address);
        if (status != NOERROR) printf("MailLookupAddress error %d\n", status);
        // Both forms of the reply's sender, the From item and what GetSender gives, are compared
        // with both the approver's name and the address found for it. One match is enough.
        if (SameName(from, name) || SameName(replySender, name) || SameName(replySender, address) ||
            SameName(from, address))
          matched = true;
      }
    }
    if (!matched) {
      KVLOG(2, "ZRNERR_ACTION_INVALID_RESPONSE_MAIL");
      result = KV_ACT_ERR_INVALID_RESPONSE;
    }
  }

  if (result == 0) {
    // Everything needed from the held note is read before it is closed and moved: its sender for a
    // rejection, and the two texts.
    char heldSender[256] = {0};
    std::string heldFromField;
    {
      KvMailMessage heldMail;
      heldMail.Initialize(held.Get());
      heldMail.GetSender(heldSender, sizeof(heldSender));
      heldFromField = heldMail.GetFromField();
    }
    char approvedText[4096] = {0}, rejectedText[4096] = {0};
    NSFItemGetText(held.Get(), ZRNAPPROVEDSTRFLAG, approvedText, sizeof(approvedText));
    NSFItemGetText(held.Get(), ZRNREJECTEDSTRFLAG, rejectedText, sizeof(rejectedText));
    // The note is closed before MoveMail deletes it, and the guard's handle is nulled so that its
    // destructor does not close it a second time.
    NSFNoteClose(held.Get());
    *held.Out() = NULLHANDLE;
    NOTEID releasedId = 0;
    // The last argument 1 makes MoveMail delete the held note once the copy stands in the reply's
    // own database.
    result = MoveMail(approval.Get(), heldId, mail->GetDBhandle(), &releasedId, 1);
    NoteGuard released;
    if (result == 0 && NSFNoteOpenExt(mail->GetDBhandle(), releasedId, OPEN_RAW_MIME, released.Out()) != NOERROR)
      result = KV_ACT_ERR_OPEN_DB;
    std::string actionText;
    if (result == 0) {
      KvMailMessage releasedMail;
      releasedMail.Initialize(released.Get());
      if (approve) {
        KvTokenManager tokens;
        tokens.Initialize(1, nullptr);
        tokens.AddOneToken("Approver");
        // The approved text may contain the token "Approver", which is replaced by the sender of
        // the reply; the rejected text is used as it stands.
        tokens.SetItem("Approver", replySender, 0);
        char filled[4096] = {0};
        tokens.TokenReplaceEx(approvedText, filled, sizeof(filled), 0);
        actionText = filled;
      } else {
        actionText = rejectedText;
        // Back to its sender alone: what an address list would split in the
        // From value must not add recipients.
        std::string sender = KvMailAddress::SingleRecipient(heldSender, heldFromField);
        if (heldSender[0] && sender.empty()) KVLOG(1, "rejected mail: the sender %s is no single recipient", heldSender);
        // Replaces the original recipients, so a rejected mail no longer goes to them.
        releasedMail.SetRecipients(sender.c_str(), static_cast<int>(sender.size()));
      }
      releasedMail.InsertDisclaimer(KV_INSERT_AFTER_SUBJECT, actionText.c_str(), static_cast<int>(actionText.size()),
                                    nullptr);
      NOTEHANDLE n = released.Get();
      // The items added for holding must not travel with the mail, and the hold mark must go for
      // it to be released. The presence test keeps an absent item from counting as a failed
      // deletion.
      for (const char* item : {ZRNREDIRECTUSERFLAG, ZRNAPPROVEDSTRFLAG, ZRNREJECTEDSTRFLAG, KV_MESSAGE_HOLD_NAME})
        if (NSFItemIsPresent(n, item, Len(item)) && NSFItemDelete(n, item, Len(item)) != NOERROR)
          result = KV_ACT_ERR_DELETE;
      // Sets the return-receipt request again on a mail that carries the marker item.
      if (result == 0 && NSFItemIsPresent(n, IN_HasReturnReceipt, IN_HasReturnReceipt_LEN))
        NSFItemSetText(n, IN_ReturnReceipt, "1", 1);
      if (result == 0 && NSFNoteUpdateExtended(n, UPDATE_FORCE) != NOERROR) result = KV_ACT_ERR_UPDATE;
      // Logged only once the released mail is saved. "RA" stands for an approved mail and "RR" for
      // a rejected one.
      if (result == 0) {
        KvActionHandle logHandle;
        VirusLogInfoItem record;  // all fields empty
        snprintf(record.actualAction, sizeof(record.actualAction), "%s", approve ? "RA" : "RR");
        snprintf(record.event, sizeof(record.event), "%s", Catalogue(70070));
        snprintf(record.actionText, sizeof(record.actionText), "%s", actionText.c_str());
        KvTextList list;
        KvString joined;
        // Read after SetRecipients, so the record of a rejected mail names its sender as the
        // recipient.
        if (releasedMail.GetRecipients(&list) == 0) GetAllString(&list, &joined, ',');
        snprintf(record.recipients, sizeof(record.recipients), "%s", (joined.data() ? joined.data() : ""));
        releasedMail.GetSender(record.user, sizeof(record.user));
        NSFNoteGetInfo(n, _NOTE_OID, &record.unid);
        logHandle.WriteToVirusLog(&record);
      }
    }
  }
  if (result != 0) KvCommonUtil::PrintAPIError(static_cast<STATUS>(result & 0x3FFF));
  // The reply has done its work (or is not acceptable): it never reaches a
  // mail file.
  NOTEID replyId = mail->GetNoteID();
  if (replyId == 0) NSFNoteGetInfo(reply, _NOTE_ID, &replyId);
  // Without a note id there is nothing to delete, and that counts as success.
  STATUS deleted = replyId ? NSFNoteDelete(mail->GetDBhandle(), replyId, 0) : NOERROR;
  if (deleted == NOERROR && replyId && OSGetEnvironmentLong("ZRNSoftDelete") == 0)
    NSFNoteHardDelete(mail->GetDBhandle(), replyId, 0);
  KVLOG(2, "delete response_mail sError=%d", deleted);
  return deleted == NOERROR ? 0 : KvActionResult(KV_ACT_ERR_DELETE);
}

// kv_euq_scanner.cpp - the quarantine action with end-user quarantine that
// the anti-spam scanner and the graymail filter share (KvEUQScanner.h).
#include <string.h>

#include "KvCommonUtil.h"
#include "KvEUQScanner.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvText.h"
#include "../filters/kv_filter_settings.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"


// Both switches are judged by their first character. A missing EUQEnable reads as "0" and so is
// off. A missing EUQRange reads as "1", which covers all recipients.
void KvEUQScanner::ReadEUQSettings(KvRegKey* key, EUQSettings* settings) {
  KvFilterSettingReader reader(key);
  std::string enable = reader.TextOr("EUQEnable", "0");
  settings->enabled = !enable.empty() && (enable[0] == '1' || enable[0] == 'Y' || enable[0] == 'y');
  std::string range = reader.TextOr("EUQRange", "1");
  // Anything not starting with '1', an empty value included, limits the tagging to group members:
  // "2" gives true, "1" and "10" give false.
  settings->groupsOnly = range.empty() || range[0] != '1';
  // Cleared first so that a reused struct keeps no groups from an earlier read; without an
  // EUQGroup list it stays empty.
  settings->groups.clear();
  if (const KvTextList* groups = reader.List("EUQGroup"))
    for (WORD i = 0; i < groups->GetCount(); ++i) settings->groups.push_back((*groups)[i]);
}

// Joins the recipients with commas, the form handed to _matchGroups. A null mail or a failed read
// gives an empty string, so callers can't tell that from a mail without recipients.
std::string KvEUQScanner::RecipientText(KvMailMessage* mail) {
  KvTextList recipients;
  std::string text;
  if (!mail || mail->GetRecipients(&recipients) != 0) return text;
  for (WORD i = 0; i < recipients.GetCount(); ++i) {
    if (i) text += ',';
    text += recipients[i];
  }
  return text;
}

void KvEUQScanner::_doBlockAction(KvMailMessage* mail, bool notifyFirst, uint16_t* outcome) {
  *outcome = kOutcomePassed;
  // A missing action handle counts as a failed block, so the code past the status check can use
  // the pointer freely.
  int status = m_pActionHandle ? m_pActionHandle->BlockMail(mail) : -1;
  if (status != 0) {
    KVLOG(0, "block of the mail failed (%d): the mail stays held", status);
    *outcome = kOutcomeActionFailed;
    _writeLog(mail, kMsgActionFailed, nullptr);
    return;
  }
  // Notification waits until the block has succeeded; a mail that stays held sends none.
  if (notifyFirst) m_pActionHandle->SendNotification(mail, 0);
  *outcome = kOutcomeBlocked;
  _writeLog(mail, kMsgBlocked, nullptr);
}

// Returns whether the mail was quarantined, which _quarantineReplica needs to decide the fate of
// its copy; outcome carries the same result for the scan.
bool KvEUQScanner::_doEUQQuarantineAction(KvMailMessage* mail, uint16_t* outcome) {
  KvActionHandle::QuarantineLogInfoItem record;
  memset(&record, 0, sizeof record);
  kv_strncpy(record.blockType, _blockType(), sizeof record.blockType, 2);
  int status = m_pActionHandle ? m_pActionHandle->QuarantineMail(mail, &record, 1) : -1;
  if (status != 0) {
    KVLOG(0, "quarantine of the mail failed (%d): the mail stays held", status);
    *outcome = kOutcomeActionFailed;
    _writeLog(mail, kMsgActionFailed, nullptr);
    return false;
  }
  if (_notifyRecipients()) m_pActionHandle->SendNotification(mail, 0);
  *outcome = kOutcomeQuarantined;
  _writeLog(mail, kMsgQuarantined, record.noteId);
  return true;
}

// Sets the tag item to "1" and writes the note to disk. The outcome is left to the caller, and the
// pass is logged even when tagging fails.
void KvEUQScanner::_doEUQPassAction(KvMailMessage* mail) {
  NOTEHANDLE note = mail->GetNotehandle();
  const char* item = _euqTagItem();
  STATUS status = NSFItemSetText(note, item, "1", 1);
  if (status == NOERROR) status = NSFNoteUpdate(note, UPDATE_FORCE);
  // The mail is delivered either way: untagged it reaches the inbox.
  if (status != NOERROR) KVLOG(0, "cannot tag the mail with %s (%d): it is delivered untagged", item, status);
  _writeLog(mail, kMsgPassed, nullptr);
}

// Puts a copy addressed to the outside recipients into quarantine. On false the caller still has
// the original with its full recipient list and can quarantine that instead.
bool KvEUQScanner::_quarantineReplica(KvMailMessage* mail, const char* outside) {
  KvMailMessage copy;
  if (mail->Split(&copy) != NOERROR) {
    KVLOG(0, "cannot copy the mail for the recipients outside the EUQ groups");
    return false;
  }
  NOTEHANDLE handle = copy.GetNotehandle();
  if (copy.SetRecipients(outside, static_cast<int>(strlen(outside))) != 0 || copy.Save(UPDATE_FORCE) != NOERROR) {
    KVLOG(0, "cannot store the copy for the recipients outside the EUQ groups");
    NSFNoteClose(handle);
    return false;
  }
  // The ID is read after the save because a new note has none until it is first written.
  NOTEID copyId = 0;
  NSFNoteGetInfo(handle, _NOTE_ID, &copyId);
  // The copy's outcome is dropped: the scan reports on the original mail, which _doEUQAction
  // settles.
  uint16_t ignored = 0;
  bool quarantined = _doEUQQuarantineAction(&copy, &ignored);
  // A copy that did not reach the quarantine must not be routed.
  if (!quarantined && copyId != 0) NSFNoteDelete(mail->GetDBhandle(), copyId, 0);
  NSFNoteClose(handle);
  return quarantined;
}

void KvEUQScanner::_doEUQAction(KvMailMessage* mail, const EUQSettings& settings, uint16_t* outcome) {
  *outcome = kOutcomePassed;
  // With groups required but none configured nobody could qualify, so the mail gets the plain
  // quarantine, as when the feature is off.
  if (!settings.enabled || (settings.groupsOnly && settings.groups.empty())) {
    _doEUQQuarantineAction(mail, outcome);
    return;
  }
  if (!settings.groupsOnly) {
    _doEUQPassAction(mail);
    return;
  }
  std::string recipients = RecipientText(mail);
  std::string inside, outside;
  int match = _matchGroups(m_euqCache, recipients, settings.groups, &inside, &outside);
  switch (match) {
    case 1:
      _doEUQPassAction(mail);
      return;
    case 2:
      _doEUQQuarantineAction(mail, outcome);
      return;
    case 3:
      // For recipients "A,B" with just A in a group, inside is "A" and outside is "B": B's copy
      // goes to quarantine first, then the mail is narrowed to A and tagged.
      if (inside.empty() || outside.empty() || !_quarantineReplica(mail, outside.c_str())) {
        // Without the outside recipients' copy in quarantine, narrowing the
        // mail would lose it for them: the whole mail goes instead.
        _doEUQQuarantineAction(mail, outcome);
        return;
      }
      if (mail->SetRecipients(inside.c_str(), static_cast<int>(inside.size())) != 0)
        KVLOG(0, "cannot narrow the recipients to the EUQ groups");
      mail->Save(UPDATE_FORCE);
      _doEUQPassAction(mail);
      *outcome = kOutcomePassed;
      return;
    default:
      // The outcome stays kOutcomePassed, with no tag and no _writeLog entry.
      KVLOG(1, "EUQ group lookup failed for %s: the mail is left as it is", recipients.c_str());
      return;
  }
}

// kv_action_handle.cpp - the mail actions: release to the router, block,
// move, delay and quarantine, and the configuration reads they share.
//
// Delay and quarantine never lose a mail: the copy in the product database
// is completed and saved first, and only then is the source note deleted; a
// copy that cannot be completed is removed again and the mail stays where
// it was.
#include "KvActionEffects.h"
#include "KvActionHandle.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvDiskFullNotice.h"
#include "KvMailHold.h"
#include "KvMailMessage.h"
#include "KvRegKey.h"
#include "KvString.h"
#include "KvText.h"
#include "StringPool.h"
#include "kv_action_internal.h"
#include "notes/acl.h"
#include "notes/console.h"
#include "notes/mq.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/osenv.h"
#include "notes/osmem.h"

namespace kvaction {

// Closes the database when the scope ends; a guard that never opened one holds NULLHANDLE and does
// nothing.
DbGuard::~DbGuard() {
  if (m_db != NULLHANDLE) NSFDbClose(m_db);
}
STATUS DbGuard::Open(const char* name) { return KvCommonUtil::KvDbOpen(name, &m_db); }

// Declare a NoteGuard after the DbGuard of its database: locals are destroyed in reverse order, so
// the note is closed before the database it belongs to.
NoteGuard::~NoteGuard() {
  if (m_note != NULLHANDLE) NSFNoteClose(m_note);
}

// The name is read into a buffer of the full Notes length and then cut to fit, so callers may pass
// any non-zero size.
void ServerName(char* buffer, size_t size) {
  char name[MAXUSERNAME + 1] = {0};
  SECKFMGetUserName(name);
  snprintf(buffer, size, "%s", name);
}

// The note is first deleted the normal way, then removed for good unless notes.ini sets
// ZRNSoftDelete to a non-zero value; an absent setting reads as 0. The second step runs only when
// the first worked. Nothing is returned, so use it for clean-up where the original error matters
// more.
void DeleteNote(DBHANDLE db, NOTEID id) {
  if (NSFNoteDelete(db, id, 0) == NOERROR && OSGetEnvironmentLong("ZRNSoftDelete") == 0) NSFNoteHardDelete(db, id, 0);
}

}  // namespace kvaction

using kvaction::DbGuard;
using kvaction::NoteGuard;

// Releases a mail in one of two ways. A split mail, when the notes.ini switch is 1, is saved and
// handed to a queue by note id and database path, with its hold item left in place. Other mail
// loses its hold item and is saved.
int KvActionHandle::DeliverMail(KvMailMessage* mail) {
  if (!mail) return KvActionResult(KV_ACT_ERR_NO_MAIL);
  NOTEHANDLE note = mail->GetNotehandle();
  if (OSGetEnvironmentLong("ZRN_SPLITMAIL_RECALL_ENABLED") == 1 && NSFItemIsPresent(note, "ZRKQ_OriginalUNID", 17)) {
    KvCommonUtil::LogDebugMessage(0, "This splitted mail!\n");
    MQHANDLE queue = NULLHANDLE;
    // Opened before the note is saved, so a missing queue leaves the stored mail unchanged.
    if (MQOpen(KV_AdjustUNID_QUEUE, 0, &queue) != NOERROR) return KV_ACT_ERR_QUEUE;
    STATUS status = NSFNoteUpdateExtended(note, UPDATE_FORCE);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    char path[MAXPATH] = {0};
    NSFDbPathGet(mail->GetDBhandle(), path, nullptr);
    char text[512];
    // The message is the note id in hexadecimal, a blank and the database path: note 0x8F6 starts
    // with "8f6 ".
    snprintf(text, sizeof(text), "%x %s", id, path);
    KvCommonUtil::LogDebugMessage(0, "tempinfo is %s!\n", text);
    // Put only after a successful save, so that the reader of the queue finds the note as it is
    // meant to be.
    if (status == NOERROR) status = MQPut(queue, 1, text, static_cast<WORD>(strlen(text)), 0);
    KvCommonUtil::LogDebugMessage(0, "Put splitted mail to MQ!\n");
    MQClose(queue, 0);
    return KvActionResult(status);
  }
  STATUS status = NOERROR;
  // Deleted only when present, so a mail that was never held does not fail here.
  if (NSFItemIsPresent(note, KV_MESSAGE_HOLD_NAME, KV_MESSAGE_HOLD_NAME_LEN))
    status = NSFItemDelete(note, KV_MESSAGE_HOLD_NAME, KV_MESSAGE_HOLD_NAME_LEN);
  if (status == NOERROR) status = NSFNoteUpdateExtended(note, UPDATE_FORCE);
  if (status == NOERROR) {
    // Set after the update succeeded, so it tells what the stored note holds and not merely the
    // one in memory.
    mail->SetCrashMarkStored(NSFItemIsPresent(note, KV_ZRN_SKIP_MAIL, static_cast<WORD>(KV_ZRN_SKIP_MAIL_LEN)) != 0);
  } else {
    KvCommonUtil::PrintAPIError(status);
  }
  return KvActionResult(status);
}

// Declared ahead because FinishRemovals uses it before its definition.
static int RemoveSourceOrCopy(DBHANDLE source, NOTEID sourceId, DBHANDLE target, NOTEID copyId);

// Carries out removals still pending. Each one holds a bare database handle, so the mail's
// database must stay open until FinishRemovals has run or this object is gone.
KvActionHandle::~KvActionHandle() { FinishRemovals(); }

// Carries out the deletions that BlockMail and QuarantineMail put off while m_effects is set. One
// failure does not stop the others; the first error is the one returned. The list is cleared even
// then, so a failed removal is not tried again and a second call finds nothing to do.
int KvActionHandle::FinishRemovals() {
  int result = 0;
  for (const Removal& removal : m_removals) {
    int status = 0;
    // BlockMail queues copy 0, a plain deletion. Otherwise the entry comes from QuarantineMail and
    // names the copy that must be withdrawn if the source cannot be deleted.
    if (removal.copy == 0) {
      status = NSFNoteDelete(removal.db, removal.note, 0) == NOERROR ? 0 : KV_ACT_ERR_DELETE;
      if (status == 0 && OSGetEnvironmentLong("ZRNSoftDelete") == 0) NSFNoteHardDelete(removal.db, removal.note, 0);
    } else {
      // QuarantineMail closed its own handle on return, so the database is opened anew. If that
      // fails, the source is left alone.
      DbGuard quarantine;
      status = quarantine.Open(ZRNQUARATINEDBNAME) == NOERROR
                   ? RemoveSourceOrCopy(removal.db, removal.note, quarantine.Get(), removal.copy)
                   : KV_ACT_ERR_OPEN_DB;
    }
    if (status != 0) KVLOG(0, "note %X could not be taken out of its database (%d)", removal.note, status);
    if (result == 0) result = status;
  }
  m_removals.clear();
  return KvActionResult(result);
}

int KvActionHandle::BlockMail(KvMailMessage* mail) {
  if (!mail) return KvActionResult(KV_ACT_ERR_NO_MAIL);
  NOTEID id = mail->GetNoteID();
  if (id == 0) NSFNoteGetInfo(mail->GetNotehandle(), _NOTE_ID, &id);
  // With effects the deletion is only queued: 0 then means accepted, and the note exists until
  // FinishRemovals runs.
  if (m_effects) {
    m_removals.push_back({mail->GetDBhandle(), id, 0});
    return 0;
  }
  STATUS status = NSFNoteDelete(mail->GetDBhandle(), id, 0);
  if (OSGetEnvironmentLong("ZRNSoftDelete") == 0) NSFNoteHardDelete(mail->GetDBhandle(), id, 0);
  if (status != NOERROR) {
    KvCommonUtil::PrintAPIError(static_cast<STATUS>(KV_ACT_ERR_DELETE & 0xFFFF));
    return KvActionResult(KV_ACT_ERR_DELETE);
  }
  return 0;
}

// Copies the note, removes the crash sample tag from the copy and, if asked, deletes the source.
// The source goes only when both earlier steps worked, so a failure leaves the mail where it was.
int KvActionHandle::MoveMail(DBHANDLE source, NOTEID noteId, DBHANDLE target, NOTEID* newNoteId, int deleteSource) {
  KVLOG(0, "KvActionHandle::MoveMail start! DBhandle %x NoteID %x", source, noteId);
  NOTEID copyId = 0;
  STATUS status = NSFDbCopyNote(source, nullptr, nullptr, noteId, target, nullptr, nullptr, &copyId, nullptr);
  if (status != NOERROR) {
    KVLOG(2, "KvActionHandle::MoveMail is failed errorcode %x ", status);
    KvDiskFullNotice::Say(status);
    return KvActionResult(status);
  }
  // Set as soon as the copy exists, before the steps that can still fail. A caller that gets an
  // error and a non-zero id must remove that copy, as MoveIntoProductDb does.
  if (newNoteId) *newNoteId = copyId;
  {
    NoteGuard copy;
    status = NSFNoteOpen(target, copyId, 0, copy.Out());
    if (status == NOERROR) status = RemoveCrashSampleTag(copy.Get(), 1);
    if (status == NOERROR)
      KVLOG(3, "[success] Remove crash sample tag after MoveMail");
    else
      KVLOG(3, "[fail] Remove crash sample tag after MoveMail, error: %d", status);
    KvDiskFullNotice::Say(status);
  }
  if (deleteSource && status == NOERROR) {
    status = NSFNoteDelete(source, noteId, 0);
    if (status == NOERROR && OSGetEnvironmentLong("ZRNSoftDelete") == 0) NSFNoteHardDelete(source, noteId, 0);
  }
  KVLOG(0, "KvActionHandle::MoveMail end! DBhandle %x NoteID %x", target, copyId);
  return KvActionResult(status);
}

// The last step of a move into a product database: the source note goes;
// when it cannot, the copy is taken away again so the mail is in one place.
// On a full disk that may fail too: the copy keeps the source's UNID, so
// the copy the next scan of the held mail makes takes its place instead of
// standing beside it.
static int RemoveSourceOrCopy(DBHANDLE source, NOTEID sourceId, DBHANDLE target, NOTEID copyId) {
  STATUS status = NSFNoteDelete(source, sourceId, 0);
  // A failed deletion is reported as an error even when the copy was withdrawn cleanly: the mail
  // has not moved.
  if (status != NOERROR) {
    KvDiskFullNotice::Say(status);
    STATUS copyGone = NSFNoteDelete(target, copyId, 0);
    if (copyGone == NOERROR && OSGetEnvironmentLong("ZRNSoftDelete") == 0) NSFNoteHardDelete(target, copyId, 0);
    if (copyGone != NOERROR)
      KVLOG(0, "note %X stays held and its copy %X stays too (%d): the next scan's copy replaces it", sourceId, copyId,
            copyGone);
    return KV_ACT_ERR_DELETE;
  }
  // The source is already deleted at this point, so the outcome of the hard deletion does not
  // change the result.
  if (OSGetEnvironmentLong("ZRNSoftDelete") == 0) NSFNoteHardDelete(source, sourceId, 0);
  return 0;
}

// First step of a move: on success both notes exist and both ids are set. The caller then
// completes the copy, saves it with SaveProductCopy and calls FinishMove, in that order.
int KvActionHandle::MoveIntoProductDb(KvMailMessage* mail, DBHANDLE target, NOTEID* sourceId, NOTEID* copyId) {
  *sourceId = mail->GetNoteID();
  // The mail object may have no id, shown by 0; the open note is then asked for it.
  if (*sourceId == 0) NSFNoteGetInfo(mail->GetNotehandle(), _NOTE_ID, sourceId);
  *copyId = 0;
  int rc = MoveMail(mail->GetDBhandle(), *sourceId, target, copyId, 0);
  // A copy made before a later step failed would be a second mail.
  if (rc != 0 && *copyId != 0) kvaction::DeleteNote(target, *copyId);
  return rc;
}

// Call it only after SaveProductCopy returned 0, since it deletes the source. On an error the mail
// has to be taken as still in its old place.
int KvActionHandle::FinishMove(KvMailMessage* mail, NOTEID sourceId, DBHANDLE target, NOTEID copyId) {
  return RemoveSourceOrCopy(mail->GetDBhandle(), sourceId, target, copyId);
}

// Checks the note, then writes it. On failure it deletes the copy itself, so callers only report
// the error. The caller keeps the open note handle and still has to close it.
int KvActionHandle::SaveProductCopy(DBHANDLE target, NOTEHANDLE copy, NOTEID copyId) {
  int status = 0;
  STATUS checked = NSFNoteCheck(copy);
  if (checked != NOERROR) {
    KVLOG(2, "NSFNoteCheck failed! notehandle = %x", copy);
    status = checked;
  } else {
    STATUS saved = NSFNoteUpdateExtended(copy, UPDATE_FORCE);
    if (saved != NOERROR) {
      KvDiskFullNotice::Say(saved);
      status = KV_ACT_ERR_UPDATE;
    }
  }
  // An unfinished copy would never be released: take it away again.
  if (status != 0) kvaction::DeleteNote(target, copyId);
  return status;
}

// Stores the mail in the delay database together with its time window and week days. Each error
// before FinishMove leaves the source untouched and removes the copy, if one was made.
int KvActionHandle::DelayMail(KvMailMessage* mail, TIMEDATE start, TIMEDATE end, const char* weekDays) {
  if (!mail) return KvActionResult(KV_ACT_ERR_NO_MAIL);
  DbGuard delayDb;
  STATUS opened = delayDb.Open(ZRNDELAYEDDBNAME);
  if (opened != NOERROR) return kvaction::StoreFailed(ZRNDELAYEDDBNAME, opened, KvActionResult(KV_ACT_ERR_OPEN_DB));
  NOTEID sourceId = 0, copyId = 0;
  int rc = MoveIntoProductDb(mail, delayDb.Get(), &sourceId, &copyId);
  if (rc != 0) return kvaction::StoreFailed(ZRNDELAYEDDBNAME, static_cast<STATUS>(rc & 0xFFFF), rc);
  int status = 0;
  {
    NoteGuard copy;
    if ((opened = NSFNoteOpenExt(delayDb.Get(), copyId, OPEN_RAW_MIME, copy.Out())) != NOERROR) {
      kvaction::DeleteNote(delayDb.Get(), copyId);
      return kvaction::StoreFailed(ZRNDELAYEDDBNAME, opened, KvActionResult(KV_ACT_ERR_OPEN_DB));
    }
    // The item is 8 characters wide whatever is passed: "0110" becomes "01100000", a longer text
    // is cut at 8, and null leaves the zeros. The ninth byte stays the terminator.
    char days[9] = "00000000";
    if (weekDays) memcpy(days, weekDays, strnlen(weekDays, 8));
    if (NSFItemSetTime(copy.Get(), "$$DelayMail_StartTime", &start) != NOERROR ||
        NSFItemSetTime(copy.Get(), "$$DelayMail_EndTime", &end) != NOERROR ||
        NSFItemSetText(copy.Get(), "$$DelayMail_WeekDay", days, 8) != NOERROR) {
      kvaction::DeleteNote(delayDb.Get(), copyId);
      return kvaction::StoreFailed(ZRNDELAYEDDBNAME, static_cast<STATUS>(KV_ACT_ERR_ITEM & 0xFFFF),
                                   KvActionResult(KV_ACT_ERR_ITEM));
    }
    // The copy is closed at the end of this block, before the source is removed.
    status = SaveProductCopy(delayDb.Get(), copy.Get(), copyId);
  }
  if (status != 0) {
    KvCommonUtil::PrintAPIError(static_cast<STATUS>(status & 0xFFFF));
    return kvaction::StoreFailed(ZRNDELAYEDDBNAME, static_cast<STATUS>(status & 0xFFFF), KvActionResult(status));
  }
  return KvActionResult(FinishMove(mail, sourceId, delayDb.Get(), copyId));
}

// Copies the mail into the quarantine database, writes the log items onto the copy and then
// deletes the source if asked. With m_effects set, the copy is also marked with a key, so a
// repeated run can find it instead of making a second one, and the deletion is left to
// FinishRemovals.
int KvActionHandle::QuarantineMail(KvMailMessage* mail, QuarantineLogInfoItem* record, int deleteSource) {
  if (!mail || !record) return KvActionResult(KV_ACT_ERR_NO_MAIL);
  // Taken before the first step that can fail, so a call that fails later has used up its key all
  // the same.
  std::string effectKey = m_effects ? m_effects->NextKey(KvActionEffects::kQuarantine) : std::string();
  DbGuard quarantine;
  STATUS opened = quarantine.Open(ZRNQUARATINEDBNAME);
  if (opened != NOERROR)
    return kvaction::StoreFailed(ZRNQUARATINEDBNAME, opened, KvActionResult(KV_ACT_ERR_OPEN_DB));
  // The path of the source database is recorded for tasks other than real-time mail.
  if (m_taskType != kRealTimeMail) {
    char path[MAXPATH] = {0};
    NSFDbPathGet(mail->GetDBhandle(), path, nullptr);
    snprintf(record->sourceDb, sizeof(record->sourceDb), "%s", path);
  }
  NOTEID sourceId = 0, copyId = 0;
  if (!effectKey.empty() && m_effects->Find(effectKey, &copyId)) {
    // An interrupted run made this copy already: it stands for the one this
    // action would make, and only the rest of a move is left to do.
    KVLOG(2, "QuarantineMail: copy made before as note %X (%s)", copyId, effectKey.c_str());
    snprintf(record->noteId, sizeof(record->noteId), "NT%x", copyId);
    // Without deletion nothing is left to do, as the log items are not written again. Otherwise
    // the source is queued together with the copy found.
    if (!deleteSource) return 0;
    sourceId = mail->GetNoteID();
    if (sourceId == 0) NSFNoteGetInfo(mail->GetNotehandle(), _NOTE_ID, &sourceId);
    m_removals.push_back({mail->GetDBhandle(), sourceId, copyId});
    return 0;
  }
  int rc = MoveIntoProductDb(mail, quarantine.Get(), &sourceId, &copyId);
  if (rc != 0) return kvaction::StoreFailed(ZRNQUARATINEDBNAME, static_cast<STATUS>(rc & 0xFFFF), rc);
  int status = 0;
  {
    NoteGuard copy;
    if ((opened = NSFNoteOpenExt(quarantine.Get(), copyId, OPEN_RAW_MIME, copy.Out())) != NOERROR) {
      kvaction::DeleteNote(quarantine.Get(), copyId);
      return kvaction::StoreFailed(ZRNQUARATINEDBNAME, opened, KvActionResult(KV_ACT_ERR_OPEN_DB));
    }
    // While the log items are written the record carries the source's id, padded to eight digits;
    // afterwards it carries the copy's, unpadded. Id 0x8F6 would read "NT000008F6" in the first
    // form and "NT8f6" in the second.
    snprintf(record->noteId, sizeof(record->noteId), "NT%8.8X", sourceId);
    status = WriteToQuarantineLog(copy.Get(), record);
    snprintf(record->noteId, sizeof(record->noteId), "NT%x", copyId);
    // Removed from the copy only; the source note is not changed.
    for (const char* mark : {"X_ZELK_SCAN_TYPE", "X_ZELK_RULE_SETTING", "X_ZELK_SUSPICIOUSFILE"})
      if (NSFItemIsPresent(copy.Get(), mark, static_cast<WORD>(strlen(mark))))
        NSFItemDelete(copy.Get(), mark, static_cast<WORD>(strlen(mark)));
    bool keyed = false;
    if (!effectKey.empty()) {
      std::string run = m_effects->RunPart();
      // True only when both the key and the run were written to the copy. Without them the copy is
      // still saved but not recorded.
      keyed =
          NSFItemSetText(copy.Get(), KvActionEffects::kItem, effectKey.c_str(), static_cast<WORD>(effectKey.size())) ==
              NOERROR &&
          NSFItemSetText(copy.Get(), KvActionEffects::kRunItem, run.c_str(), static_cast<WORD>(run.size())) == NOERROR;
    }
    int saved = SaveProductCopy(quarantine.Get(), copy.Get(), copyId);
    // Recorded only after the save, so a key does not point to a copy that was taken away.
    if (saved == 0 && keyed) m_effects->Recorded(effectKey, copyId);
    // A copy that is saved holds the items written so far and counts as
    // quarantined; one that is not was taken away again.
    status = saved;
  }
  if (status != 0) {
    KVLOG(2, "QuarantineMail failed! error = 0x%x", status);
    // SaveProductCopy removed the copy, so the record must not name it.
    record->noteId[0] = '\0';
    return kvaction::StoreFailed(ZRNQUARATINEDBNAME, static_cast<STATUS>(status & 0xFFFF), KvActionResult(status));
  }
  // With effects the source stays until FinishRemovals; without them it is deleted at once below.
  if (deleteSource && m_effects) {
    m_removals.push_back({mail->GetDBhandle(), sourceId, copyId});
    return 0;
  }
  if (deleteSource) {
    rc = FinishMove(mail, sourceId, quarantine.Get(), copyId);
    if (rc != 0) record->noteId[0] = '\0';
    return KvActionResult(rc);
  }
  return 0;
}

// Reads a setting and puts the default into the buffer when the key is null or the value cannot be
// read. The returned status tells which case it was, so callers content with the default may
// ignore it. defaultValue is text for the two text kinds but must point to an int32_t for a
// number.
int KvActionHandle::GetPolicySetting(KvRegKey* key, const char* name, uint32_t type, void* buffer, uint32_t size,
                                     const void* defaultValue, char separator) {
  if (!buffer || size == 0) return 0;
  char* out = static_cast<char*>(buffer);
  uint16_t status = KV_REG_ERR_NO_VALUE;
  uint32_t length = 0;
  switch (type) {
    case KV_REG_TEXT: {
      if (key) status = key->GetValue(name, out, KV_REG_TEXT, size, &length);
      if (status == 0) {
        // Zero bytes inside the value separate its lines and become carriage returns; the last
        // byte is spared as it may be the terminator. Six bytes a, b, 0, c, d, 0 give "ab", a
        // carriage return and "cd".
        for (uint32_t i = 0; i + 1 < length && i < size; ++i)
          if (out[i] == '\0') out[i] = '\r';
        // Ends the text after the value, or in the last byte of the buffer when the value fills
        // it.
        out[length < size ? length : size - 1] = '\0';
      } else {
        snprintf(out, size, "%s", defaultValue ? static_cast<const char*>(defaultValue) : "");
      }
      return status;
    }
    case KV_REG_TEXTLIST: {
      // The tree hands out its text-list object for this kind.
      KvItem* object = nullptr;
      if (key) status = key->GetValue(name, &object, KV_REG_TEXTLIST, sizeof(object), &length);
      std::string joined;
      // Entries are joined with the separator between them only: "a" and "b" with a comma give
      // "a,b". The list object is read here and not freed.
      if (status == 0 && object) {
        const std::vector<std::string>& entries = static_cast<KvTextList*>(object)->GetEntries();
        for (size_t i = 0; i < entries.size(); ++i) {
          if (i) joined += separator;
          joined += entries[i];
        }
      } else {
        joined = defaultValue ? static_cast<const char*>(defaultValue) : "";
      }
      snprintf(out, size, "%s", joined.c_str());
      return status;
    }
    case KV_REG_NUMBER: {
      int32_t value = 0;
      if (key) status = key->GetValue(name, &value, KV_REG_NUMBER, sizeof(value), &length);
      if (status != 0) value = defaultValue ? *static_cast<const int32_t*>(defaultValue) : 0;
      // A buffer under four bytes is left as it was.
      if (size >= sizeof(value)) memcpy(out, &value, sizeof(value));
      return status;
    }
    default:
      return 0;
  }
}

// Appends to what text already holds, so pass an empty one for a fresh list. The last entry gets 0
// in place of the separator. Returns the number of entries, 0 also for null arguments.
int KvActionHandle::GetAllString(KvTextList* list, KvString* text, char separator) {
  if (!list || !text) return 0;
  for (WORD i = 0; i < list->GetCount(); ++i) text->cat((*list)[i].c_str(), i + 1 < list->GetCount() ? separator : 0);
  return list->GetCount();
}

// Reads the owner from the calendar profile of the mail's database. The buffer is emptied first,
// so it holds "" when the profile cannot be opened.
int KvActionHandle::GetMailDatabaseOwner(KvMailMessage* mail, char* buffer, int size) {
  if (!mail) return KV_ACT_ERR_OPEN_NOTE;
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  NoteGuard profile;
  STATUS status = NSFProfileOpen(mail->GetDBhandle(), ZRN_MAIL_CALENDAR_PROFILE_FORM,
                                 ZRN_MAIL_CALENDAR_PROFILE_FORM_LEN, nullptr, 0, FALSE, profile.Out());
  if (status != NOERROR) return status;
  WORD n = NSFItemGetText(profile.Get(), ZRNDBOWNERFLAG, buffer, static_cast<WORD>(size));
  // Keeps the terminator inside the buffer: with size 16 and 16 bytes read it goes to index 15.
  buffer[n < size ? n : size - 1] = '\0';
  return 0;
}

namespace {
struct ManagerCollector {
  std::string names;
};
// Called by ACLEnumEntries for each entry; parameter is the ManagerCollector. Only entries with
// manager level that are typed as a person count, so groups and servers are passed over.
void CollectManager(void* parameter, char* name, WORD level, ACL_PRIVILEGES*, WORD flags) {
  if (level != ACL_LEVEL_MANAGER || !(flags & ACL_FLAG_PERSON)) return;
  std::string& names = static_cast<ManagerCollector*>(parameter)->names;
  if (!names.empty()) names += ",";
  names += name;
}
}  // namespace

// Gives the managers as one comma-separated text, cut to the buffer. It is written even when the
// enumeration fails, then with the names gathered so far, so the status must be looked at too.
int KvActionHandle::GetDatabaseAdmin(KvMailMessage* mail, char* buffer, int size) {
  if (!mail) return KV_ACT_ERR_OPEN_NOTE;
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  DHANDLE acl = NULLHANDLE;
  STATUS status = NSFDbReadACL(mail->GetDBhandle(), &acl);
  if (status != NOERROR) return status;
  ManagerCollector collector;
  status = ACLEnumEntries(acl, CollectManager, &collector);
  // The ACL memory belongs to the caller of NSFDbReadACL; it is freed here whether or not the
  // enumeration worked.
  OSMemFree(acl);
  snprintf(buffer, size, "%s", collector.names.c_str());
  return status;
}

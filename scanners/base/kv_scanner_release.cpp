// kv_scanner_release.cpp - the test for a mail released from quarantine.
//
// A released mail carries "RefUNID", the UNID of its quarantine document.
// That item alone is written by whoever sends the mail, so it proves
// nothing: a sender could name any quarantine document and have the mail
// skip the virus scan. The release therefore also leaves a record in the
// quarantine document itself (WriteReleaseRecord: the UNID of the released
// mail in "ZRNReleasedUNID"), which only the product writes; the mail counts
// as released only when that record names the mail being scanned.
#include <stdio.h>
#include <string.h>

#include "KvCommonUtil.h"
#include "KvMailMessage.h"
#include "KvScanner.h"
#include "StringPool.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace {

constexpr char kRefUnidItem[] = "RefUNID";
constexpr char kReleasedUnidItem[] = "ZRNReleasedUNID";

// Closes what it holds on every path.
class QuarantineDocument {
 public:
  ~QuarantineDocument() {
    if (note_ != NULLHANDLE) NSFNoteClose(note_);
    if (db_ != NULLHANDLE) NSFDbClose(db_);
  }
  bool Open(const char* refUnid) {
    UNIVERSALNOTEID unid;
    KvScanner::convertStringToUNID(const_cast<char*>(refUnid), &unid);
    if (NSFDbOpen(ZRNQUARATINEDBNAME, &db_) != NOERROR) {
      db_ = NULLHANDLE;
      return false;
    }
    if (NSFNoteOpenByUNID(db_, &unid, 0, &note_) != NOERROR) {
      note_ = NULLHANDLE;
      return false;
    }
    return true;
  }
  NOTEHANDLE note() const { return note_; }

 private:
  DBHANDLE db_ = NULLHANDLE;
  NOTEHANDLE note_ = NULLHANDLE;
};

bool NoteUnidText(NOTEHANDLE note, char* out) {
  if (note == NULLHANDLE) return false;
  ORIGINATORID oid;
  memset(&oid, 0, sizeof(oid));
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  UNIVERSALNOTEID unid;
  unid.File = oid.File;
  unid.Note = oid.Note;
  KvScanner::convertUNIDToString(unid, out);
  return true;
}

}  // namespace

void KvScanner::convertStringToUNID(char* text, UNIVERSALNOTEID* unid) {
  if (!unid) return;
  memset(unid, 0, sizeof(*unid));
  if (text) ::convertStringToUNID(text, unid);
}

void KvScanner::convertUNIDToString(const UNIVERSALNOTEID& unid, char* out) {
  snprintf(out, 33, "%08X%08X%08X%08X", static_cast<unsigned>(unid.File.Innards[1]),
           static_cast<unsigned>(unid.File.Innards[0]), static_cast<unsigned>(unid.Note.Innards[1]),
           static_cast<unsigned>(unid.Note.Innards[0]));
}

int KvScanner::IsValidForwardMail(KvMailMessage* mail) {
  if (!mail || mail->GetNotehandle() == NULLHANDLE) return 0;
  char refUnid[254] = {0};
  if (NSFItemGetText(mail->GetNotehandle(), kRefUnidItem, refUnid, sizeof(refUnid)) == 0 || !refUnid[0]) return 0;
  QuarantineDocument document;
  if (!document.Open(refUnid)) return 0;
  char released[64] = {0};
  NSFItemGetText(document.note(), kReleasedUnidItem, released, sizeof(released));
  char own[33] = {0};
  if (!released[0] || !NoteUnidText(mail->GetNotehandle(), own)) return 0;
  if (strcasecmp(released, own) != 0) {
    KVLOG(1, "RefUNID %s names a quarantine document not released as this mail", refUnid);
    return 0;
  }
  return 1;
}

int KvScanner::WriteReleaseRecord(const char* refUnid, KvMailMessage* released) {
  if (!refUnid || !released) return KvActionResult(KV_ACT_ERR_OPEN_NOTE);
  char own[33] = {0};
  if (!NoteUnidText(released->GetNotehandle(), own)) return KvActionResult(KV_ACT_ERR_OPEN_NOTE);
  QuarantineDocument document;
  if (!document.Open(refUnid)) return KvActionResult(KV_ACT_ERR_OPEN_NOTE);
  STATUS status = NSFItemSetText(document.note(), kReleasedUnidItem, own, MAXWORD);
  if (status == NOERROR) status = NSFNoteUpdate(document.note(), 0);
  return status;
}

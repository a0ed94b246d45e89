// mail_reading.h - test helpers shared by the server's unit tests and the
// end-to-end mail tests, reading delivered mail as a mail client does: the
// note ids a mail file's inbox lists, and a rich-text body as plain text.
#ifndef DOMSIM_TESTS_MAIL_READING_H
#define DOMSIM_TESTS_MAIL_READING_H

#include <string>
#include <vector>

#include "notes/compound.h"
#include "notes/nif.h"
#include "notes/nsfitem.h"
#include "notes/osmem.h"

namespace domsim {

// Reads up to 100 entries of the ($Inbox) view (more than any test files),
// in view order; the first failing call's status otherwise.
inline STATUS ReadInboxEntries(DBHANDLE db, std::vector<NOTEID>* ids) {
  ids->clear();
  NOTEID inbox = 0;
  STATUS status = NIFFindDesignNote(db, "($Inbox)", NOTE_CLASS_VIEW, &inbox);
  if (status != NOERROR) return status;
  HCOLLECTION collection = NULLHANDLE;
  status = NIFOpenCollection(db, db, inbox, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR) return status;
  COLLECTIONPOSITION position = {};
  DHANDLE buffer = NULLHANDLE;
  DWORD returned = 0;
  WORD signal = 0;
  status = NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 100, READ_MASK_NOTEID, &buffer,
                          nullptr, nullptr, &returned, &signal);
  NIFCloseCollection(collection);
  if (buffer) {
    const NOTEID* entries = static_cast<const NOTEID*>(OSLockObject(buffer));
    if (status == NOERROR) ids->assign(entries, entries + returned);
    OSUnlockObject(buffer);
    OSMemFree(buffer);
  }
  return status;
}

// The note's "Body" item converted to plain text (lines ended by "\n"), and
// the item's type for the caller to check; the first failing call's status.
inline STATUS ReadBodyText(NOTEHANDLE note, WORD* type, std::string* plain) {
  plain->clear();
  BLOCKID value;
  DWORD length = 0;
  STATUS status = NSFItemInfo(note, "Body", 4, nullptr, type, &value, &length);
  if (status != NOERROR) return status;
  DHANDLE text = NULLHANDLE;
  DWORD textLength = 0;
  status = ConvertItemToText(value, length, "\n", 1000, &text, &textLength, TRUE);
  if (status != NOERROR) return status;
  plain->assign(static_cast<char*>(OSLockObject(text)), textLength);
  OSUnlockObject(text);
  OSMemFree(text);
  return NOERROR;
}

}  // namespace domsim

#endif  // DOMSIM_TESTS_MAIL_READING_H

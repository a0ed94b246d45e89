// inbox_entries.h - test helper shared by the server's unit tests and the
// end-to-end mail tests: the note ids a mail file's inbox lists, read
// through the view calls a mail client uses.
#ifndef DOMSIM_TESTS_INBOX_ENTRIES_H
#define DOMSIM_TESTS_INBOX_ENTRIES_H

#include <vector>

#include "notes/nif.h"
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

}  // namespace domsim

#endif  // DOMSIM_TESTS_INBOX_ENTRIES_H

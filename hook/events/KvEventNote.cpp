// The note of an event, opened again in this process (see KvEventNote.h).
#include "KvEventNote.h"

#include <strings.h>

#include "notes/em.h"
#include "notes/nsfdb.h"

namespace {

// Opens a note and keeps its handles until destruction. The open variants end in OpenWith, which
// stores the database handle before opening the note. Only Open marks the database as owned; a
// handle passed in by a caller stays the caller's to close. Use an object for one open, since
// OpenWith overwrites the handles it holds.
const DWORD kOpenRawMime = 0x3000000;
const char* const kConfigDatabases[] = {"zrn/zrconf.nsf", "zrn/zrftypes.nsf", "zrn/zrlists.nsf"};

}  // namespace

bool IsNoteUpdateEvent(WORD eventId) { return eventId == EM_NSFNOTEUPDATE || eventId == EM_NSFNOTEUPDATEXTENDED; }

bool IsNoteOpenEvent(WORD eventId) {
  return eventId == EM_NSFNOTEOPEN || eventId == EM_NSFNOTEOPENBYUNID || eventId == EM_NSFNOTEOPENEXTENDED;
}

bool IsConfigDatabasePath(const char* path) {
  for (const char* name : kConfigDatabases) {
    if (strcasecmp(path, name) == 0) return true;
  }
  return false;
}

KvEventNote::~KvEventNote() {
  // The note goes first because it belongs to the database closed next.
  if (note_ != NULLHANDLE) NSFNoteClose(note_);
  if (db_ != NULLHANDLE && ownsDb_) NSFDbClose(db_);
}

bool KvEventNote::Open(const char* path, NOTEID noteId) {
  if (NSFDbOpen(path, &db_) != NOERROR) {
    db_ = NULLHANDLE;
    return false;
  }
  // Set before the note is opened, so the destructor closes the database even if that open fails.
  ownsDb_ = true;
  return OpenIn(db_, noteId);
}

bool KvEventNote::OpenIn(DBHANDLE db, NOTEID noteId) { return OpenWith(db, noteId, kOpenRawMime); }

bool KvEventNote::OpenSummaryIn(DBHANDLE db, NOTEID noteId) {
  return OpenWith(db, noteId, kOpenRawMime | OPEN_SUMMARY);
}

bool KvEventNote::OpenWith(DBHANDLE db, NOTEID noteId, DWORD flags) {
  db_ = db;
  if (NSFNoteOpenExt(db_, noteId, flags, &note_) != NOERROR) {
    note_ = NULLHANDLE;
    return false;
  }
  return true;
}

// What the hook and the event filter share about the note of an event: the
// kind of event, the configuration databases, and the note opened again by
// its database path and note id (raw MIME), closed on scope exit.
#ifndef HOOK_KVEVENTNOTE_H
#define HOOK_KVEVENTNOTE_H

#include "notes/global.h"
#include "notes/nsfnote.h"

// Events 47 and 102.
bool IsNoteUpdateEvent(WORD eventId);
// Events 5, 10 and 64.
bool IsNoteOpenEvent(WORD eventId);
// zrn/zrconf.nsf, zrn/zrftypes.nsf or zrn/zrlists.nsf, without regard to case.
bool IsConfigDatabasePath(const char* path);

class KvEventNote {
 public:
  KvEventNote() : db_(NULLHANDLE), note_(NULLHANDLE), ownsDb_(false) {}
  ~KvEventNote();
  KvEventNote(const KvEventNote&) = delete;
  KvEventNote& operator=(const KvEventNote&) = delete;

  // Opens the database by path and the note by id (open flags 0x3000000);
  // false when either cannot be opened.
  bool Open(const char* path, NOTEID noteId);
  // Opens the note by id in a database the caller keeps open (same flags);
  // the database is not closed with the note.
  bool OpenIn(DBHANDLE db, NOTEID noteId);
  // The same with the note's summary items only (OPEN_SUMMARY as well): a
  // look at its small text items copies none of its bodies. Such a note
  // cannot be updated.
  bool OpenSummaryIn(DBHANDLE db, NOTEID noteId);
  NOTEHANDLE note() const { return note_; }

 private:
  bool OpenWith(DBHANDLE db, NOTEID noteId, DWORD flags);

  DBHANDLE db_;
  NOTEHANDLE note_;
  bool ownsDb_;
};

#endif  // HOOK_KVEVENTNOTE_H

// CNoteDocument - scope holder of one open note of an open database: the
// database handle, the note handle, the note id and the open status. The
// destructor closes the note when one is open; the database stays with its
// owner.
#ifndef REALSCAN_CNOTEDOCUMENT_H
#define REALSCAN_CNOTEDOCUMENT_H

#include "notes/global.h"
#include "notes/nsfdb.h"

class CNoteDocument {
 public:
  CNoteDocument(DBHANDLE db, NOTEID noteId) : m_hDb(db), m_hNote(NULLHANDLE), m_noteId(noteId), m_status(0) {}
  ~CNoteDocument() { Close(); }
  CNoteDocument(const CNoteDocument&) = delete;
  CNoteDocument& operator=(const CNoteDocument&) = delete;

  // Opens the note with NSFNoteOpenExt and these flags; the status is kept.
  STATUS Open(DWORD flags);
  void Close();

  bool IsOpen() const { return m_hNote != NULLHANDLE; }
  STATUS GetStatus() const { return m_status; }
  NOTEHANDLE GetNoteHandle() const { return m_hNote; }
  DBHANDLE GetDbHandle() const { return m_hDb; }
  NOTEID GetNoteId() const { return m_noteId; }

 private:
  DBHANDLE m_hDb;
  NOTEHANDLE m_hNote;
  NOTEID m_noteId;
  STATUS m_status;
};

#endif  // REALSCAN_CNOTEDOCUMENT_H

// NotesHandles - guards that close a database or a note handle of the
// patch library on every path.
#ifndef INSTALL_PATCH_NOTESHANDLES_H
#define INSTALL_PATCH_NOTESHANDLES_H

#include "notes/nsfdb.h"
#include "notes/nsfnote.h"

class PatchDatabase {
 public:
  PatchDatabase() = default;
  ~PatchDatabase() { Close(); }
  PatchDatabase(const PatchDatabase&) = delete;
  PatchDatabase& operator=(const PatchDatabase&) = delete;

  STATUS Open(const char* path) {
    Close();
    return NSFDbOpen(path, &handle_);
  }
  // Takes over a handle opened elsewhere (NSFDbCreateAndCopy).
  void Adopt(DBHANDLE handle) {
    Close();
    handle_ = handle;
  }
  void Close() {
    if (handle_ != NULLHANDLE) NSFDbClose(handle_);
    handle_ = NULLHANDLE;
  }
  DBHANDLE get() const { return handle_; }

 private:
  DBHANDLE handle_ = NULLHANDLE;
};

class PatchNote {
 public:
  PatchNote() = default;
  ~PatchNote() { Close(); }
  PatchNote(const PatchNote&) = delete;
  PatchNote& operator=(const PatchNote&) = delete;

  STATUS Open(DBHANDLE db, NOTEID id, WORD flags) {
    Close();
    return NSFNoteOpen(db, id, flags, &handle_);
  }
  // Takes over a note handle made elsewhere (NSFNoteCreate).
  void Adopt(NOTEHANDLE handle) {
    Close();
    handle_ = handle;
  }
  void Close() {
    if (handle_ != NULLHANDLE) NSFNoteClose(handle_);
    handle_ = NULLHANDLE;
  }
  NOTEHANDLE get() const { return handle_; }

 private:
  NOTEHANDLE handle_ = NULLHANDLE;
};

#endif  // INSTALL_PATCH_NOTESHANDLES_H

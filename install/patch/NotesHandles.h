// NotesHandles - guards that close a database or a note handle, free a
// memory block and compile a formula for the patch library, on every path.
#ifndef INSTALL_PATCH_NOTESHANDLES_H
#define INSTALL_PATCH_NOTESHANDLES_H

#include <string>

#include "notes/formula.h"
#include "notes/nsfdb.h"
#include "notes/nsfnote.h"
#include "notes/osmem.h"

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

// A memory block (an access control list copy, a list buffer, a compiled
// formula), freed with OSMemFree.
class PatchMemory {
 public:
  PatchMemory() = default;
  ~PatchMemory() {
    if (handle_ != NULLHANDLE) OSMemFree(handle_);
  }
  PatchMemory(const PatchMemory&) = delete;
  PatchMemory& operator=(const PatchMemory&) = delete;
  DHANDLE* out() { return &handle_; }
  DHANDLE get() const { return handle_; }

 private:
  DHANDLE handle_ = NULLHANDLE;
};

// A compiled formula, freed with its guard.
class PatchFormula {
 public:
  STATUS Compile(const std::string& text) {
    STATUS compileError = NOERROR;
    return NSFFormulaCompile(nullptr, 0, text.c_str(), static_cast<WORD>(text.size()), memory_.out(), &length_,
                             &compileError, nullptr, nullptr, nullptr, nullptr);
  }
  FORMULAHANDLE get() const { return memory_.get(); }
  WORD length() const { return length_; }

 private:
  PatchMemory memory_;
  WORD length_ = 0;
};

#endif  // INSTALL_PATCH_NOTESHANDLES_H

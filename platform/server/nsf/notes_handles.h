// notes_handles.h - scope guards for database and note handles, and item helpers.
//
// Every database and note the simulated server opens is closed by the
// guard that holds it, on every path. The helpers write the few item forms
// the server needs (text, text list, time) and read text lists back.
#ifndef PLATFORM_SERVER_NOTES_HANDLES_H
#define PLATFORM_SERVER_NOTES_HANDLES_H

#include <string>
#include <vector>

#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"

namespace domsim {

class DbGuard {
 public:
  DbGuard() = default;
  ~DbGuard() { Close(); }
  DbGuard(const DbGuard&) = delete;
  DbGuard& operator=(const DbGuard&) = delete;
  // Opens a database (path relative to the data directory or absolute).
  STATUS Open(const std::string& path);
  void Close();
  DBHANDLE get() const { return handle_; }

 private:
  DBHANDLE handle_ = NULLHANDLE;
};

class NoteGuard {
 public:
  NoteGuard() = default;
  ~NoteGuard() { Close(); }
  NoteGuard(const NoteGuard&) = delete;
  NoteGuard& operator=(const NoteGuard&) = delete;
  STATUS Create(DBHANDLE db);
  STATUS Open(DBHANDLE db, NOTEID id);
  // Takes over a handle opened elsewhere (NSFNoteCopy ...).
  void Adopt(NOTEHANDLE handle) {
    Close();
    handle_ = handle;
  }
  void Close();
  NOTEHANDLE get() const { return handle_; }

  // Writers; each returns the first failing status.
  STATUS SetText(const char* name, const std::string& value);
  STATUS SetTextList(const char* name, const std::vector<std::string>& values);
  STATUS SetTime(const char* name, const TIMEDATE& value);
  STATUS SetClass(WORD noteClass);
  // Readers; missing items read as empty.
  std::string Text(const char* name) const;
  std::vector<std::string> TextList(const char* name) const;

 private:
  NOTEHANDLE handle_ = NULLHANDLE;
};

// The ids of the live documents of a database, ascending.
STATUS ListDocuments(DBHANDLE db, std::vector<NOTEID>* ids);
// The documents changed after `since` (every one when since is zero), and in
// `until` the time that the next look passes as since. The documents deleted
// in that time go into `deleted` when it is given.
STATUS ListDocumentsChangedSince(DBHANDLE db, const TIMEDATE& since, TIMEDATE* until, std::vector<NOTEID>* ids,
                                 std::vector<NOTEID>* deleted = nullptr);

// UTF-8 (the native character set) to LMBCS, the form text takes in items.
std::string NativeToLmbcs(const std::string& native);
// Text of a status word for messages: "<text> (status n)".
std::string StatusText(STATUS status);

}  // namespace domsim

#endif  // PLATFORM_SERVER_NOTES_HANDLES_H

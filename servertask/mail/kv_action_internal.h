// kv_action_internal.h - guards and small helpers shared by the action
// sources (database and note handles closed on scope exit).
#ifndef SERVERTASK_MAIL_KV_ACTION_INTERNAL_H
#define SERVERTASK_MAIL_KV_ACTION_INTERNAL_H

#include <stddef.h>

#include "notes/global.h"
#include "notes/nsfdb.h"
#include "notes/nsfnote.h"

namespace kvaction {

class DbGuard {
 public:
  DbGuard() = default;
  ~DbGuard();
  DbGuard(const DbGuard&) = delete;
  DbGuard& operator=(const DbGuard&) = delete;
  STATUS Open(const char* name);  // relative to the data directory
  void Adopt(DBHANDLE db) { m_db = db; }  // an open database, closed with the guard
  DBHANDLE Get() const { return m_db; }

 private:
  DBHANDLE m_db = NULLHANDLE;
};

class NoteGuard {
 public:
  NoteGuard() = default;
  ~NoteGuard();
  NoteGuard(const NoteGuard&) = delete;
  NoteGuard& operator=(const NoteGuard&) = delete;
  NOTEHANDLE* Out() { return &m_note; }
  NOTEHANDLE Get() const { return m_note; }

 private:
  NOTEHANDLE m_note = NULLHANDLE;
};

// The server's name (SECKFMGetUserName).
void ServerName(char* buffer, size_t size);
// Deletes a note, hard unless notes.ini ZRNSoftDelete is set.
void DeleteNote(DBHANDLE db, NOTEID id);

// Says on the console that a mail could not be stored in a product
// database (cause: the Domino status or the action's own code); returns
// result.
int StoreFailed(const char* database, STATUS cause, int result);

}  // namespace kvaction

#endif  // SERVERTASK_MAIL_KV_ACTION_INTERNAL_H

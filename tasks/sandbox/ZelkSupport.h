// ZelkSupport - what every part of the sandbox task uses: the recursive
// process lock, the open-note and database holders over the sandbox queue
// database, the text helpers of the web-service protocol (hex, URL escapes,
// UUIDs), the notes.ini values the task keeps (client UUID, temp folder,
// server state), the stage search and the clean-up of upload temp files.
//
// Handles belong to the thread that opened them; nothing here is shared
// between threads but the locks.
#ifndef TASKS_SANDBOX_ZELKSUPPORT_H
#define TASKS_SANDBOX_ZELKSUPPORT_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "notes/global.h"
#include "notes/nsfsearch.h"

// A process-wide recursive mutex; objects of this kind are made at load
// time as statics and live until the library is unloaded.
class ThreadLock {
 public:
  ThreadLock();
  ~ThreadLock();
  ThreadLock(const ThreadLock&) = delete;
  ThreadLock& operator=(const ThreadLock&) = delete;
  void Lock() { pthread_mutex_lock(&m_mutex); }
  void Unlock() { pthread_mutex_unlock(&m_mutex); }

  // Holds the lock for a scope.
  class Guard {
   public:
    explicit Guard(ThreadLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~Guard() { m_lock.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    ThreadLock& m_lock;
  };

 private:
  pthread_mutex_t m_mutex;
};

// The sandbox queue database, relative to the data directory.
extern const char* const kZelkDbName;  // "zrn/zrnzelk.nsf"

// A database handle from NSFDbOpen (0 when the open failed), closed on
// destruction.
class CNotesDatabase {
 public:
  explicit CNotesDatabase(const char* path);
  ~CNotesDatabase();
  CNotesDatabase(const CNotesDatabase&) = delete;
  CNotesDatabase& operator=(const CNotesDatabase&) = delete;
  DBHANDLE Handle() const { return m_handle; }
  STATUS OpenStatus() const { return m_status; }

 private:
  DBHANDLE m_handle = NULLHANDLE;
  STATUS m_status = NOERROR;
};

// One open note (raw MIME). A modified note is saved with a forced update
// when the object goes; the item operations refuse to work without a note.
class CNotesDocument {
 public:
  CNotesDocument(DBHANDLE db, NOTEID id);
  ~CNotesDocument() { Close(); }
  CNotesDocument(const CNotesDocument&) = delete;
  CNotesDocument& operator=(const CNotesDocument&) = delete;

  bool IsOpen() const { return m_note != NULLHANDLE; }
  STATUS OpenStatus() const { return m_openStatus; }
  NOTEHANDLE Handle() const { return m_note; }
  DBHANDLE Database() const { return m_db; }
  NOTEID Id() const { return m_id; }
  void MarkModified() { m_modified = true; }
  bool IsModified() const { return m_modified; }

  // Appends one entry to a text list; the Domino status, -1 without note.
  STATUS AppendTextList(const char* item, const char* text, WORD length, bool allowDuplicates);
  // Appends an entry unless an equal one is there (the lists of the task
  // carry no duplicates).
  STATUS AppendUniqueText(const char* item, const std::string& text);
  STATUS SetItemText(const char* item, const char* text);
  STATUS SetItemNumber(const char* item, double number);
  // Removes every item of that name; the status of the last delete.
  STATUS DeleteItem(const char* item);
  // The item's text (text lists as NSFItemGetText renders them), at most
  // 1023 bytes; empty when missing.
  std::string GetItemStringValue(const char* item) const;
  long GetItemLongValue(const char* item) const;
  // Appends every entry of a text list (each at most 8191 bytes).
  void GetTextListValue(const char* item, std::vector<std::string>* list) const;
  WORD TextListEntries(const char* item) const;
  // Saves now (forced update) when modified; the save's status.
  STATUS Save();
  // Saves when modified, then closes; afterwards the object holds no note.
  STATUS Close();
  // Closes without saving what was changed.
  void Discard();

 private:
  DBHANDLE m_db;
  NOTEID m_id;
  NOTEHANDLE m_note = NULLHANDLE;
  STATUS m_openStatus = NOERROR;
  bool m_modified = false;
};

// The Domino text of a status (masked with 0x3FFF).
std::string GetNotesError(STATUS status);
// A catalogue message, "" when the catalogue lacks it.
std::string CatalogueText(int number);
// The status line of a task whose sandbox analysis is off: it names the
// analysis server, or says that none is set.
std::string ZelkDisabledStatusText(const std::string& server);
// Catalogue message: a work queue cannot be used, the task stops (%s: the
// queue's name).
const int kMsgQueueUnusable = 90066;
// UTF-8 to LMBCS, at most 1023 bytes.
std::string Utf8ToLmbcs(const char* text);
// The UNID of an open note (its originator id's first 16 bytes).
UNID NoteUnid(NOTEHANDLE note);
// A new UUID "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X".
std::string CreateUUID();
// Two upper-case hex digits per byte.
std::string ToHexString(const unsigned char* bytes, size_t count);
// Every byte as "%" and two lower-case hex digits.
std::string ToURLString(const std::string& text);
// The entries joined with "," and then escaped.
std::string ToURLString(const std::vector<std::string>& list);
// "%u-%u-" of the database part of an originator id: the note prefix of the
// temporary files of one parked mail.
std::string ToString(const ORIGINATORID& oid);
// Whether the base name is "<digits>-<digits>-<digits>." followed by
// anything (exactly two "-" before the first ".").
bool IsUploadTempFile(const std::string& path);
// Unlinks every upload temp file of the task's temp folder.
void DeleteUploadTempFile();
// Creates a file exclusively (never through a link or over another file):
// an existing entry of that name is removed once and the create tried again.
// The open stream ("w+b"), or null.
FILE* CreateExclusiveFile(const std::string& path);

// The task's notes.ini values.
class ZELKHiddenKey {
 public:
  // The variable's text (at most 1023 bytes), or "".
  static std::string GetStringHiddenKeySetting(const char* name);
  static bool IsEnabledCURLDebug();
  // ZRKQ_ZELK_CLIENT_UUID; made and stored on first use.
  static std::string GetUUID();
  // ZRKQ_ZELK_TEMP_PATH (taken literally), else "<data>/zrntemp/".
  static std::string GetZELKTempDir();
  // First character of ZRKQ_ZELK_SERVER_STATUS; "U" written when unset.
  static char GetLastZELKServerStatus();
  static void SetZELKServerStatus(const char* state);
};

// Collects into ids the note ids of documents of form "ZELK" whose
// X_ZELK_STAGE contains the stage text, as the callback keeps them. The
// callback gets the list as its parameter.
typedef STATUS (*ZelkSearchProc)(void* list, SEARCH_MATCH* match, ITEM_TABLE* summary);
void SearchZELKDocuments(const char* stage, ZelkSearchProc callback, std::vector<NOTEID>* ids);
// Keeps every match.
STATUS GetDocIDProc(void* list, SEARCH_MATCH* match, ITEM_TABLE* summary);

#endif  // TASKS_SANDBOX_ZELKSUPPORT_H

// nsfdb_internal.h - what the database, note, item, search and NIF families
// share: the SQLite store of one database, open notes and their items.
//
// Store layout (one SQLite file per database, WAL journal; opened through
// the frame VFS of sqlite_frame_vfs.h, any SQLite VFS reads and writes it):
//   info(key, value)             "magic", "dbid" (8 bytes), "class", "next_id"
//   notes(note_id, unid, seq, seq_time, note_class, modified, parent, state,
//         items)                 one row per note; items is the packed list
//                                {u16 flags, u16 name length, u32 value length,
//                                 name, value with its type word} per item
//   folder_entries(folder_id, note_id)
//   name_tags(tag, note_id)      each text of a note's "$Name" item (the tags
//                                of profile documents); brought up to date on
//                                lookup with the notes modified after the
//                                info key "name_tags_through"; a file made
//                                before the table gets it on its first lookup
// Times are stored as microseconds since the Unix epoch. "modified" only
// grows within a database (one microsecond past the last one at least), so a
// modified-note table never misses a change made in the same clock tick.
#ifndef NOTES_SRC_NSFDB_INTERNAL_H
#define NOTES_SRC_NSFDB_INTERNAL_H

#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "handle_table.h"
#include "notes/global.h"
#include "notes/nsfdb.h"
#include "sqlite_wait.h"

namespace notes_sa {

// Deletion states of a stored note.
enum NoteState { kNoteLive = 0, kNoteSoftDeleted = 1, kNoteHardDeleted = 2 };

// One item as stored (value starts with the type word).
struct StoredItem {
  WORD flags = 0;
  std::string name;
  std::string value;
};

// One row of the notes table.
struct StoredNote {
  NOTEID id = 0;
  OID oid = {};
  WORD note_class = 0;
  int64_t modified = 0;  // microseconds since the Unix epoch
  NOTEID parent = 0;
  int state = kNoteLive;
  std::vector<StoredItem> items;
};

std::string PackItems(const std::vector<StoredItem>& items);
// Appends one item to a packed list, as PackItems lays it out.
void AppendPackedItem(WORD flags, const char* name, WORD nameLength, const void* value, DWORD valueLength,
                      std::string* packed);
// The size PackItems gives, without packing.
size_t PackedSize(const std::vector<StoredItem>& items);
// False when the bytes do not hold a well-formed item list.
bool UnpackItems(const void* data, size_t size, std::vector<StoredItem>* items);
// Whether the bytes hold a well-formed item list (UnpackItems would take it).
bool IsWholePackedList(const void* data, size_t size);

// A row with its item list as stored, checked whole: what a search reads,
// where most items of most notes are never looked at.
struct PackedNote {
  StoredNote row;      // row.items stays empty
  std::string packed;  // the packed list; empty for a hard-deleted note
};

// Calls visit(flags, name, value) (WORD, std::string_view, std::string_view)
// for each item of a whole packed list, in order, while visit returns true.
template <typename Visit>
void ForEachPackedItem(const std::string& packed, Visit visit) {
  const char* p = packed.data();
  for (size_t at = 0; packed.size() - at >= 8;) {
    WORD flags, nameLength;
    DWORD valueLength;
    std::memcpy(&flags, p + at, 2);
    std::memcpy(&nameLength, p + at + 2, 2);
    std::memcpy(&valueLength, p + at + 4, 4);
    at += 8;
    if (!visit(flags, std::string_view(p + at, nameLength), std::string_view(p + at + nameLength, valueLength))) return;
    at += static_cast<size_t>(nameLength) + valueLength;
  }
}

// Takes the items of a stored note one at a time as a read finds them. The
// name and value point into the store's own buffer, valid only during the
// call: a note opened from a row is copied once, not unpacked first.
class StoredItemSink {
 public:
  virtual ~StoredItemSink() = default;
  virtual STATUS TakeItem(WORD flags, const char* name, WORD nameLength, const void* value, DWORD valueLength) = 0;
  // How many items are to come (a hint, given before the first).
  virtual void ExpectItems(size_t) {}
};

// Hands each item of a packed list to the sink, in order: NOERROR, the
// sink's own status, or ERR_SA_DATABASE_CORRUPT when the bytes do not hold
// a well-formed list (the sink may have taken the items before the damage).
STATUS UnpackItemsInto(const void* data, size_t size, StoredItemSink* sink);

// Writes one line "[notes] <text>" to stderr: the stand-in's report of a bad
// input or a failed call that it answers with a status.
void LogDbError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One SQLite connection to a database file. Every call locks the store's
// mutex, so threads of a process can share one handle; other processes and
// other handles wait for each other through SQLite's busy timeout. Its
// statements are prepared once per connection and kept.
// A blob handle on the "items" of one row of notes after another: moving it
// to the next row reuses its compiled statement, which opening a handle per
// row makes anew. Closed when it goes.
class ItemsBlob {
 public:
  ItemsBlob() = default;
  ~ItemsBlob() { Close(); }
  ItemsBlob(const ItemsBlob&) = delete;
  ItemsBlob& operator=(const ItemsBlob&) = delete;
  // True when the handle reads the items of row id; false (the handle closed,
  // db's error message telling why) when they cannot be read: no such row,
  // items NULL, or another error.
  bool MoveTo(sqlite3* db, NOTEID id);
  sqlite3_blob* get() const { return blob_; }
  void Close();

 private:
  sqlite3_blob* blob_ = nullptr;
};

class NoteStore {
 public:
  ~NoteStore();
  NoteStore(const NoteStore&) = delete;
  NoteStore& operator=(const NoteStore&) = delete;

  // The tables and indexes of a database file, as SQL statements (what
  // Create runs after its pragmas; a benchmark builds the same layout).
  static const char* const kSchema;

  // Creates a new database file at nativePath (the file must not exist).
  static STATUS Create(const std::string& nativePath, WORD dbClass);
  // Opens an existing database file.
  static STATUS Open(const std::string& nativePath, std::unique_ptr<NoteStore>* store);

  const DBID& DbId() const { return dbid_; }

  // Reads a note by id or UNID; ERR_SA_NOTE_NOT_FOUND when absent.
  STATUS ReadNote(NOTEID id, bool withItems, StoredNote* note);
  STATUS ReadNoteByUnid(const UNID& unid, bool withItems, StoredNote* note);
  // The same with the items handed to the sink instead of note->items.
  STATUS ReadNote(NOTEID id, StoredItemSink* items, StoredNote* note);
  STATUS ReadNoteByUnid(const UNID& unid, StoredItemSink* items, StoredNote* note);
  // Stores a note in one transaction. A note with id 0 gets a new id. The
  // OID sequence goes up by one, sequence time and modified become now;
  // note is updated with what was stored.
  STATUS WriteNote(StoredNote* note);
  // The same with the item list given packed (PackItems' bytes, at most
  // kWholeItemsBytes); note->items is not read.
  STATUS WriteNote(StoredNote* note, const std::string& packedItems);
  // Item lists up to this size are stored and read whole, by the statement
  // that writes or reads their row; SQLite's incremental blob I/O, which the
  // larger ones go through, compiles a statement of its own at every open and
  // reads in a read transaction of its own.
  static constexpr size_t kWholeItemsBytes = 1024 * 1024;
  // Sets the deletion state of a note (soft, hard, or live again).
  STATUS SetNoteState(NOTEID id, int state);
  // Every note (items not loaded unless asked) matching the class mask
  // (0 = every class), modified after sinceMicros, in id order. With
  // includeDeleted, deletion stubs and soft deletions come too.
  STATUS ListNotes(WORD classMask, int64_t sinceMicros, bool includeDeleted, bool withItems,
                   std::vector<StoredNote>* notes);
  // The same notes with their item lists left packed (ListNotes with
  // items, each list copied once instead of item by item): the same
  // failure for a damaged list.
  STATUS ListPackedNotes(WORD classMask, int64_t sinceMicros, bool includeDeleted, std::vector<PackedNote>* notes);
  // Notes of the class mask (0 = all, deletions included) modified after
  // sinceMicros, and the until time (whole hundredths) that the next call
  // passes as since: every later change is stamped after it.
  STATUS ModifiedSince(WORD classMask, int64_t sinceMicros, int64_t* untilMicros, std::vector<StoredNote>* notes);
  STATUS FolderEntries(NOTEID folderId, std::vector<NOTEID>* ids);
  // The live notes of one class (flag bits aside: the default mark), in id
  // order, items not loaded. The class's special note is one of them. A
  // database has few notes that are not documents and may have millions of
  // documents: those classes are read through a partial index of the notes
  // that are not documents, made here once on a file without it.
  STATUS NotesOfClass(WORD noteClass, std::vector<StoredNote>* notes);
  // The live notes of the class mask whose first "$Name" item holds the
  // text name, as the formula  $Name = "name"  compares, in id order. The
  // tag index is first brought up to date with every note changed since it
  // last was (by any process, also by a writer that does not keep it): a
  // change stored before the call is never missed.
  STATUS NotesNamed(const std::string& name, WORD classMask, std::vector<NOTEID>* ids);
  // The modified time of the latest change stored (0 for an empty store).
  // Every committed write raises it, so an unchanged value means unchanged
  // notes (outside a transaction of this handle, which may roll back).
  STATUS LastModified(int64_t* micros);
  // The quota record kept in the info table ("quota_warning",
  // "quota_limit", "quota_max", in KB) with the current size of the file.
  STATUS GetQuota(DBQUOTAINFO* quota);
  // Sets the fields that are not DBQUOTA_KEEP (the current size is never set).
  STATUS SetQuota(const DBQUOTAINFO& quota);
  // A transaction over several writes of this handle (NSFTransaction*):
  // the writes between begin and commit are stored together or not at all.
  STATUS BeginBatch();
  STATUS CommitBatch();
  STATUS RollbackBatch();
  STATUS FolderChange(NOTEID folderId, const std::vector<NOTEID>& ids, bool add);
  // A value of the store's own "info" table (replica information and other
  // database properties); ERR_SA_NOTE_NOT_FOUND when the key is not there.
  STATUS ReadInfo(const char* key, std::string* value);
  STATUS WriteInfo(const char* key, const std::string& value);
  // True while a transaction is open on the connection (a write then nests).
  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  // One of the frame VFS's log header controls (FrameVfs::kLogHeader*) on
  // the database file; false when the file shows none.
  bool LogHeaderOf(int control, LogHeader* header) {
    return sqlite3_file_control(db_, "main", control, header) == SQLITE_OK;
  }
  // Keeps work that must wait for the commit of the open transaction: the
  // after-events of its writes, since no other process can read those notes
  // before. False, and nothing kept, when no transaction is open.
  bool DeferUntilCommit(std::function<void()> work);
  // Hands the kept work over (to run after a commit, to drop after a rollback).
  std::vector<std::function<void()>> TakeDeferred();
  // The gate at which this process's writers of the file take turns (null
  // when the file has no name); the caller holds mutex_.
  const std::shared_ptr<WriteGate>& Gate();
  // After a commit that filled the write-ahead log, outside the turn: a
  // passive checkpoint (the caller holds mutex_).
  void CheckpointIfDue();
  // Folds the whole write-ahead log into the file and cuts the log to
  // nothing, waiting at most waitMs for readers and writers elsewhere:
  // page images an update replaced (a secret before it was sealed) are left
  // in no side file. ERR_SA_BUSY-like status (StatusOfSqlite) when another
  // connection kept part of the log in use.
  STATUS EmptyLog(int waitMs);

  // For a connection kept open between handles (nsfdb_connection_cache.cpp).
  // Its close then neither checkpoints nor deletes the "-wal" and "-shm"
  // files: SQLite finds those by the path, which may name another file by
  // the time a kept connection is closed.
  void KeepSideFilesOnClose();
  // True when the path no longer names the file the connection has open
  // (deleted, renamed, replaced).
  bool FileMoved();
  // Makes the connection ready to wait for its next handle: false when it
  // is not clean (a transaction or a statement still open), which closes it
  // instead. At the close of the database's last handle, the log is
  // checkpointed into the database file, as the close of the last
  // connection did: a file copied while closed is whole.
  bool PrepareForIdle(bool lastHandle);

 private:
  friend class Statement;
  NoteStore(sqlite3* db) : db_(db) {}
  // The connection's prepared statement of the text (prepared on first use);
  // null with *rc set when it does not prepare.
  sqlite3_stmt* Prepared(const char* sql, int* rc);
  // Reads the row the statement (one of kReadRow*) finds by key or keyId.
  // withItems: its items go to sink, or to note->items without one.
  STATUS ReadWhere(const char* sql, const void* key, int keyLen, int64_t keyId, bool withItems, StoredItemSink* sink,
                   StoredNote* note);
  STATUS Exec(const char* sql);
  // One statement of fixed text, prepared once per connection (the
  // batch's begin, commit and rollback run for every batch).
  STATUS ExecPrepared(const char* sql);
  int64_t ScalarLocked(const char* sql);
  // What a write reads before it stores: the size limit (KB, 0 for none),
  // the latest modified time and the latest until time handed out.
  using WriteStamps = WriteGate::Stamps;
  // Inside a write transaction (ownTransaction: begun by this write, not
  // by the caller's BeginBatch).
  void ReadWriteStampsLocked(bool ownTransaction, WriteStamps* stamps);
  // After the commit of a write of its own transaction that stamped modified.
  void RememberWriteStampsLocked(const WriteStamps& read, int64_t modified);
  // What a write that read stamps and stamped modified leaves for the next.
  static WriteStamps StampsLeft(const WriteStamps& read, int64_t modified);
  // After a write inside the caller's transaction that stamped modified: the
  // next write of that transaction reads them from here while this
  // connection has changed no row since.
  void RememberBatchStampsLocked(const WriteStamps& read, int64_t modified);
  // SQLite's count of the changes committed to the file (by any connection)
  // that this connection has seen; 0 when it cannot be read.
  unsigned DataVersionLocked();
  int64_t NextModifiedFrom(const WriteStamps& stamps);
  // packedItems null: the items of note->items.
  STATUS WriteNoteRow(StoredNote* note, const std::string* packedItems);
  // Inside a write: the size of the database in KB, and whether its size
  // limit (when one is set) still allows a note write.
  int64_t SizeKbLocked();
  bool WithinQuotaLocked(int64_t limitKb);
  STATUS RowFromStatement(sqlite3_stmt* st, bool withItems, StoredNote* note);
  // Runs the listing query of ListNotes and hands each row to onRow; the
  // first status other than NOERROR ends the walk and is returned.
  STATUS StepListedRows(WORD classMask, int64_t sinceMicros, bool includeDeleted, bool withItems,
                        const std::function<STATUS(sqlite3_stmt*)>& onRow);
  // The row's columns but its items (column 8), which go to the sink.
  STATUS RowIntoSink(sqlite3_stmt* st, StoredItemSink* sink, StoredNote* note);
  // Reads the items of one row piece by piece through SQLite's incremental
  // blob I/O: no copy of the whole item list is held beside the items (for
  // lists over kWholeItemsBytes; smaller ones come with the row's query).
  STATUS ReadItemsOfRow(NOTEID id, StoredNote* note);
  // The value of the row's first item of the name, read through blob I/O
  // without the other values (items: the handle it moves to the row, kept
  // for the next row); *found false when the row has none.
  STATUS ReadItemOfRow(NOTEID id, const char* name, ItemsBlob* items, std::string* value, bool* found);
  // Inside a write transaction: indexes the "$Name" texts of every note
  // modified since the index was last brought up to date.
  STATUS CatchUpNameTagsLocked();
  // The query of NotesNamed, on an index that is up to date.
  STATUS QueryNameTagsLocked(const std::string& name, WORD classMask, std::vector<NOTEID>* ids);
  // Writes the packed items into the row's zero-filled "items" blob of
  // their size, piece by piece (lists over kWholeItemsBytes); an SQLite code.
  int WriteItemsOfRow(NOTEID id, const std::vector<StoredItem>& items);

  std::mutex mutex_;  // one statement or transaction at a time on db_
  sqlite3* db_;
  // By SQL text, found without a string made of the text at each use.
  std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
  DBID dbid_ = {};
  std::vector<std::function<void()>> deferred_;  // guarded by mutex_
  std::shared_ptr<WriteGate> gate_;              // guarded by mutex_, looked up on the first write
  bool gateLooked_ = false;
  bool classIndexLooked_ = false;  // the partial index of NotesOfClass is there, or could not be made
  bool checkpointDue_ = false;  // set by the log hook, guarded by mutex_
  // What the last write of its own transaction left, while the data version
  // is still the one after its commit (guarded by mutex_).
  WriteStamps knownStamps_;
  unsigned knownStampsVersion_ = 0;
  bool stampsKnown_ = false;
  // What the last write inside a BeginBatch transaction left, while the
  // connection's count of changed rows is still batchStampsChanges_ (-1:
  // none known) and no other connection's commit has been seen since
  // (guarded by mutex_).
  WriteStamps batchStamps_;
  int64_t batchStampsChanges_ = -1;
  unsigned batchStampsVersion_ = 0;
  bool batchOpen_ = false;  // from a BeginBatch until its transaction ends (guarded by mutex_)
  WriteTurn batchTurn_;  // held from BeginBatch to the end of that transaction
};

// Which database file a connection has open, and how many times the
// database had been taken offline then: a kept connection serves a later
// open only while both are still the same (the file may be replaced in
// place while offline, keeping its inode).
struct StoreIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t offline_count = 0;
  bool SameFile(const StoreIdentity& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const StoreIdentity& other) const {
    return SameFile(other) && offline_count == other.offline_count;
  }
};

// A shared lock on the side file "<database>-use", held by every handle of
// every process while the database is open (nsfdb_offline.cpp). A database
// is taken offline by the exclusive form of the same lock, so that it
// cannot be taken offline while open, nor opened while offline. The side
// file keeps these locks apart from SQLite's own locks on the database.
class DatabaseUseLock {
 public:
  ~DatabaseUseLock();
  DatabaseUseLock(const DatabaseUseLock&) = delete;
  DatabaseUseLock& operator=(const DatabaseUseLock&) = delete;
  // NOERROR with the lock held (or with none where the side file can
  // neither be opened nor made); ERR_SA_DATABASE_OFFLINE while the database
  // is offline; ERR_SA_FILE_NOT_FOUND or ERR_SA_IO when the file cannot be
  // opened.
  static STATUS Acquire(const std::string& native, std::shared_ptr<DatabaseUseLock>* lock);
  // The identity of the file at native now, with the offline count kept in
  // the side file (raised by every NSFTakeDatabaseOffline); false when the
  // file is gone. Sound while the lock is held: nobody can take the
  // database offline meanwhile.
  bool Identify(const std::string& native, StoreIdentity* identity) const;
  // True when a handle of another process, or one opened apart in this
  // process, holds the database open too.
  bool HeldElsewhere() const;

 private:
  explicit DatabaseUseLock(int fd) : fd_(fd) {}
  int fd_;  // holds the open-file-description lock until closed
};

// A database or folder handle.
struct Database {
  bool directory = false;
  std::string canonical;             // relative to the data directory, "/" separators
  std::string expanded;              // native absolute path
  // Declared before the store, so that the lock is released only after the
  // store's connection has closed or gone back to the process's idle ones.
  std::shared_ptr<DatabaseUseLock> use;  // null for a folder; shared by reopened handles
  std::shared_ptr<NoteStore> store;      // null for a folder
  bool beganTransaction = false;     // NSFTransactionBegin was called on this handle and not ended
};

HandleTable<Database>& Databases();

// A fresh originator id of a database: its File part is the database id.
void NewOriginatorId(const DBID& dbid, OID* oid);

// Resolves a database path of the API to its native path and canonical
// form; ERR_SA_NOT_SUPPORTED for another server.
STATUS ResolveDbPath(const char* path, std::string* native, std::string* canonical);
// Canonical form of a native path (relative when under the data directory).
std::string CanonicalFromNative(const std::string& native);
// The name the stand-in's databases are opened for (notes.ini ServerName).
std::string LocalServerName();

// The store behind a database handle; ERR_SA_INVALID_HANDLE or
// ERR_SA_NOT_A_DATABASE_HANDLE (folder handle) otherwise.
STATUS StoreOf(DBHANDLE hDb, std::shared_ptr<Database>* db);

// An item of an open note; its value lives in a memory block of its own.
struct NoteItem {
  DHANDLE item_id = NULLHANDLE;  // pool of the item's BLOCKID
  WORD flags = 0;
  std::string name;
  DHANDLE value = NULLHANDLE;  // memory block, type word first
  DWORD value_length = 0;
};

// An open note: an in-memory copy of a stored note.
class OpenNote {
 public:
  ~OpenNote();
  std::recursive_mutex mutex;  // guards everything below
  std::shared_ptr<Database> db;
  DBHANDLE db_handle = NULLHANDLE;
  NOTEID id = 0;
  OID oid = {};
  WORD note_class = NOTE_CLASS_DOCUMENT_VALUE;
  int64_t modified = 0;
  NOTEID parent = 0;
  std::vector<NoteItem> items;
  // Opened with OPEN_SUMMARY: items holds the summary items alone, and
  // the note is never stored.
  bool summary_only = false;

  static constexpr WORD NOTE_CLASS_DOCUMENT_VALUE = 0x0001;

  // Appends an item with a copy of value (type word first).
  STATUS AddItem(WORD flags, const std::string& name, const void* value, DWORD length);
  // The same for a value given in two pieces (a head and the bytes after
  // it), copied once into the item.
  STATUS AddItem(WORD flags, std::string name, const void* head, DWORD headLength, const void* tail,
                 DWORD tailLength);
  // Removes every item of the name; the count removed.
  int RemoveItems(const std::string& name);
  void RemoveItemAt(size_t index);
  // Index of the first item of the name at or after start; -1 if none.
  int FindItem(std::string_view name, size_t start = 0) const;
  // Index of the item of that id; -1 if none (a binary search while the
  // items are in id order, see the source).
  int FindItemById(DHANDLE itemId) const;
  // The current bytes of an item's value.
  std::string ValueOf(const NoteItem& item) const;
  std::vector<StoredItem> Snapshot() const;
  // PackItems(Snapshot()) into *packed, each value copied once, and where
  // item's value lies in it, in item order (for the layout check before a
  // save). False, with nothing packed, when the list could be larger than
  // maxBytes.
  struct PackedValue {
    size_t offset;
    size_t length;
  };
  bool PackInto(size_t maxBytes, std::string* packed, std::vector<PackedValue>* values) const;
  // PackedSize(Snapshot()) without copying a value: what @DocLength reads.
  size_t PackedSize() const;
  // Appends a copy of every item of source (its current bytes, as Snapshot
  // reads them), each value copied once into its own block.
  STATUS CopyItemsOf(const OpenNote& source);
  // The stored note's id, OID, class, modified time and parent (not its items).
  void TakeHeaderOf(const StoredNote& note);
  // Room for the items a task usually adds before saving (headers, marks),
  // so that those do not move every item already loaded.
  void KeepRoomForAddedItems(size_t loaded) { items.reserve(loaded + kRoomForAddedItems); }
  static constexpr size_t kRoomForAddedItems = 16;

  // The items as a packed list, unpacked into items on the first lookup of
  // the note's handle that may read them (OpenNoteTable::Get): a handler of
  // a kept after-event often reads the header alone. Only for a note with
  // no items yet, before its handle is handed out.
  void KeepPackedItems(std::string&& packed);
  bool HasPackedItems() const { return itemsPacked_.load(std::memory_order_acquire); }
  // Unpacks the kept list, if any, into items; the caller holds mutex. On
  // failure the note keeps its list (and no item of it).
  STATUS UnpackKeptItems();
  // Whether the kept packed list holds an item of the name (1) or not (0),
  // read in place; -1 when no list is kept or it cannot be read (the caller
  // then goes through Get, which unpacks it or refuses the note). The
  // caller holds mutex.
  int KeptItemPresent(std::string_view name) const;

 private:
  bool idsAscending_ = true;  // every item was appended after one of a smaller id
  std::string packedItems_;   // see KeepPackedItems
  std::atomic<bool> itemsPacked_{false};
};

// The open notes' handles. Get hands out a note whose items are all there:
// every call that reads, changes, enumerates or copies items goes through
// it. GetHeader leaves kept packed items as they are, for calls that read
// the header alone (NSFNoteGetInfo).
class OpenNoteTable : public HandleTable<OpenNote> {
 public:
  std::shared_ptr<OpenNote> Get(DHANDLE handle) const;
  std::shared_ptr<OpenNote> GetHeader(DHANDLE handle) const { return HandleTable<OpenNote>::Get(handle); }
};

OpenNoteTable& OpenNotes();

// Item names compare without regard to ASCII case.
bool SameItemName(const std::string& a, std::string_view b);

}  // namespace notes_sa

#endif  // NOTES_SRC_NSFDB_INTERNAL_H

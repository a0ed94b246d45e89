// nsfdb_store.cpp - the SQLite store of one database: schema, note rows,
// folder entries, and the packed item list.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "formula_internal.h"
#include "notes/timedate.h"
#include "nsfdb_internal.h"
#include "sqlite_frame_vfs.h"

namespace notes_sa {

// One of the store's prepared statements, reset and unbound when the scope
// ends (a statement left stepping would hold its read transaction open).
class Statement {
 public:
  Statement(NoteStore& store, const char* sql) : st_(store.Prepared(sql, &rc_)) {}
  ~Statement() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK && st_ != nullptr; }
  int prepare_code() const { return rc_; }
  sqlite3_stmt* get() { return st_; }

 private:
  int rc_ = SQLITE_OK;
  sqlite3_stmt* st_;
};

namespace {

constexpr const char* kMagic = "notes-sa-nsf 1";
constexpr int kBusyTimeoutMs = 120000;  // a writer waits for another, never fails early
// In write-ahead-log mode a commit is in the log, in the operating system's
// cache, when the call returns: a process that is killed or crashes after
// it loses nothing, and the file is never left damaged. Only a crash of the
// machine itself may take back the last commits (the log is synced at each
// checkpoint, not at each commit); a sync per note update would cost more
// than the rest of the update.
constexpr const char* kSyncPragma = "PRAGMA synchronous=NORMAL";
// What an update or a delete frees is overwritten: a text taken out of a
// note (a secret stored sealed instead, a deleted mail) is not left in the
// file for whoever reads its bytes.
constexpr const char* kSecureDeletePragma = "PRAGMA secure_delete=ON";
constexpr NOTEID kFirstNoteId = 0x104;  // ids step by 4, as record ids do
constexpr NOTEID kNoteIdStep = 4;
constexpr int64_t kMicrosPerHundredth = 10000;
constexpr size_t kWholeItemsBytes = NoteStore::kWholeItemsBytes;
constexpr const char* kLogSizeLimitPragma = "PRAGMA journal_size_limit=4194304";
// The page cache an idle connection may keep (nsfdb_connection_cache.cpp).
constexpr int kIdleCacheBytes = 256 * 1024;

STATUS StatusOfSqlite(int rc);

// Rolls back an open transaction unless committed. Inside a transaction
// the caller opened (NSFTransactionBegin) it is a savepoint of that one, so
// a failed write undoes itself and the outer transaction goes on.
// A transaction of its own first takes this process's turn to write the
// file (sqlite_wait.h), held until it ends.
class Transaction {
 public:
  explicit Transaction(NoteStore& store) : store_(store), nested_(store.InTransaction()) {
    if (!nested_) turn_.Enter(store.Gate(), kBusyTimeoutMs);
    active_ = Run(nested_ ? "SAVEPOINT note_write" : "BEGIN IMMEDIATE");
  }
  ~Transaction() {
    if (!active_) return;
    if (nested_) {
      Run("ROLLBACK TO note_write");
      Run("RELEASE note_write");
    } else {
      Run("ROLLBACK");
    }
  }
  bool active() const { return active_; }
  // left: what a note write leaves in the file for the next write to stamp
  // from. Given to the process's other writers of the file with the log
  // header the commit left, while the turn is still held: the gate then
  // keeps them in the order of the commits.
  bool Commit(const WriteGate::Stamps* left = nullptr) {
    if (!active_) return false;
    active_ = false;
    int code = SQLITE_OK;
    bool committed = Run(nested_ ? "RELEASE note_write" : "COMMIT", &code);
    commitCode_ = committed ? SQLITE_OK : code;
    LogHeader header;
    if (committed && !nested_ && left && store_.Gate() &&
        store_.LogHeaderOf(FrameVfs::kLogHeaderAtWriteEnd, &header)) {
      store_.Gate()->RememberStamps(header, *left);
    }
    if (!committed && !nested_) Run("ROLLBACK");  // the turn ends with the transaction
    turn_.Leave();
    if (!nested_) store_.CheckpointIfDue();
    return committed;
  }
  // Why the commit failed (the rollback after it must not hide a full disk
  // behind its own "no transaction is active").
  STATUS CommitStatus() const { return StatusOfSqlite(commitCode_); }

 private:
  bool Run(const char* sql, int* code = nullptr) {
    Statement statement(store_, sql);
    int rc = statement.ok() ? sqlite3_step(statement.get()) : statement.prepare_code();
    if (code) *code = rc == SQLITE_DONE ? SQLITE_OK : (rc == SQLITE_OK || rc == SQLITE_ROW ? SQLITE_ERROR : rc);
    return rc == SQLITE_DONE;
  }
  NoteStore& store_;
  bool nested_;
  bool active_;
  int commitCode_ = SQLITE_ERROR;
  WriteTurn turn_;  // declared last: given back after the rollback of the destructor
};

// One read snapshot over several statements (none when the connection is
// in a transaction already, which is a snapshot of its own).
class ReadSnapshot {
 public:
  explicit ReadSnapshot(NoteStore& store) : store_(store), own_(!store.InTransaction()) {
    if (own_) own_ = Run("BEGIN");
  }
  ~ReadSnapshot() {
    if (own_) Run("COMMIT");
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  bool Run(const char* sql) {
    Statement statement(store_, sql);
    return statement.ok() && sqlite3_step(statement.get()) == SQLITE_DONE;
  }
  NoteStore& store_;
  bool own_;
};

STATUS StatusOfSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return NOERROR;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return ERR_SA_DATABASE_CORRUPT;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERR_SA_LOCKED;
    case SQLITE_NOMEM:
      return ERR_SA_NO_MEMORY;
    case SQLITE_FULL:
      return ERR_SA_DISK_FULL;
    default:
      return ERR_SA_IO;
  }
}

int64_t NowMicros() {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  return UnixMicrosFromTimeDate(now);
}

void PutU16(std::string* out, WORD v) { out->append(reinterpret_cast<const char*>(&v), 2); }
void PutU32(std::string* out, DWORD v) { out->append(reinterpret_cast<const char*>(&v), 4); }

// The VFS the store opens its files with. Before SQLite first starts in
// the process, its count of the bytes it holds is turned off: every one of
// its allocations and frees otherwise takes one process-wide lock, where
// the threads of a task reading notes at once met. Nothing here reads that
// count (each connection's page cache keeps its own); in a process that
// started SQLite already it stays on.
const char* StoreVfs() {
  static const char* const name = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return FrameVfs::Name();
  }();
  return name;
}

void RandomBytes(void* out, size_t n) {
  if (getrandom(out, n, 0) == static_cast<ssize_t>(n)) return;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t got = read(fd, out, n);
    close(fd);
    if (got == static_cast<ssize_t>(n)) return;
  }
  std::random_device device;
  for (size_t i = 0; i < n; ++i) static_cast<unsigned char*>(out)[i] = static_cast<unsigned char>(device());
}

}  // namespace

void LogDbError(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "[notes] %s\n", line);
}

size_t PackedSize(const std::vector<StoredItem>& items) {
  size_t total = 0;
  for (const StoredItem& item : items) total += 8 + item.name.size() + item.value.size();
  return total;
}

int NoteStore::WriteItemsOfRow(NOTEID id, const std::vector<StoredItem>& items) {
  if (PackedSize(items) == 0) return SQLITE_OK;
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(db_, "main", "notes", "items", id, 1, &blob);
  if (rc != SQLITE_OK) return rc;
  int offset = 0;
  std::string small;  // item heads and small values, written in runs
  // Room for the longest run at once (a run ends past 64 KB, after at most
  // one more head, name and small value): appending never reallocates.
  small.reserve(std::min(PackedSize(items), static_cast<size_t>(65536 + 8 + 65535 + 65535)));
  auto flush = [&]() {
    if (small.empty() || rc != SQLITE_OK) return;
    rc = sqlite3_blob_write(blob, small.data(), static_cast<int>(small.size()), offset);
    offset += static_cast<int>(small.size());
    small.clear();
  };
  for (const StoredItem& item : items) {
    PutU16(&small, item.flags);
    PutU16(&small, static_cast<WORD>(item.name.size()));
    PutU32(&small, static_cast<DWORD>(item.value.size()));
    small += item.name;
    if (item.value.size() < 65536) {
      small += item.value;
    } else {
      flush();
      if (rc == SQLITE_OK) rc = sqlite3_blob_write(blob, item.value.data(), static_cast<int>(item.value.size()), offset);
      offset += static_cast<int>(item.value.size());
    }
    if (small.size() >= 65536) flush();
  }
  flush();
  int closed = sqlite3_blob_close(blob);
  return rc != SQLITE_OK ? rc : closed;
}

std::string PackItems(const std::vector<StoredItem>& items) {
  // Sized first: a note with an object of tens of megabytes is packed into
  // one buffer of its size, not grown by doubling.
  size_t total = 0;
  for (const StoredItem& item : items) total += 8 + item.name.size() + item.value.size();
  std::string out;
  out.reserve(total);
  for (const StoredItem& item : items) {
    PutU16(&out, item.flags);
    PutU16(&out, static_cast<WORD>(item.name.size()));
    PutU32(&out, static_cast<DWORD>(item.value.size()));
    out += item.name;
    out += item.value;
  }
  return out;
}

void AppendPackedItem(WORD flags, const char* name, WORD nameLength, const void* value, DWORD valueLength,
                      std::string* packed) {
  PutU16(packed, flags);
  PutU16(packed, nameLength);
  PutU32(packed, valueLength);
  packed->append(name, nameLength);
  packed->append(static_cast<const char*>(value), valueLength);
}

namespace {
// Collects the items as StoredItem copies.
class StoredItemList : public StoredItemSink {
 public:
  explicit StoredItemList(std::vector<StoredItem>* items) : items_(items) {}
  STATUS TakeItem(WORD flags, const char* name, WORD nameLength, const void* value, DWORD valueLength) override {
    StoredItem item;
    item.flags = flags;
    item.name.assign(name, nameLength);
    item.value.assign(static_cast<const char*>(value), valueLength);
    items_->push_back(std::move(item));
    return NOERROR;
  }
  void ExpectItems(size_t count) override { items_->reserve(items_->size() + count); }

 private:
  std::vector<StoredItem>* items_;
};

// The whole items a packed list starts with, up to the first damaged one.
size_t CountPackedItems(const char* p, size_t size) {
  size_t count = 0;
  for (size_t at = 0; size - at >= 8; ++count) {
    WORD nameLength;
    DWORD valueLength;
    std::memcpy(&nameLength, p + at + 2, 2);
    std::memcpy(&valueLength, p + at + 4, 4);
    at += 8;
    if (size - at < static_cast<size_t>(nameLength) + valueLength) break;
    at += static_cast<size_t>(nameLength) + valueLength;
  }
  return count;
}
}  // namespace

STATUS UnpackItemsInto(const void* data, size_t size, StoredItemSink* sink) {
  const char* p = static_cast<const char*>(data);
  size_t at = 0;
  // The sink makes room for them all at once (an open note's list would
  // otherwise be moved as it grows past the room it starts with).
  sink->ExpectItems(CountPackedItems(p, size));
  while (at < size) {
    if (size - at < 8) return ERR_SA_DATABASE_CORRUPT;
    WORD flags;
    WORD nameLength;
    DWORD valueLength;
    std::memcpy(&flags, p + at, 2);
    std::memcpy(&nameLength, p + at + 2, 2);
    std::memcpy(&valueLength, p + at + 4, 4);
    at += 8;
    if (size - at < static_cast<size_t>(nameLength) + valueLength) return ERR_SA_DATABASE_CORRUPT;
    STATUS status = sink->TakeItem(flags, p + at, nameLength, p + at + nameLength, valueLength);
    if (status != NOERROR) return status;
    at += static_cast<size_t>(nameLength) + valueLength;
  }
  return NOERROR;
}

bool IsWholePackedList(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t at = 0;
  while (at < size) {
    if (size - at < 8) return false;
    WORD nameLength;
    DWORD valueLength;
    std::memcpy(&nameLength, p + at + 2, 2);
    std::memcpy(&valueLength, p + at + 4, 4);
    at += 8;
    if (size - at < static_cast<size_t>(nameLength) + valueLength) return false;
    at += static_cast<size_t>(nameLength) + valueLength;
  }
  return true;
}

bool UnpackItems(const void* data, size_t size, std::vector<StoredItem>* items) {
  items->clear();
  StoredItemList list(items);
  return UnpackItemsInto(data, size, &list) == NOERROR;
}

NoteStore::~NoteStore() {
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  sqlite3_close_v2(db_);
}

sqlite3_stmt* NoteStore::Prepared(const char* sql, int* rc) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) {
    *rc = SQLITE_OK;
    return found->second;
  }
  sqlite3_stmt* statement = nullptr;
  *rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (*rc != SQLITE_OK || statement == nullptr) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  statements_.emplace(sql, statement);
  return statement;
}

STATUS NoteStore::Exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    LogDbError("SQLite: %s (%s)", message ? message : sqlite3_errstr(rc), sql);
    sqlite3_free(message);
  }
  return StatusOfSqlite(rc);
}

STATUS NoteStore::ExecPrepared(const char* sql) {
  Statement statement(*this, sql);
  int rc = statement.ok() ? sqlite3_step(statement.get()) : statement.prepare_code();
  if (rc == SQLITE_DONE) return NOERROR;
  if (rc == SQLITE_OK || rc == SQLITE_ROW) rc = SQLITE_ERROR;
  LogDbError("SQLite: %s (%s)", sqlite3_errmsg(db_), sql);
  return StatusOfSqlite(rc);
}

const mode_t kDatabaseFileMode = 0600;

const char* const NoteStore::kSchema =
    "CREATE TABLE info(key TEXT PRIMARY KEY, value BLOB);"
    "CREATE TABLE notes(note_id INTEGER PRIMARY KEY, unid BLOB NOT NULL UNIQUE,"
    " seq INTEGER NOT NULL, seq_time INTEGER NOT NULL, note_class INTEGER NOT NULL,"
    " modified INTEGER NOT NULL, parent INTEGER NOT NULL DEFAULT 0,"
    " state INTEGER NOT NULL DEFAULT 0, items BLOB);"
    "CREATE INDEX notes_modified ON notes(modified);"
    "CREATE INDEX notes_design ON notes(note_class, state) WHERE (note_class & 32767) != 1;"
    "CREATE TABLE folder_entries(folder_id INTEGER NOT NULL, note_id INTEGER NOT NULL,"
    " PRIMARY KEY(folder_id, note_id));"
    "CREATE TABLE name_tags(tag BLOB NOT NULL, note_id INTEGER NOT NULL,"
    " PRIMARY KEY(tag, note_id)) WITHOUT ROWID;"
    "CREATE INDEX name_tags_note ON name_tags(note_id);";

STATUS NoteStore::Create(const std::string& nativePath, WORD dbClass) {
  // A database is the server account's alone: made 0600 before the engine
  // opens it (its journal files take the same mode), whatever the umask.
  int made = open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kDatabaseFileMode);
  if (made >= 0) close(made);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(nativePath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           StoreVfs());
  std::unique_ptr<NoteStore> store(new NoteStore(raw));
  if (rc != SQLITE_OK) {
    LogDbError("cannot create database %s: %s", nativePath.c_str(), sqlite3_errstr(rc));
    return ERR_SA_IO;
  }
  InstallBusyWait(raw, kBusyTimeoutMs);
  STATUS status = store->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA secure_delete=ON;");
  if (status == NOERROR) status = store->Exec(kSchema);
  if (status != NOERROR) return status;
  DBID dbid;
  RandomBytes(&dbid, sizeof dbid);
  Statement insert(*store,
                   "INSERT INTO info(key, value) VALUES('magic', ?1), ('dbid', ?2), ('class', ?3),"
                   " ('next_id', ?4)");
  if (!insert.ok()) return StatusOfSqlite(insert.prepare_code());
  sqlite3_bind_text(insert.get(), 1, kMagic, -1, SQLITE_STATIC);
  sqlite3_bind_blob(insert.get(), 2, &dbid, sizeof dbid, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert.get(), 3, dbClass);
  sqlite3_bind_int64(insert.get(), 4, kFirstNoteId);
  return StatusOfSqlite(sqlite3_step(insert.get()));
}

STATUS NoteStore::Open(const std::string& nativePath, std::unique_ptr<NoteStore>* out) {
  if (access(nativePath.c_str(), F_OK) != 0) return ERR_SA_FILE_NOT_FOUND;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(nativePath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, StoreVfs());
  std::unique_ptr<NoteStore> store(new NoteStore(raw));
  if (rc != SQLITE_OK) {
    LogDbError("cannot open database %s: %s", nativePath.c_str(), sqlite3_errstr(rc));
    return rc == SQLITE_CANTOPEN ? ERR_SA_FILE_NOT_FOUND : StatusOfSqlite(rc);
  }
  InstallBusyWait(raw, kBusyTimeoutMs);
  store->Exec(kSyncPragma);
  store->Exec(kSecureDeletePragma);
  Statement query(*store, "SELECT key, value FROM info WHERE key IN ('magic', 'dbid')");
  if (!query.ok()) {
    LogDbError("%s is not a database: %s", nativePath.c_str(), sqlite3_errmsg(raw));
    return ERR_SA_DATABASE_CORRUPT;
  }
  bool magicSeen = false;
  bool dbidSeen = false;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    const char* key = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
    if (key && std::strcmp(key, "magic") == 0) {
      const char* value = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 1));
      magicSeen = value && std::strcmp(value, kMagic) == 0;
    } else if (key && std::strcmp(key, "dbid") == 0 &&
               sqlite3_column_bytes(query.get(), 1) == static_cast<int>(sizeof(DBID))) {
      std::memcpy(&store->dbid_, sqlite3_column_blob(query.get(), 1), sizeof(DBID));
      dbidSeen = true;
    }
  }
  if (rc != SQLITE_DONE || !magicSeen || !dbidSeen) {
    LogDbError("%s is not a database of this system or is damaged", nativePath.c_str());
    return ERR_SA_DATABASE_CORRUPT;
  }
  *out = std::move(store);
  return NOERROR;
}

STATUS NoteStore::ReadInfo(const char* key, std::string* value) {
  std::lock_guard<std::mutex> guard(mutex_);
  Statement query(*this, "SELECT value FROM info WHERE key = ?1");
  if (!query.ok()) return StatusOfSqlite(query.prepare_code());
  sqlite3_bind_text(query.get(), 1, key, -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(query.get());
  if (rc == SQLITE_DONE) return ERR_SA_NOTE_NOT_FOUND;
  if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
  const void* bytes = sqlite3_column_blob(query.get(), 0);
  value->assign(bytes ? static_cast<const char*>(bytes) : "", static_cast<size_t>(sqlite3_column_bytes(query.get(), 0)));
  return NOERROR;
}

STATUS NoteStore::WriteInfo(const char* key, const std::string& value) {
  std::lock_guard<std::mutex> guard(mutex_);
  Statement insert(*this, "INSERT OR REPLACE INTO info(key, value) VALUES(?1, ?2)");
  if (!insert.ok()) return StatusOfSqlite(insert.prepare_code());
  sqlite3_bind_text(insert.get(), 1, key, -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(insert.get(), 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return StatusOfSqlite(sqlite3_step(insert.get()));
}

STATUS NoteStore::RowFromStatement(sqlite3_stmt* st, bool withItems, StoredNote* note) {
  note->id = static_cast<NOTEID>(sqlite3_column_int64(st, 0));
  std::memset(&note->oid, 0, sizeof note->oid);
  if (sqlite3_column_bytes(st, 1) == 16) std::memcpy(&note->oid, sqlite3_column_blob(st, 1), 16);
  note->oid.Sequence = static_cast<DWORD>(sqlite3_column_int64(st, 2));
  note->oid.SequenceTime = TimeDateFromUnixMicros(sqlite3_column_int64(st, 3));
  note->note_class = static_cast<WORD>(sqlite3_column_int(st, 4));
  note->modified = sqlite3_column_int64(st, 5);
  note->parent = static_cast<NOTEID>(sqlite3_column_int64(st, 6));
  note->state = sqlite3_column_int(st, 7);
  note->items.clear();
  if (withItems && note->state != kNoteHardDeleted) {
    if (!UnpackItems(sqlite3_column_blob(st, 8), static_cast<size_t>(sqlite3_column_bytes(st, 8)), &note->items)) {
      LogDbError("note %X: damaged item list", note->id);
      return ERR_SA_DATABASE_CORRUPT;
    }
  }
  return NOERROR;
}

STATUS NoteStore::RowIntoSink(sqlite3_stmt* st, StoredItemSink* sink, StoredNote* note) {
  STATUS status = RowFromStatement(st, false, note);
  if (status != NOERROR || note->state == kNoteHardDeleted) return status;
  status = UnpackItemsInto(sqlite3_column_blob(st, 8), static_cast<size_t>(sqlite3_column_bytes(st, 8)), sink);
  if (status == ERR_SA_DATABASE_CORRUPT) LogDbError("note %X: damaged item list", note->id);
  return status;
}

namespace {
// The row by id or UNID (?1); with its items, an item list of up to
// kWholeItemsBytes (?2) comes with the row, a larger one is read
// afterwards, piece by piece (ReadItemsOfRow).
constexpr const char* kReadRowById =
    "SELECT note_id, unid, seq, seq_time, note_class, modified, parent, state,"
    " CASE WHEN length(items) <= ?2 THEN items END, length(items) FROM notes WHERE note_id = ?1";
constexpr const char* kReadRowByUnid =
    "SELECT note_id, unid, seq, seq_time, note_class, modified, parent, state,"
    " CASE WHEN length(items) <= ?2 THEN items END, length(items) FROM notes WHERE unid = ?1";
constexpr const char* kReadBareRowById =
    "SELECT note_id, unid, seq, seq_time, note_class, modified, parent, state, NULL, NULL FROM notes"
    " WHERE note_id = ?1";
constexpr const char* kReadBareRowByUnid =
    "SELECT note_id, unid, seq, seq_time, note_class, modified, parent, state, NULL, NULL FROM notes"
    " WHERE unid = ?1";
}  // namespace

STATUS NoteStore::ReadWhere(const char* sql, const void* key, int keyLen, int64_t keyId, bool withItems,
                            StoredItemSink* sink, StoredNote* note) {
  std::lock_guard<std::mutex> guard(mutex_);
  Statement query(*this, sql);
  if (!query.ok()) return StatusOfSqlite(query.prepare_code());
  if (key) {
    sqlite3_bind_blob(query.get(), 1, key, keyLen, SQLITE_STATIC);  // bound until the statement's reset
  } else {
    sqlite3_bind_int64(query.get(), 1, keyId);
  }
  if (withItems) sqlite3_bind_int64(query.get(), 2, static_cast<sqlite3_int64>(kWholeItemsBytes));
  int rc = sqlite3_step(query.get());
  if (rc == SQLITE_DONE) return ERR_SA_NOTE_NOT_FOUND;
  if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
  const bool whole = sqlite3_column_type(query.get(), 8) != SQLITE_NULL;
  const bool none = sqlite3_column_type(query.get(), 9) == SQLITE_NULL;  // a row without items (NULL)
  STATUS status = withItems && whole && sink ? RowIntoSink(query.get(), sink, note)
                                             : RowFromStatement(query.get(), withItems && whole, note);
  if (status != NOERROR || !withItems || whole || none || note->state == kNoteHardDeleted) return status;
  status = ReadItemsOfRow(note->id, note);
  if (status != NOERROR || !sink) return status;
  sink->ExpectItems(note->items.size());
  // A list over kWholeItemsBytes: each item given over, then let go.
  for (StoredItem& item : note->items) {
    status = sink->TakeItem(item.flags, item.name.data(), static_cast<WORD>(item.name.size()), item.value.data(),
                            static_cast<DWORD>(item.value.size()));
    if (status != NOERROR) break;
    std::string().swap(item.value);
  }
  note->items.clear();
  return status;
}

STATUS NoteStore::ReadItemsOfRow(NOTEID id, StoredNote* note) {
  note->items.clear();
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(db_, "main", "notes", "items", id, 0, &blob);
  if (rc != SQLITE_OK) {
    // A row without items (NULL) cannot be opened as a blob: no items.
    Statement isNull(*this, "SELECT items IS NULL FROM notes WHERE note_id = ?1");
    sqlite3_bind_int64(isNull.get(), 1, id);
    if (isNull.ok() && sqlite3_step(isNull.get()) == SQLITE_ROW && sqlite3_column_int(isNull.get(), 0) == 1) {
      return NOERROR;
    }
    LogDbError("note %X: cannot read its items: %s", id, sqlite3_errmsg(db_));
    return StatusOfSqlite(rc);
  }
  const size_t size = static_cast<size_t>(sqlite3_blob_bytes(blob));
  size_t at = 0;
  bool damaged = false;
  auto read = [&](void* out, size_t length) {
    if (length == 0) return true;
    if (size - at < length ||
        sqlite3_blob_read(blob, out, static_cast<int>(length), static_cast<int>(at)) != SQLITE_OK) {
      return false;
    }
    at += length;
    return true;
  };
  // Same layout as PackItems: flags (2), name length (2), value length (4), name, value.
  while (at < size) {
    char head[8];
    StoredItem item;
    WORD nameLength;
    DWORD valueLength;
    if (!read(head, sizeof head)) {
      damaged = true;
      break;
    }
    std::memcpy(&item.flags, head, 2);
    std::memcpy(&nameLength, head + 2, 2);
    std::memcpy(&valueLength, head + 4, 4);
    if (size - at < static_cast<size_t>(nameLength) + valueLength) {
      damaged = true;
      break;
    }
    item.name.resize(nameLength);
    item.value.resize(valueLength);
    if (!read(&item.name[0], nameLength) || !read(&item.value[0], valueLength)) {
      damaged = true;
      break;
    }
    note->items.push_back(std::move(item));
  }
  sqlite3_blob_close(blob);
  if (damaged) {
    note->items.clear();
    LogDbError("note %X: damaged item list", id);
    return ERR_SA_DATABASE_CORRUPT;
  }
  return NOERROR;
}

STATUS NoteStore::ReadNote(NOTEID id, bool withItems, StoredNote* note) {
  return ReadWhere(withItems ? kReadRowById : kReadBareRowById, nullptr, 0, id, withItems, nullptr, note);
}

STATUS NoteStore::ReadNoteByUnid(const UNID& unid, bool withItems, StoredNote* note) {
  return ReadWhere(withItems ? kReadRowByUnid : kReadBareRowByUnid, &unid, sizeof unid, 0, withItems, nullptr, note);
}

STATUS NoteStore::ReadNote(NOTEID id, StoredItemSink* items, StoredNote* note) {
  return ReadWhere(kReadRowById, nullptr, 0, id, true, items, note);
}

STATUS NoteStore::ReadNoteByUnid(const UNID& unid, StoredItemSink* items, StoredNote* note) {
  return ReadWhere(kReadRowByUnid, &unid, sizeof unid, 0, true, items, note);
}

STATUS NoteStore::WriteNote(StoredNote* note) { return WriteNoteRow(note, nullptr); }

STATUS NoteStore::WriteNote(StoredNote* note, const std::string& packedItems) {
  return WriteNoteRow(note, &packedItems);
}

STATUS NoteStore::WriteNoteRow(StoredNote* note, const std::string* packedItems) {
  std::lock_guard<std::mutex> guard(mutex_);
  const bool ownTransaction = !InTransaction();
  Transaction transaction(*this);
  if (!transaction.active()) {
    LogDbError("cannot start a write: %s", sqlite3_errmsg(db_));
    return StatusOfSqlite(sqlite3_errcode(db_));
  }
  WriteStamps stamps;
  ReadWriteStampsLocked(ownTransaction, &stamps);
  if (!WithinQuotaLocked(stamps.quotaLimitKb)) {
    LogDbError("note %X not stored: the database is over its size limit", note->id);
    return ERR_SA_QUOTA_EXCEEDED;
  }
  int64_t modified = NextModifiedFrom(stamps);
  DWORD storedSequence = 0;
  bool sameUnid = false;
  UNID unid;
  std::memcpy(&unid, &note->oid, sizeof unid);
  if (note->id == 0) {
    // A note stored under a UNID of its own: a deletion stub of that UNID
    // gives way, a live note of it is a conflict the caller must resolve.
    Statement existing(*this, "SELECT note_id, state FROM notes WHERE unid = ?1");
    sqlite3_bind_blob(existing.get(), 1, &unid, sizeof unid, SQLITE_TRANSIENT);
    if (sqlite3_step(existing.get()) == SQLITE_ROW) {
      if (sqlite3_column_int(existing.get(), 1) == kNoteLive) {
        LogDbError("a note with that UNID exists already (id %X)",
                   static_cast<NOTEID>(sqlite3_column_int64(existing.get(), 0)));
        return ERR_SA_BAD_ARGUMENT;
      }
      Statement drop(*this, "DELETE FROM notes WHERE unid = ?1");
      sqlite3_bind_blob(drop.get(), 1, &unid, sizeof unid, SQLITE_TRANSIENT);
      if (sqlite3_step(drop.get()) != SQLITE_DONE) return StatusOfSqlite(sqlite3_errcode(db_));
    }
    Statement next(*this, "SELECT CAST(value AS INTEGER) FROM info WHERE key = 'next_id'");
    if (sqlite3_step(next.get()) != SQLITE_ROW) return ERR_SA_DATABASE_CORRUPT;
    NOTEID id = static_cast<NOTEID>(sqlite3_column_int64(next.get(), 0));
    Statement bump(*this, "UPDATE info SET value = ?1 WHERE key = 'next_id'");
    sqlite3_bind_int64(bump.get(), 1, static_cast<int64_t>(id) + kNoteIdStep);
    if (sqlite3_step(bump.get()) != SQLITE_DONE) return StatusOfSqlite(sqlite3_errcode(db_));
    note->id = id;
  } else {
    Statement current(*this, "SELECT seq, state, unid FROM notes WHERE note_id = ?1");
    sqlite3_bind_int64(current.get(), 1, note->id);
    if (sqlite3_step(current.get()) != SQLITE_ROW) return ERR_SA_NOTE_NOT_FOUND;
    if (sqlite3_column_int(current.get(), 1) != kNoteLive) return ERR_SA_NOTE_DELETED;
    storedSequence = static_cast<DWORD>(sqlite3_column_int64(current.get(), 0));
    sameUnid = sqlite3_column_bytes(current.get(), 2) == static_cast<int>(sizeof unid) &&
               std::memcmp(sqlite3_column_blob(current.get(), 2), &unid, sizeof unid) == 0;
  }
  // Another handle may have stored the note since it was opened: the
  // sequence still only grows.
  DWORD sequence = (note->oid.Sequence > storedSequence ? note->oid.Sequence : storedSequence) + 1;
  const size_t itemsSize = packedItems ? packedItems->size() : PackedSize(note->items);
  // A small item list goes into the row with the statement (an update that
  // keeps the list's size then lets SQLite rewrite in place only the pages
  // whose bytes changed). A larger one is written into the row piece by
  // piece (as ReadItemsOfRow reads it): a note with an object of tens of
  // megabytes is never packed into one more buffer of its size.
  const bool whole = packedItems != nullptr || itemsSize <= kWholeItemsBytes;
  const std::string ownPacked = whole && !packedItems ? PackItems(note->items) : std::string();
  const std::string& packed = packedItems ? *packedItems : ownPacked;
  // A stored note that keeps its UNID is updated in place, which leaves the
  // UNID index alone; a new note, or one given another UNID, is written whole.
  Statement write(*this, sameUnid ? "UPDATE notes SET seq = ?3, seq_time = ?4, note_class = ?5,"
                                    " modified = ?6, parent = ?7, state = 0, items = ?8 WHERE note_id = ?1"
                                  : "INSERT OR REPLACE INTO notes(note_id, unid, seq, seq_time, note_class,"
                                    " modified, parent, state, items) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8)");
  if (!write.ok()) return StatusOfSqlite(write.prepare_code());
  sqlite3_bind_int64(write.get(), 1, note->id);
  sqlite3_bind_blob(write.get(), 2, &unid, sizeof unid, SQLITE_TRANSIENT);
  sqlite3_bind_int64(write.get(), 3, sequence);
  sqlite3_bind_int64(write.get(), 4, modified);
  sqlite3_bind_int(write.get(), 5, note->note_class);
  sqlite3_bind_int64(write.get(), 6, modified);
  sqlite3_bind_int64(write.get(), 7, note->parent);
  if (whole) {
    sqlite3_bind_blob64(write.get(), 8, packed.data(), packed.size(), SQLITE_STATIC);
  } else {
    sqlite3_bind_zeroblob64(write.get(), 8, itemsSize);
  }
  int rc = sqlite3_step(write.get());
  if (rc != SQLITE_DONE) {
    LogDbError("cannot store note %X: %s", note->id, sqlite3_errmsg(db_));
    return StatusOfSqlite(rc);
  }
  rc = whole ? SQLITE_OK : WriteItemsOfRow(note->id, note->items);
  if (rc != SQLITE_OK) {
    LogDbError("cannot store the items of note %X: %s", note->id, sqlite3_errmsg(db_));
    return StatusOfSqlite(rc);
  }
  const WriteStamps left = StampsLeft(stamps, modified);
  if (!transaction.Commit(ownTransaction ? &left : nullptr)) {
    STATUS failed = transaction.CommitStatus();
    LogDbError("cannot commit note %X: status %u", note->id, static_cast<unsigned>(failed));
    return failed;
  }
  if (ownTransaction) {
    RememberWriteStampsLocked(stamps, modified);
  } else {
    RememberBatchStampsLocked(stamps, modified);
  }
  note->oid.Sequence = sequence;
  note->oid.SequenceTime = TimeDateFromUnixMicros(modified);
  note->modified = modified;
  note->state = kNoteLive;
  return NOERROR;
}

STATUS NoteStore::SetNoteState(NOTEID id, int state) {
  std::lock_guard<std::mutex> guard(mutex_);
  const bool ownTransaction = !InTransaction();
  Transaction transaction(*this);
  if (!transaction.active()) return StatusOfSqlite(sqlite3_errcode(db_));
  Statement current(*this, "SELECT state FROM notes WHERE note_id = ?1");
  sqlite3_bind_int64(current.get(), 1, id);
  if (sqlite3_step(current.get()) != SQLITE_ROW) return ERR_SA_NOTE_NOT_FOUND;
  int old = sqlite3_column_int(current.get(), 0);
  if (old == kNoteHardDeleted) return ERR_SA_NOTE_DELETED;
  if (state == kNoteSoftDeleted && old == kNoteSoftDeleted) return ERR_SA_NOTE_DELETED;
  if (state == kNoteLive && old == kNoteLive) return NOERROR;
  WriteStamps stamps;
  ReadWriteStampsLocked(ownTransaction, &stamps);
  int64_t modified = NextModifiedFrom(stamps);
  Statement write(*this, state == kNoteHardDeleted
                             ? "UPDATE notes SET state = ?2, modified = ?3, seq = seq + 1, seq_time = ?3,"
                               " items = NULL WHERE note_id = ?1"
                             : "UPDATE notes SET state = ?2, modified = ?3, seq = seq + 1, seq_time = ?3"
                               " WHERE note_id = ?1");
  sqlite3_bind_int64(write.get(), 1, id);
  sqlite3_bind_int(write.get(), 2, state);
  sqlite3_bind_int64(write.get(), 3, modified);
  if (sqlite3_step(write.get()) != SQLITE_DONE) return StatusOfSqlite(sqlite3_errcode(db_));
  if (state == kNoteHardDeleted) {
    Statement unfile(*this, "DELETE FROM folder_entries WHERE note_id = ?1");
    sqlite3_bind_int64(unfile.get(), 1, id);
    sqlite3_step(unfile.get());
  }
  const WriteStamps left = StampsLeft(stamps, modified);
  if (!transaction.Commit(ownTransaction ? &left : nullptr)) return transaction.CommitStatus();
  if (ownTransaction) {
    RememberWriteStampsLocked(stamps, modified);
  } else {
    RememberBatchStampsLocked(stamps, modified);
  }
  return NOERROR;
}

namespace {

// The query of ListNotes and ListPackedNotes.
std::string ListQuery(WORD classMask, bool includeDeleted, bool withItems) {
  std::string sql = "SELECT note_id, unid, seq, seq_time, note_class, modified, parent, state, ";
  sql += withItems ? "items" : "NULL";
  sql += " FROM notes WHERE modified > ?1";
  if (classMask != 0) sql += " AND (note_class & ?2 & 32767) != 0";
  if (!includeDeleted) sql += " AND state = 0";
  sql += " ORDER BY note_id";
  return sql;
}

}  // namespace

STATUS NoteStore::StepListedRows(WORD classMask, int64_t sinceMicros, bool includeDeleted, bool withItems,
                                 const std::function<STATUS(sqlite3_stmt*)>& onRow) {
  const std::string sql = ListQuery(classMask, includeDeleted, withItems);
  std::lock_guard<std::mutex> guard(mutex_);
  Statement query(*this, sql.c_str());
  if (!query.ok()) return StatusOfSqlite(query.prepare_code());
  sqlite3_bind_int64(query.get(), 1, sinceMicros);
  if (classMask != 0) sqlite3_bind_int(query.get(), 2, classMask);
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    STATUS status = onRow(query.get());
    if (status != NOERROR) return status;
  }
  return rc == SQLITE_DONE ? NOERROR : StatusOfSqlite(rc);
}

STATUS NoteStore::ListNotes(WORD classMask, int64_t sinceMicros, bool includeDeleted, bool withItems,
                            std::vector<StoredNote>* notes) {
  notes->clear();
  return StepListedRows(classMask, sinceMicros, includeDeleted, withItems, [&](sqlite3_stmt* row) {
    StoredNote note;
    STATUS status = RowFromStatement(row, withItems, &note);
    if (status == NOERROR) notes->push_back(std::move(note));
    return status;
  });
}

STATUS NoteStore::ListPackedNotes(WORD classMask, int64_t sinceMicros, bool includeDeleted,
                                  std::vector<PackedNote>* notes) {
  notes->clear();
  return StepListedRows(classMask, sinceMicros, includeDeleted, true, [&](sqlite3_stmt* row) {
    PackedNote note;
    STATUS status = RowFromStatement(row, false, &note.row);
    if (status != NOERROR) return status;
    if (note.row.state != kNoteHardDeleted) {
      const void* items = sqlite3_column_blob(row, 8);
      const size_t size = static_cast<size_t>(sqlite3_column_bytes(row, 8));
      if (!IsWholePackedList(items, size)) {
        LogDbError("note %X: damaged item list", note.row.id);
        return static_cast<STATUS>(ERR_SA_DATABASE_CORRUPT);
      }
      if (size != 0) note.packed.assign(static_cast<const char*>(items), size);
    }
    notes->push_back(std::move(note));
    return static_cast<STATUS>(NOERROR);
  });
}

namespace {

// The partial index of the notes that are not documents (class 1). A file
// made before it gets it on its first use.
constexpr const char* kClassIndex =
    "CREATE INDEX IF NOT EXISTS notes_design ON notes(note_class, state) WHERE (note_class & 32767) != 1";

}  // namespace

STATUS NoteStore::NotesOfClass(WORD noteClass, std::vector<StoredNote>* notes) {
  notes->clear();
  noteClass &= NOTE_CLASS_ALL;
  if (noteClass == 0) return ERR_SA_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(mutex_);
  if (!classIndexLooked_ && noteClass != NOTE_CLASS_DOCUMENT) {
    // Once per connection. Without the index (a read-only file, a writer
    // holding the file) the query below reads every note, as it always may.
    classIndexLooked_ = true;
    bool present = false;
    {
      Statement look(*this, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'notes_design'");
      present = look.ok() && sqlite3_step(look.get()) == SQLITE_ROW;
    }
    if (!present && !InTransaction()) {
      Transaction transaction(*this);
      if (!transaction.active() || Exec(kClassIndex) != NOERROR || !transaction.Commit())
        LogDbError("the index of the notes that are not documents cannot be made (%s)", sqlite3_errmsg(db_));
    }
  }
  // The terms as the partial index states them, so that it serves the query.
  Statement query(*this,
                  "SELECT note_id, unid, seq, seq_time, note_class, modified, parent, state, NULL FROM notes"
                  " WHERE (note_class & 32767) != 1 AND note_class IN (?1, ?2) AND state = 0 ORDER BY note_id");
  Statement documents(*this,
                      "SELECT note_id, unid, seq, seq_time, note_class, modified, parent, state, NULL FROM notes"
                      " WHERE note_class IN (?1, ?2) AND state = 0 ORDER BY note_id");
  Statement& chosen = noteClass == NOTE_CLASS_DOCUMENT ? documents : query;
  if (!chosen.ok()) return StatusOfSqlite(chosen.prepare_code());
  sqlite3_bind_int(chosen.get(), 1, noteClass);
  sqlite3_bind_int(chosen.get(), 2, noteClass | NOTE_CLASS_DEFAULT);
  int rc;
  while ((rc = sqlite3_step(chosen.get())) == SQLITE_ROW) {
    StoredNote note;
    STATUS status = RowFromStatement(chosen.get(), false, &note);
    if (status != NOERROR) return status;
    notes->push_back(std::move(note));
  }
  return rc == SQLITE_DONE ? NOERROR : StatusOfSqlite(rc);
}

STATUS NoteStore::LastModified(int64_t* micros) {
  std::lock_guard<std::mutex> guard(mutex_);
  Statement query(*this, "SELECT IFNULL(MAX(modified), 0) FROM notes");
  if (!query.ok()) return StatusOfSqlite(sqlite3_errcode(db_));
  int rc = sqlite3_step(query.get());
  if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
  *micros = sqlite3_column_int64(query.get(), 0);
  return NOERROR;
}

int64_t NoteStore::ScalarLocked(const char* sql) {
  Statement query(*this, sql);
  if (query.ok() && sqlite3_step(query.get()) == SQLITE_ROW) return sqlite3_column_int64(query.get(), 0);
  return 0;
}

namespace {
constexpr DWORD kMaxDbSizeKb = 64u * 1024u * 1024u;  // the 64 GB a database may grow to
constexpr const char* kQuotaKeys[3] = {"quota_warning", "quota_limit", "quota_max"};
}  // namespace

int64_t NoteStore::SizeKbLocked() {
  int64_t pages = ScalarLocked("PRAGMA page_count");
  int64_t pageSize = ScalarLocked("PRAGMA page_size");
  return (pages * pageSize + 1023) / 1024;
}

bool NoteStore::WithinQuotaLocked(int64_t limitKb) { return limitKb <= 0 || SizeKbLocked() <= limitKb; }

unsigned NoteStore::DataVersionLocked() {
  unsigned version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return 0;
  return version;
}

NoteStore::WriteStamps NoteStore::StampsLeft(const WriteStamps& read, int64_t modified) {
  // The write stamped the latest modified time; the limit and the until
  // time are as read.
  WriteStamps left = read;
  left.lastModified = std::max(read.lastModified, modified);
  return left;
}

void NoteStore::RememberWriteStampsLocked(const WriteStamps& read, int64_t modified) {
  // Any later commit, of this connection or of another one, changes the
  // data version and so makes them unknown.
  knownStamps_ = StampsLeft(read, modified);
  knownStampsVersion_ = DataVersionLocked();
  stampsKnown_ = knownStampsVersion_ != 0;
}

void NoteStore::RememberBatchStampsLocked(const WriteStamps& read, int64_t modified) {
  if (!batchOpen_) return;  // a write inside a read snapshot, not a batch
  batchStamps_ = read;
  batchStamps_.lastModified = std::max(read.lastModified, modified);
  batchStampsChanges_ = sqlite3_total_changes64(db_);
  batchStampsVersion_ = DataVersionLocked();
}

void NoteStore::ReadWriteStampsLocked(bool ownTransaction, WriteStamps* stamps) {
  // In a transaction of its own, right after this connection's last write
  // committed and nothing since, the file still holds what that write knew.
  // (Inside a caller's transaction the earlier writes of it are not
  // committed yet, so the data version does not tell of them.)
  if (ownTransaction && stampsKnown_ && DataVersionLocked() == knownStampsVersion_) {
    *stamps = knownStamps_;
    return;
  }
  // The scan threads of a process write one mail box through connections
  // of their own: when the file's last commit is still the last note write
  // of any of them (its log header unchanged, which this connection reads
  // holding the write lock), the file holds what that write knew.
  LogHeader now;
  if (ownTransaction && gate_ && LogHeaderOf(FrameVfs::kLogHeaderNow, &now) && gate_->StampsAt(now, stamps)) return;
  // Inside the caller's transaction nobody else writes the file: after the
  // transaction's last note write, while this connection has changed no
  // row since (an until time or a size limit stored, a write undone), the
  // rows still hold what that write left. The router stores hundreds of
  // copies into each mail file under one transaction.
  if (!ownTransaction && batchOpen_ && batchStampsChanges_ >= 0 &&
      sqlite3_total_changes64(db_) == batchStampsChanges_ && DataVersionLocked() == batchStampsVersion_) {
    *stamps = batchStamps_;
    return;
  }
  // One statement for what every write reads before it stores (each alone
  // cost a statement's step, reset and look-up per save).
  Statement query(*this,
                  "SELECT (SELECT IFNULL(MAX(CAST(value AS INTEGER)), 0) FROM info WHERE key = 'quota_limit'),"
                  " (SELECT IFNULL(MAX(modified), 0) FROM notes),"
                  " (SELECT IFNULL(MAX(CAST(value AS INTEGER)), 0) FROM info WHERE key = 'until')");
  *stamps = WriteStamps();
  if (!query.ok() || sqlite3_step(query.get()) != SQLITE_ROW) return;
  stamps->quotaLimitKb = sqlite3_column_int64(query.get(), 0);
  stamps->lastModified = sqlite3_column_int64(query.get(), 1);
  stamps->until = sqlite3_column_int64(query.get(), 2);
}

STATUS NoteStore::GetQuota(DBQUOTAINFO* quota) {
  std::lock_guard<std::mutex> guard(mutex_);
  DWORD* fields[3] = {&quota->WarningThreshold, &quota->SizeLimit, &quota->MaxDbSize};
  for (int i = 0; i < 3; ++i) {
    Statement query(*this, "SELECT CAST(value AS INTEGER) FROM info WHERE key = ?1");
    if (!query.ok()) return StatusOfSqlite(query.prepare_code());
    sqlite3_bind_text(query.get(), 1, kQuotaKeys[i], -1, SQLITE_STATIC);
    int rc = sqlite3_step(query.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return StatusOfSqlite(rc);
    *fields[i] = rc == SQLITE_ROW ? static_cast<DWORD>(sqlite3_column_int64(query.get(), 0)) : (i == 2 ? kMaxDbSizeKb : 0);
  }
  quota->CurrentDbSize = static_cast<DWORD>(SizeKbLocked());
  return NOERROR;
}

STATUS NoteStore::SetQuota(const DBQUOTAINFO& quota) {
  std::lock_guard<std::mutex> guard(mutex_);
  Transaction transaction(*this);
  if (!transaction.active()) return StatusOfSqlite(sqlite3_errcode(db_));
  const DWORD values[3] = {quota.WarningThreshold, quota.SizeLimit, quota.MaxDbSize};
  for (int i = 0; i < 3; ++i) {
    if (values[i] == DBQUOTA_KEEP) continue;
    Statement write(*this, "INSERT OR REPLACE INTO info(key, value) VALUES(?1, ?2)");
    if (!write.ok()) return StatusOfSqlite(write.prepare_code());
    sqlite3_bind_text(write.get(), 1, kQuotaKeys[i], -1, SQLITE_STATIC);
    sqlite3_bind_int64(write.get(), 2, values[i]);
    int rc = sqlite3_step(write.get());
    if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
  }
  return transaction.Commit() ? NOERROR : transaction.CommitStatus();
}

// Inside a write transaction: the modified time of the next change. It is
// past every change and every until time handed out, and never a whole
// hundredth of a second, so that it can never equal an until time (which
// is a TIMEDATE, hundredths only).
int64_t NoteStore::NextModifiedFrom(const WriteStamps& stamps) {
  int64_t modified = NowMicros();
  if (modified <= stamps.lastModified) modified = stamps.lastModified + 1;
  if (modified <= stamps.until) modified = stamps.until + 1;
  if (modified % kMicrosPerHundredth == 0) ++modified;
  return modified;
}

STATUS NoteStore::ModifiedSince(WORD classMask, int64_t sinceMicros, int64_t* untilMicros,
                                std::vector<StoredNote>* notes) {
  std::lock_guard<std::mutex> guard(mutex_);
  Transaction transaction(*this);
  if (!transaction.active()) return StatusOfSqlite(sqlite3_errcode(db_));
  int64_t now = NowMicros();
  int64_t until = now - ((now % kMicrosPerHundredth) + kMicrosPerHundredth) % kMicrosPerHundredth;
  int64_t last = ScalarLocked("SELECT IFNULL(MAX(modified), 0) FROM notes");
  if (last > until) {
    // Changes stamped ahead of the clock: until covers them.
    until = last + (kMicrosPerHundredth - ((last % kMicrosPerHundredth) + kMicrosPerHundredth) % kMicrosPerHundredth) %
                       kMicrosPerHundredth;
  }
  // The stored until time changed in place: its row keeps its key, so the
  // key's index is left alone and the commit writes one page less than a
  // replaced row would. A file without one yet gets it inserted.
  {
    Statement remember(*this, "UPDATE info SET value = MAX(?1, IFNULL(CAST(value AS INTEGER), 0)) WHERE key = 'until'");
    sqlite3_bind_int64(remember.get(), 1, until);
    if (sqlite3_step(remember.get()) != SQLITE_DONE) return StatusOfSqlite(sqlite3_errcode(db_));
  }
  if (sqlite3_changes(db_) == 0) {
    Statement first(*this, "INSERT INTO info(key, value) VALUES('until', ?1)");
    sqlite3_bind_int64(first.get(), 1, until);
    if (sqlite3_step(first.get()) != SQLITE_DONE) return StatusOfSqlite(sqlite3_errcode(db_));
  }
  // From a time on, the changes are found through the index of modified
  // times (a poller that asks often then reads only what changed) and put
  // in id order here, without a sorter of SQLite's per listing; from the
  // start, the whole table is read in id order anyway.
  const bool fromIndex = sinceMicros != INT64_MIN;
  std::string sql = "SELECT note_id, unid, seq, seq_time, note_class, modified, parent, state, NULL FROM notes";
  if (fromIndex) sql += " INDEXED BY notes_modified";
  sql += " WHERE modified > ?1 AND (?2 = 0 OR (note_class & ?2 & 32767) != 0)";
  if (!fromIndex) sql += " ORDER BY note_id";
  Statement query(*this, sql.c_str());
  if (!query.ok()) return StatusOfSqlite(query.prepare_code());
  sqlite3_bind_int64(query.get(), 1, sinceMicros);
  sqlite3_bind_int(query.get(), 2, classMask);
  int rc;
  notes->clear();
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    StoredNote note;
    RowFromStatement(query.get(), false, &note);
    notes->push_back(std::move(note));
  }
  if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
  if (fromIndex) {
    std::sort(notes->begin(), notes->end(), [](const StoredNote& a, const StoredNote& b) { return a.id < b.id; });
  }
  if (!transaction.Commit()) return transaction.CommitStatus();
  *untilMicros = until;
  return NOERROR;
}

namespace {
constexpr const char* kNameItem = "$Name";
// The modified time of the latest change the tag index holds.
constexpr const char* kNameTagsThroughKey = "name_tags_through";
}  // namespace

STATUS NoteStore::NotesNamed(const std::string& name, WORD classMask, std::vector<NOTEID>* ids) {
  std::lock_guard<std::mutex> guard(mutex_);
  ids->clear();
  {
    // An unchanged file is only read: the check and the query see one state.
    ReadSnapshot snapshot(*this);
    Statement current(*this,
                      "SELECT IFNULL((SELECT CAST(value AS INTEGER) FROM info WHERE key = ?1)"
                      " = (SELECT IFNULL(MAX(modified), 0) FROM notes), 0)");
    if (!current.ok()) return StatusOfSqlite(current.prepare_code());
    sqlite3_bind_text(current.get(), 1, kNameTagsThroughKey, -1, SQLITE_STATIC);
    int rc = sqlite3_step(current.get());
    if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
    if (sqlite3_column_int(current.get(), 0) == 1) return QueryNameTagsLocked(name, classMask, ids);
  }
  Transaction transaction(*this);
  if (!transaction.active()) return StatusOfSqlite(sqlite3_errcode(db_));
  STATUS status = CatchUpNameTagsLocked();
  if (status == NOERROR) status = QueryNameTagsLocked(name, classMask, ids);
  if (status != NOERROR) {
    ids->clear();
    return status;
  }
  if (!transaction.Commit()) {
    ids->clear();
    return transaction.CommitStatus();
  }
  return NOERROR;
}

STATUS NoteStore::QueryNameTagsLocked(const std::string& name, WORD classMask, std::vector<NOTEID>* ids) {
  Statement query(*this,
                  "SELECT t.note_id FROM name_tags t JOIN notes n ON n.note_id = t.note_id"
                  " WHERE t.tag = ?1 AND n.state = 0 AND (?2 = 0 OR (n.note_class & ?2 & 32767) != 0)"
                  " ORDER BY t.note_id");
  if (!query.ok()) return StatusOfSqlite(query.prepare_code());
  sqlite3_bind_blob(query.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(query.get(), 2, classMask);
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    ids->push_back(static_cast<NOTEID>(sqlite3_column_int64(query.get(), 0)));
  }
  return rc == SQLITE_DONE ? NOERROR : StatusOfSqlite(rc);
}

STATUS NoteStore::CatchUpNameTagsLocked() {
  // A file made before the index gets its table here, filled from every note.
  STATUS status = Exec(
      "CREATE TABLE IF NOT EXISTS name_tags(tag BLOB NOT NULL, note_id INTEGER NOT NULL,"
      " PRIMARY KEY(tag, note_id)) WITHOUT ROWID;"
      "CREATE INDEX IF NOT EXISTS name_tags_note ON name_tags(note_id);");
  if (status != NOERROR) return status;
  bool fromStart = true;
  int64_t through = 0;
  {
    Statement read(*this, "SELECT CAST(value AS INTEGER) FROM info WHERE key = ?1");
    if (!read.ok()) return StatusOfSqlite(read.prepare_code());
    sqlite3_bind_text(read.get(), 1, kNameTagsThroughKey, -1, SQLITE_STATIC);
    int rc = sqlite3_step(read.get());
    if (rc == SQLITE_ROW) {
      fromStart = false;
      through = sqlite3_column_int64(read.get(), 0);
    } else if (rc != SQLITE_DONE) {
      return StatusOfSqlite(rc);
    }
  }
  if (fromStart) {
    Statement clear(*this, "DELETE FROM name_tags");
    if (!clear.ok() || sqlite3_step(clear.get()) != SQLITE_DONE) return StatusOfSqlite(sqlite3_errcode(db_));
  }
  // Every write raises the latest modified time past all before it, so the
  // notes modified after "through" are all that changed since.
  std::vector<std::pair<NOTEID, int>> changed;
  {
    Statement list(*this, fromStart ? "SELECT note_id, state FROM notes"
                                    : "SELECT note_id, state FROM notes INDEXED BY notes_modified WHERE modified > ?1");
    if (!list.ok()) return StatusOfSqlite(list.prepare_code());
    if (!fromStart) sqlite3_bind_int64(list.get(), 1, through);
    int rc;
    while ((rc = sqlite3_step(list.get())) == SQLITE_ROW) {
      changed.emplace_back(static_cast<NOTEID>(sqlite3_column_int64(list.get(), 0)), sqlite3_column_int(list.get(), 1));
    }
    if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
  }
  // One blob handle moved from row to row: opening one per note compiled
  // its statement anew each time, most of what indexing a whole file cost.
  ItemsBlob items;
  for (const auto& note : changed) {
    if (!fromStart) {
      Statement drop(*this, "DELETE FROM name_tags WHERE note_id = ?1");
      sqlite3_bind_int64(drop.get(), 1, note.first);
      if (sqlite3_step(drop.get()) != SQLITE_DONE) return StatusOfSqlite(sqlite3_errcode(db_));
    }
    if (note.second != kNoteLive) continue;
    std::string value;
    bool found = false;
    status = ReadItemOfRow(note.first, kNameItem, &items, &value, &found);
    if (status != NOERROR) return status;
    std::vector<std::string> texts;
    if (!found || !FormulaTextsOf(value, &texts)) continue;
    for (const std::string& text : texts) {
      if (text.empty()) continue;  // a profile's name is never empty
      Statement add(*this, "INSERT OR IGNORE INTO name_tags(tag, note_id) VALUES(?1, ?2)");
      sqlite3_bind_blob(add.get(), 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(add.get(), 2, note.first);
      if (sqlite3_step(add.get()) != SQLITE_DONE) return StatusOfSqlite(sqlite3_errcode(db_));
    }
  }
  items.Close();
  Statement done(*this,
                 "INSERT OR REPLACE INTO info(key, value) VALUES(?1, (SELECT IFNULL(MAX(modified), 0) FROM notes))");
  sqlite3_bind_text(done.get(), 1, kNameTagsThroughKey, -1, SQLITE_STATIC);
  return sqlite3_step(done.get()) == SQLITE_DONE ? NOERROR : StatusOfSqlite(sqlite3_errcode(db_));
}

bool ItemsBlob::MoveTo(sqlite3* db, NOTEID id) {
  // A handle a failed move left aborted cannot move again: a new one is opened.
  if (blob_ != nullptr && sqlite3_blob_reopen(blob_, id) == SQLITE_OK) return true;
  Close();
  if (sqlite3_blob_open(db, "main", "notes", "items", id, 0, &blob_) == SQLITE_OK) return true;
  blob_ = nullptr;
  return false;
}

void ItemsBlob::Close() {
  if (blob_ != nullptr) sqlite3_blob_close(blob_);
  blob_ = nullptr;
}

STATUS NoteStore::ReadItemOfRow(NOTEID id, const char* name, ItemsBlob* items, std::string* value, bool* found) {
  *found = false;
  if (!items->MoveTo(db_, id)) {
    // A row without items (NULL) cannot be opened as a blob: no items.
    Statement isNull(*this, "SELECT items IS NULL FROM notes WHERE note_id = ?1");
    sqlite3_bind_int64(isNull.get(), 1, id);
    if (isNull.ok() && sqlite3_step(isNull.get()) == SQLITE_ROW && sqlite3_column_int(isNull.get(), 0) == 1) {
      return NOERROR;
    }
    LogDbError("note %X: cannot read its items: %s", id, sqlite3_errmsg(db_));
    return StatusOfSqlite(sqlite3_errcode(db_));
  }
  sqlite3_blob* blob = items->get();
  const size_t size = static_cast<size_t>(sqlite3_blob_bytes(blob));
  auto read = [&](void* out, size_t length, size_t at) {
    return length == 0 || (size - at >= length && sqlite3_blob_read(blob, out, static_cast<int>(length),
                                                                     static_cast<int>(at)) == SQLITE_OK);
  };
  // Same layout as PackItems: flags (2), name length (2), value length (4), name, value.
  bool damaged = false;
  size_t at = 0;
  std::string itemName;
  while (at < size) {
    char head[8];
    WORD nameLength;
    DWORD valueLength;
    if (!read(head, sizeof head, at)) {
      damaged = true;
      break;
    }
    std::memcpy(&nameLength, head + 2, 2);
    std::memcpy(&valueLength, head + 4, 4);
    at += sizeof head;
    if (size - at < static_cast<size_t>(nameLength) + valueLength) {
      damaged = true;
      break;
    }
    itemName.resize(nameLength);
    if (!read(&itemName[0], nameLength, at)) {
      damaged = true;
      break;
    }
    at += nameLength;
    if (SameItemName(itemName, name)) {
      value->resize(valueLength);
      damaged = !read(&(*value)[0], valueLength, at);
      *found = !damaged;
      break;
    }
    at += valueLength;
  }
  if (damaged) {
    LogDbError("note %X: damaged item list", id);
    return ERR_SA_DATABASE_CORRUPT;
  }
  return NOERROR;
}

STATUS NoteStore::FolderEntries(NOTEID folderId, std::vector<NOTEID>* ids) {
  std::lock_guard<std::mutex> guard(mutex_);
  Statement query(*this,
                  "SELECT f.note_id FROM folder_entries f JOIN notes n ON n.note_id = f.note_id"
                  " WHERE f.folder_id = ?1 AND n.state = 0 ORDER BY f.note_id");
  if (!query.ok()) return StatusOfSqlite(query.prepare_code());
  sqlite3_bind_int64(query.get(), 1, folderId);
  int rc;
  ids->clear();
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    ids->push_back(static_cast<NOTEID>(sqlite3_column_int64(query.get(), 0)));
  }
  return rc == SQLITE_DONE ? NOERROR : StatusOfSqlite(rc);
}

STATUS NoteStore::FolderChange(NOTEID folderId, const std::vector<NOTEID>& ids, bool add) {
  std::lock_guard<std::mutex> guard(mutex_);
  Transaction transaction(*this);
  if (!transaction.active()) return StatusOfSqlite(sqlite3_errcode(db_));
  Statement change(*this, add ? "INSERT OR IGNORE INTO folder_entries(folder_id, note_id) VALUES(?1, ?2)"
                              : "DELETE FROM folder_entries WHERE folder_id = ?1 AND note_id = ?2");
  for (NOTEID id : ids) {
    sqlite3_reset(change.get());
    sqlite3_bind_int64(change.get(), 1, folderId);
    sqlite3_bind_int64(change.get(), 2, id);
    if (sqlite3_step(change.get()) != SQLITE_DONE) return StatusOfSqlite(sqlite3_errcode(db_));
  }
  return transaction.Commit() ? NOERROR : transaction.CommitStatus();
}

// Used by NSFDbGenerateOID and new notes: a UNID is the database id plus a
// Note part of the creation day and 40 random bits, so that notes made in
// one clock tick (or under a frozen test clock) still differ.
void NewOriginatorId(const DBID& dbid, OID* oid) {
  std::memset(oid, 0, sizeof *oid);
  oid->File = dbid;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  DWORD noise[2];
  RandomBytes(noise, sizeof noise);
  oid->Note.Innards[0] = noise[0];
  oid->Note.Innards[1] = (now.Innards[1] & 0x00FFFFFFu) | (noise[1] & 0xFF000000u);
}

namespace {
// Pages in the write-ahead log from which a commit asks for a checkpoint
// (SQLite's own automatic checkpoint starts at the same size).
constexpr int kCheckpointPages = 1000;

int NoteCheckpointDue(void* due, sqlite3*, const char*, int pages) {
  if (pages >= kCheckpointPages) *static_cast<bool*>(due) = true;
  return SQLITE_OK;
}
}  // namespace

const std::shared_ptr<WriteGate>& NoteStore::Gate() {
  if (!gateLooked_) {
    gate_ = WriteGate::Of(db_);
    gateLooked_ = true;
    // SQLite checkpoints inside the COMMIT that fills the log, while this
    // process's next writer would still wait for the turn: the checkpoint
    // runs after the turn is given back instead (CheckpointIfDue).
    if (gate_) sqlite3_wal_hook(db_, NoteCheckpointDue, &checkpointDue_);
  }
  return gate_;
}

void NoteStore::CheckpointIfDue() {
  if (!checkpointDue_ || sqlite3_get_autocommit(db_) == 0) return;
  checkpointDue_ = false;
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

STATUS NoteStore::EmptyLog(int waitMs) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (sqlite3_get_autocommit(db_) == 0) return ERR_SA_BAD_ARGUMENT;
  // The writers' lock and every reader's end are waited for, but not as
  // long as a write would be: the caller says what stays when time is up.
  InstallBusyWait(db_, waitMs);
  int logFrames = 0, folded = 0;
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &folded);
  InstallBusyWait(db_, kBusyTimeoutMs);
  return StatusOfSqlite(rc);
}

STATUS NoteStore::BeginBatch() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (sqlite3_get_autocommit(db_) == 0) return ERR_SA_BAD_ARGUMENT;  // one at a time per handle
  batchStampsChanges_ = -1;  // another connection may have written since the last batch
  batchTurn_.Enter(Gate(), kBusyTimeoutMs);
  STATUS status = ExecPrepared("BEGIN IMMEDIATE");
  if (status != NOERROR) batchTurn_.Leave();
  batchOpen_ = status == NOERROR;
  return status;
}

STATUS NoteStore::CommitBatch() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (sqlite3_get_autocommit(db_) != 0) return ERR_SA_BAD_ARGUMENT;
  STATUS status = ExecPrepared("COMMIT");
  if (sqlite3_get_autocommit(db_) != 0) {
    batchOpen_ = false;
    batchTurn_.Leave();
    CheckpointIfDue();
  }
  return status;
}

bool NoteStore::DeferUntilCommit(std::function<void()> work) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (sqlite3_get_autocommit(db_) != 0) return false;
  deferred_.push_back(std::move(work));
  return true;
}

std::vector<std::function<void()>> NoteStore::TakeDeferred() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::function<void()>> work;
  work.swap(deferred_);
  return work;
}

void NoteStore::KeepSideFilesOnClose() {
  std::lock_guard<std::mutex> guard(mutex_);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  // The log stays beside the database; once folded in, the next write cuts
  // it back to this size rather than leaving it as large as it once grew.
  Exec(kLogSizeLimitPragma);
}

bool NoteStore::FileMoved() {
  std::lock_guard<std::mutex> guard(mutex_);
  int moved = 0;
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0;
}

bool NoteStore::PrepareForIdle(bool lastHandle) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (sqlite3_get_autocommit(db_) == 0) return false;
  for (sqlite3_stmt* statement = sqlite3_next_stmt(db_, nullptr); statement;
       statement = sqlite3_next_stmt(db_, statement)) {
    if (sqlite3_stmt_busy(statement)) return false;
  }
  deferred_.clear();
  if (lastHandle) {
    // Passive: it waits for nobody; what a reader elsewhere still needs
    // stays in the log, as it would have at a close. With nothing new in
    // the log it writes and syncs nothing.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  // A connection that read much (a whole database scanned) does not keep
  // its pages while idle: a process may keep many.
  int cacheUsed = 0, highest = 0;
  if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &cacheUsed, &highest, 0) == SQLITE_OK &&
      cacheUsed > kIdleCacheBytes) {
    sqlite3_db_release_memory(db_);
  }
  return true;
}

STATUS NoteStore::RollbackBatch() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (sqlite3_get_autocommit(db_) != 0) return ERR_SA_BAD_ARGUMENT;
  STATUS status = ExecPrepared("ROLLBACK");
  batchStampsChanges_ = -1;  // what the batch's writes left is undone
  if (sqlite3_get_autocommit(db_) != 0) {
    batchOpen_ = false;
    batchTurn_.Leave();
  }
  return status;
}

}  // namespace notes_sa

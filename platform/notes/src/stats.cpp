// stats.cpp - statistics in "<data directory>/.stats.db" (SQLite).
//
// Each thread keeps its own connection (safe across threads; a child of
// fork opens a fresh one) with a busy timeout and its prepared statements,
// since a scan thread updates several statistics per mail and opening a
// connection costs a schema read and, for the last one to close, a WAL
// checkpoint. The connection is opened again when the data directory or
// the file changes. An additive update reads and writes inside an
// IMMEDIATE transaction so that concurrent adders never lose a count; the
// updates of a process's threads share transactions (UpdateBatcher). A
// traverse reads every matching row first and calls the routine
// afterwards, so the routine may update statistics itself.
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notes/stats.h"
#include "runtime_internal.h"
#include "sqlite_wait.h"

namespace notes_sa {
namespace {

constexpr int kBusyTimeoutMs = 10000;

class StatsDatabase {
 public:
  explicit StatsDatabase(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      Close();
      return;
    }
    InstallBusyWait(db_, kBusyTimeoutMs);
    // Write-ahead logging lets readers and one writer of several processes
    // go on together; statistics need no sync per update.
    Execute("PRAGMA journal_mode=WAL");
    Execute("PRAGMA synchronous=NORMAL");
    if (!Execute("CREATE TABLE IF NOT EXISTS stats (facility TEXT NOT NULL COLLATE NOCASE, "
                 "name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, value BLOB, "
                 "PRIMARY KEY (facility, name))")) {
      Close();
    }
  }
  ~StatsDatabase() { Close(); }
  StatsDatabase(const StatsDatabase&) = delete;
  StatsDatabase& operator=(const StatsDatabase&) = delete;

  bool ok() const { return db_ != nullptr; }
  sqlite3* db() const { return db_; }
  bool Execute(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  // The statement of this text, prepared once per connection; null when it
  // cannot be prepared.
  sqlite3_stmt* Prepared(const char* sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      return nullptr;
    }
    statements_[sql] = statement;
    return statement;
  }

 private:
  void Close() {
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    statements_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

// The calling thread's connection, opened or opened again when the data
// directory, the file or the process changed; null when it cannot be opened.
StatsDatabase* ThreadStats() {
  struct Cached {
    std::unique_ptr<StatsDatabase> db;
    std::string path;
    ino_t inode = 0;
    pid_t pid = 0;
  };
  thread_local Cached cached;
  if (DataDirectory().empty()) return nullptr;
  std::string path = DataDirectory() + "/.stats.db";
  struct stat st;
  ino_t inode = stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  pid_t pid = getpid();
  if (cached.db && cached.pid != pid) {
    // A copy made by fork: the parent's connection is not this process's to
    // use or close.
    cached.db.release();
  }
  if (!cached.db || cached.path != path || cached.inode != inode || inode == 0) {
    cached.db.reset();
    std::unique_ptr<StatsDatabase> db(new StatsDatabase(path));
    if (!db->ok()) return nullptr;
    cached.db = std::move(db);
    cached.path = path;
    cached.pid = pid;
    cached.inode = stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  return cached.db.get();
}

// A cached prepared statement, reset and unbound on scope exit (a statement
// left stepping would hold its read transaction open).
class Statement {
 public:
  Statement(StatsDatabase* db, const char* sql) : stmt_(db->Prepared(sql)) {}
  ~Statement() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

bool EncodeValue(WORD type, const void* value, std::vector<unsigned char>* bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(value);
  switch (type) {
    case VT_LONG:
      bytes->assign(p, p + sizeof(LONG));
      return true;
    case VT_NUMBER:
      bytes->assign(p, p + sizeof(NUMBER));
      return true;
    case VT_TIMEDATE:
      bytes->assign(p, p + sizeof(TIMEDATE));
      return true;
    case VT_TEXT:
      bytes->assign(p, p + std::strlen(static_cast<const char*>(value)) + 1);
      return true;
    default:
      return false;
  }
}

struct StatRow {
  std::string facility;
  std::string name;
  WORD type;
  std::vector<unsigned char> value;  // zero-terminated for text
};

// One StatUpdate: the encoded value, to add or to store.
struct PendingUpdate {
  std::string facility;
  std::string name;
  WORD type = 0;
  bool additive = false;
  std::vector<unsigned char> bytes;
};

// Stores one update inside the connection's open write transaction; false
// when the row cannot be written.
bool ApplyUpdate(StatsDatabase* stats, const PendingUpdate& update) {
  std::vector<unsigned char> bytes = update.bytes;
  const char* facility = update.facility.c_str();
  const char* name = update.name.c_str();
  if (update.additive) {
    Statement read(stats, "SELECT type, value FROM stats WHERE facility = ? AND name = ?");
    sqlite3_bind_text(read.get(), 1, facility, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(read.get(), 2, name, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(read.get()) == SQLITE_ROW && sqlite3_column_int(read.get(), 0) == update.type &&
        static_cast<size_t>(sqlite3_column_bytes(read.get(), 1)) == bytes.size()) {
      const void* stored = sqlite3_column_blob(read.get(), 1);
      if (update.type == VT_LONG) {
        LONG sum, add;
        std::memcpy(&sum, stored, sizeof sum);
        std::memcpy(&add, update.bytes.data(), sizeof add);
        sum = static_cast<LONG>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(add));
        std::memcpy(bytes.data(), &sum, sizeof sum);
      } else {
        NUMBER sum, add;
        std::memcpy(&sum, stored, sizeof sum);
        std::memcpy(&add, update.bytes.data(), sizeof add);
        sum += add;
        std::memcpy(bytes.data(), &sum, sizeof sum);
      }
    }
  }
  // An update keeps the spelling the statistic was created with.
  Statement write(stats,
                  "INSERT INTO stats (facility, name, type, value) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT (facility, name) DO UPDATE SET type = excluded.type, value = excluded.value");
  sqlite3_bind_text(write.get(), 1, facility, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(write.get(), 2, name, -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(write.get(), 3, update.type);
  sqlite3_bind_blob(write.get(), 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  return sqlite3_step(write.get()) == SQLITE_DONE;
}

// The updates of this process's threads, stored by group commit: a thread
// whose update finds no write under way stores every update waiting at
// that moment, its own included, in one transaction, in the order they
// came; the others wait for the write that holds theirs. The scan threads
// of a task add to several statistics per mail, and one transaction per
// update made the statistics file the place where they queued. Each caller
// returns once its update is stored (or failed with its group), so a read
// after StatUpdate sees it.
class UpdateBatcher {
 public:
  static UpdateBatcher& Instance() {
    static std::once_flag once;
    std::call_once(once, [] {
      instance_ = new UpdateBatcher();
      // A child of fork starts with no write under way (the parent's
      // writing thread does not exist there).
      pthread_atfork(nullptr, nullptr, [] { instance_ = new UpdateBatcher(); });
    });
    return *instance_;
  }

  STATUS Apply(PendingUpdate update) {
    Ticket ticket;
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_back({std::move(update), &ticket});
    while (!ticket.done) {
      if (writing_) {
        written_.wait(lock);
        continue;
      }
      writing_ = true;
      std::vector<Entry> group;
      group.swap(waiting_);
      lock.unlock();
      STATUS status = Write(group);
      lock.lock();
      for (Entry& entry : group) {
        entry.ticket->status = status;
        entry.ticket->done = true;
      }
      writing_ = false;
      written_.notify_all();
    }
    return ticket.status;
  }

 private:
  struct Ticket {
    bool done = false;
    STATUS status = NOERROR;
  };
  struct Entry {
    PendingUpdate update;
    Ticket* ticket;  // on the stack of the caller, which waits until done
  };

  // The group in one transaction of the calling thread's connection. The
  // transaction's own statements are prepared once per connection like the
  // others: a scan thread stores a few statistics per document it scans.
  static STATUS Write(const std::vector<Entry>& group) {
    StatsDatabase* stats = ThreadStats();
    if (!stats) return DataDirectory().empty() ? ERR_SA_NOT_INITIALIZED : ERR_SA_IO;
    if (!Run(stats, "BEGIN IMMEDIATE")) return ERR_SA_LOCKED;
    for (const Entry& entry : group) {
      if (!ApplyUpdate(stats, entry.update)) {
        Run(stats, "ROLLBACK");
        return ERR_SA_IO;
      }
    }
    if (!Run(stats, "COMMIT")) {
      Run(stats, "ROLLBACK");
      return ERR_SA_IO;
    }
    return NOERROR;
  }
  static bool Run(StatsDatabase* stats, const char* sql) {
    Statement statement(stats, sql);
    return statement.get() && sqlite3_step(statement.get()) == SQLITE_DONE;
  }

  static UpdateBatcher* instance_;  // never destroyed: threads may update while the process ends
  std::mutex mutex_;                // guards everything below
  std::condition_variable written_;
  std::vector<Entry> waiting_;
  bool writing_ = false;
};
UpdateBatcher* UpdateBatcher::instance_ = nullptr;

}  // namespace
}  // namespace notes_sa

using namespace notes_sa;

STATUS StatUpdate(const char* facility, const char* statName, WORD flags, WORD valueType, const void* value) {
  if (!facility || !statName || !value) return ERR_SA_BAD_ARGUMENT;
  PendingUpdate update;
  if (!EncodeValue(valueType, value, &update.bytes)) return ERR_SA_BAD_ARGUMENT;
  if (DataDirectory().empty()) return ERR_SA_NOT_INITIALIZED;
  update.facility = facility;
  update.name = statName;
  update.type = valueType;
  update.additive = (flags & ST_ADDITIVE) && (valueType == VT_LONG || valueType == VT_NUMBER);
  return UpdateBatcher::Instance().Apply(std::move(update));
}

STATUS StatDelete(const char* facility, const char* statName) {
  if (!facility || !statName) return ERR_SA_BAD_ARGUMENT;
  StatsDatabase* stats = ThreadStats();
  if (!stats) return DataDirectory().empty() ? ERR_SA_NOT_INITIALIZED : ERR_SA_IO;
  Statement remove(stats, "DELETE FROM stats WHERE facility = ? AND name = ?");
  sqlite3_bind_text(remove.get(), 1, facility, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(remove.get(), 2, statName, -1, SQLITE_TRANSIENT);
  return sqlite3_step(remove.get()) == SQLITE_DONE ? NOERROR : ERR_SA_IO;
}

STATUS StatTraverse(const char* facility, const char* statName, STATTRAVERSEPROC routine, void* context) {
  if (!routine) return ERR_SA_BAD_ARGUMENT;
  std::vector<StatRow> rows;
  {
    StatsDatabase* stats = ThreadStats();
    if (!stats) return DataDirectory().empty() ? ERR_SA_NOT_INITIALIZED : ERR_SA_IO;
    Statement read(stats,
                   "SELECT facility, name, type, value FROM stats WHERE (?1 IS NULL OR facility = ?1) "
                   "AND (?2 IS NULL OR name = ?2) ORDER BY facility, name");
    if (facility) sqlite3_bind_text(read.get(), 1, facility, -1, SQLITE_TRANSIENT);
    if (statName) sqlite3_bind_text(read.get(), 2, statName, -1, SQLITE_TRANSIENT);
    while (sqlite3_step(read.get()) == SQLITE_ROW) {
      StatRow row;
      row.facility = reinterpret_cast<const char*>(sqlite3_column_text(read.get(), 0));
      row.name = reinterpret_cast<const char*>(sqlite3_column_text(read.get(), 1));
      row.type = static_cast<WORD>(sqlite3_column_int(read.get(), 2));
      const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(read.get(), 3));
      row.value.assign(blob, blob + sqlite3_column_bytes(read.get(), 3));
      row.value.resize(row.value.size() + 8, 0);  // room and a terminator whatever was stored
      rows.push_back(std::move(row));
    }
  }
  for (StatRow& row : rows) {
    STATUS answer = routine(context, row.facility.c_str(), row.name.c_str(), row.type, row.value.data());
    if (answer != NOERROR) return answer;
  }
  return NOERROR;
}

// The SQLite machinery shared by the plain and the timed name-value store.
//
// A connection owns one database handle and a fixed table of prepared
// statements (one slot per SQL text, prepared once per open and reused with
// reset and bind). It runs every statement through the one skeleton the
// stores follow:
//   reset -> bind (blobs for names/values, text for window ends) -> step;
//   SQLITE_SCHEMA: re-prepare the statement and run it once more;
//   any other unexpected result: log, close and re-open the database, fail.
// A locked database is waited for in a busy handler (20 ms per retry, at most
// 3000 retries, about 60 s); it gives up early once the owner is closing.
//
// The connection takes no lock: its owner (a store) holds the store lock
// around every call. Files are removed only by close(true), which the stores
// call from their destructor, never on a re-open after a failure, so a store
// without keepFiles does not lose its data to a transient error.
#ifndef QFNVMAP_QFSQLITE3CONNECTION_H
#define QFNVMAP_QFSQLITE3CONNECTION_H

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qfbasic {

// Where a log line comes from: the reporting operation's signature and position.
struct QFNVLogSite {
  const char* func;
  const char* file;
  int line;
};
#define QFNV_HERE (::qfbasic::QFNVLogSite{__PRETTY_FUNCTION__, __FILE__, __LINE__})

// Opens an existing SQLite file without ever creating it: the first 15 bytes
// must read "SQLite format 3". Returns null (and logs) on any failure.
// journalPath and keepFiles are accepted for the callers' symmetry and unused.
sqlite3* openSqlite3(const char* path, const char* journalPath, bool readWrite, bool keepFiles);

class QFSqlite3Connection {
 public:
  // One prepared-statement slot: its short name ("Add" -> pstmtForAdd in
  // log lines) and its constant SQL text.
  struct StatementText {
    const char* name;
    const char* sql;
  };

  // A bound parameter: the caller's bytes, bound without a copy, so the
  // string must outlive the call. asText binds as text (window ends).
  struct Param {
    const std::string* bytes;
    bool asText;
  };

  // What a row reader tells the skeleton after one row.
  enum RowResult { ROW_NEXT, ROW_STOP, ROW_FAIL };
  typedef RowResult (*RowReader)(sqlite3_stmt* stmt, void* context);

  // How a failed step is logged before the re-open.
  enum FailureLog { FAIL_LOG_NONE, FAIL_LOG_WARN, FAIL_LOG_ERR };

  // statements and schemaSql must be static tables. schemaSql (may be
  // empty) is run with sqlite3_exec at every open, before preparing.
  QFSqlite3Connection(const std::string& path, bool readWrite, bool keepFiles, const StatementText* statements,
                      size_t statementCount, const std::vector<const char*>& schemaSql);
  ~QFSqlite3Connection();
  QFSqlite3Connection(const QFSqlite3Connection&) = delete;
  QFSqlite3Connection& operator=(const QFSqlite3Connection&) = delete;

  // Opens the database and prepares every statement (a statement that
  // fails to prepare stays null and fails only the operations using it).
  void init();
  // Finalizes the statements (last first) and closes the handle; removes
  // the file and its journal only when removeFiles is set and keepFiles is not.
  void uninit(bool removeFiles);
  // uninit(false) then init(): the recovery after an unexpected result.
  void reopen();

  bool isOpen() const { return dbptr != nullptr; }
  sqlite3* handle() const { return dbptr; }
  sqlite3_stmt* statement(size_t index) const { return statements[index]; }
  const char* statementName(size_t index) const { return texts[index].name; }
  size_t statementCount() const { return statements.size(); }
  unsigned getInitializedTimes() const { return initializedTimes; }
  void resetInitializedTimes() { initializedTimes = 0; }
  const std::string& getPath() const { return path; }
  const std::string& getJournalPath() const { return journalPath; }

  // Makes a busy wait give up at its next retry (set by the destructor
  // before it waits for the store lock).
  void setClosing() { closing.store(true); }
  bool isClosing() const { return closing.load(); }

  // Busy handler installed on the handle; `self` is the connection.
  static int sqlite3_nvmap_busy_handler(void* self, int tries);
  // Prepares sql into the slot and records it for re-preparation.
  int sqlite3_prepare_sql_stmt_func(const char* sql, size_t index);
  // Prepares the slot's recorded SQL again.
  bool reprepare(size_t index);

  // --- The statement skeleton (caller holds the store lock). ---

  // Logs "dbptr == (void*)NULL || pstmtFor<name> == (void*)NULL" and
  // returns false when the handle or the statement is missing.
  bool checkNamed(const QFNVLogSite& site, size_t index) const;
  // Logs "dbptr == (void*)NULL" and returns false when closed.
  bool checkOpen(const QFNVLogSite& site) const;
  // Logs "pstmt == (sqlite3_stmt*)NULL" and returns false when the slot is null.
  bool checkStatement(const QFNVLogSite& site, size_t index) const;

  // Runs a write statement. retryAfterReopen makes a re-open count as one
  // of the two attempts (timed touch and timed set of a map).
  bool runWrite(const QFNVLogSite& site, size_t index, const Param* params, size_t paramCount,
                bool retryAfterReopen = false, const char* reprepareFailText = nullptr);
  // Runs a read statement, handing each row to reader.
  bool runRead(const QFNVLogSite& site, size_t index, const Param* params, size_t paramCount, RowReader reader,
               void* context, FailureLog failureLog);
  // Runs a count statement: column 0 of the first row, or -1.
  long runCount(const QFNVLogSite& site, size_t index, const Param* params, size_t paramCount);

  // Reads a blob/text column as bytes (empty for NULL or zero bytes).
  static std::string columnBytes(sqlite3_stmt* stmt, int column);

 private:
  enum StepKind { STEP_WRITE, STEP_READ, STEP_COUNT };
  long run(const QFNVLogSite& site, StepKind kind, size_t index, const Param* params, size_t paramCount,
           RowReader reader, void* context, FailureLog failureLog, bool retryAfterReopen,
           const char* reprepareFailText);
  bool bindAll(const QFNVLogSite& site, sqlite3_stmt* stmt, const Param* params, size_t paramCount);
  bool createSchema();

  std::string path;                                // database file, as the caller wrote it
  std::string journalPath;                         // path + "-journal"
  bool keepFiles;                                  // false: the destructor's close removes the files
  sqlite3* dbptr;                                  // open handle, null while closed
  std::atomic<bool> closing;                       // set once the owner is being destroyed
  bool readWrite;                                  // open for writing, else read-only
  std::map<sqlite3_stmt*, const char*> stmtToSql;  // prepared handle -> its SQL text
  unsigned initializedTimes;                       // init runs since construction
  const StatementText* texts;                      // static table, one entry per slot
  std::vector<sqlite3_stmt*> statements;           // prepared handles, null when not prepared
  std::vector<const char*> schemaSql;              // run at every open (timed store)
};

}  // namespace qfbasic

#endif

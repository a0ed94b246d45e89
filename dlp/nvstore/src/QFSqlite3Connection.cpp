// Opening, closing, statement preparation and the statement skeleton shared
// by the SQLite name-value stores (see QFSqlite3Connection.h).
#include "qfnvmap/QFSqlite3Connection.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "QFNVLog.h"
#include "qfnvmap/QFNVMapSqlFunctions.h"
#include "qfbasic/QFUtility.h"

namespace qfbasic {

namespace {

const char SQLITE_HEADER[] = "SQLite format 3";
// The terminating zero of the text is left out of the comparison: "SQLite format 3" has 15
// characters.
const size_t SQLITE_HEADER_LENGTH = 15;

// Busy handler limits: 20 ms per retry, 3000 retries (about 60 s), an
// information line every 250 retries (about 5 s).
const int BUSY_SLEEP_MS = 20;
const int BUSY_MAX_TRIES = 3000;
const int BUSY_REPORT_EVERY = 250;
// 1000 / 20 gives 50 tries per second, which turns a try count into seconds for the log: 3000 / 50
// = 60.
const int BUSY_TRIES_PER_SECOND = 1000 / BUSY_SLEEP_MS;

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// True when the file starts with the SQLite header.
bool hasSqliteHeader(const char* path) {
  FILE* file = fopen(path, "r");
  if (file == nullptr) return false;
  char header[SQLITE_HEADER_LENGTH];
  size_t got = fread(header, 1, SQLITE_HEADER_LENGTH, file);
  fclose(file);
  // A short read counts as no header, so an existing file of zero bytes is refused here although
  // SQLite itself would accept it as an empty database.
  return got == SQLITE_HEADER_LENGTH && memcmp(header, SQLITE_HEADER, SQLITE_HEADER_LENGTH) == 0;
}

}  // namespace

// Returns an open handle that the caller must close, or null. An existing file has to show the
// SQLite header before SQLite gets to see it; a missing file skips that test and fails in the open
// call instead.
sqlite3* openSqlite3(const char* path, const char* /*journalPath*/, bool readWrite, bool /*keepFiles*/) {
  if (path == nullptr) return nullptr;
  if (access(path, F_OK) == 0 && !hasSqliteHeader(path)) {
    QFModuleNamedLogger::instance()->logErr(__FILE__, __LINE__,
                                            "Policy file doesn't exist or get corrupted! %s @ %s(%d)",
                                            __PRETTY_FUNCTION__, filename(__FILE__), __LINE__);
    return nullptr;
  }
  // Never SQLITE_OPEN_CREATE: a missing file fails here.
  int flags = readWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path, &db, flags, nullptr);
  if (rc == SQLITE_OK) return db;
  // SQLite usually hands back a handle even when opening fails. It carries the error text and must
  // still be closed, so the message is read first.
  if (db != nullptr) {
    QFNV_WARN(QFNV_HERE, "%s", sqlite3_errmsg(db));
    sqlite3_close(db);
  } else {
    QFNV_WARN(QFNV_HERE, "can not open file: %s", path);
  }
  return nullptr;
}

// Only stores the settings; init opens the file. The statement table is kept by pointer, so it
// must outlive the connection and hold at least statementCount entries.
QFSqlite3Connection::QFSqlite3Connection(const std::string& path_, bool readWrite_, bool keepFiles_,
                                         const StatementText* statements_, size_t statementCount,
                                         const std::vector<const char*>& schemaSql_)
    : path(path_),
      journalPath(path_ + "-journal"),
      keepFiles(keepFiles_),
      dbptr(nullptr),
      closing(false),
      readWrite(readWrite_),
      initializedTimes(0),
      texts(statements_),
      statements(statementCount, nullptr),
      schemaSql(schemaSql_) {}

QFSqlite3Connection::~QFSqlite3Connection() {
  // The owner normally closed already; never remove files from here.
  if (dbptr != nullptr) uninit(false);
}

// Opens the database, then prepares every statement. Failure shows only as a null dbptr. Each call
// raises the counter, those from reopen included, so the first reopen logs initializedTimes=1.
// Slots are nulled without being finalized, so an open connection must go through uninit first.
void QFSqlite3Connection::init() {
  if (initializedTimes != 0) QFNV_ERR(QFNV_HERE, "initializedTimes=%u", initializedTimes);
  ++initializedTimes;
  stmtToSql.clear();
  dbptr = nullptr;
  for (size_t i = 0; i < statements.size(); ++i) statements[i] = nullptr;

  dbptr = openSqlite3(path.c_str(), journalPath.c_str(), readWrite, keepFiles);
  if (dbptr == nullptr) {
    QFNV_ERR(QFNV_HERE, "dbptr == (void*)NULL");
    return;
  }
  // The busy handler is set before the schema runs, so that the schema statements also wait for a
  // locked database. It keeps a pointer to this object.
  sqlite3_busy_handler(dbptr, &QFSqlite3Connection::sqlite3_nvmap_busy_handler, this);
  // SQLite resolves function names while preparing, so the custom functions must exist before any
  // statement that uses them is prepared.
  sqlite3_regex_init(dbptr);
  if (!createSchema()) {
    sqlite3_close(dbptr);
    dbptr = nullptr;
    return;
  }
  // This comes after the schema because preparing needs the tables to exist. A statement that
  // fails to prepare leaves its slot null while the connection stays open; checkNamed and
  // checkStatement catch that slot on use.
  for (size_t i = 0; i < statements.size(); ++i) sqlite3_prepare_sql_stmt_func(texts[i].sql, i);
}

// Runs the schema texts in order and stops at the first failure. The text at index 0 is taken to
// be the table and later ones indexes, which matters only for the fallback log message.
bool QFSqlite3Connection::createSchema() {
  for (size_t i = 0; i < schemaSql.size(); ++i) {
    char* message = nullptr;
    if (sqlite3_exec(dbptr, schemaSql[i], nullptr, nullptr, &message) == SQLITE_OK) continue;
    if (message != nullptr) {
      QFNV_ERR(QFNV_HERE, "%s", message);
      sqlite3_free(message);
    } else if (i == 0) {
      QFNV_ERR(QFNV_HERE, "failed at crate table");
    } else {
      QFNV_ERR(QFNV_HERE, "failed at crate index");
    }
    return false;
  }
  return true;
}

// Can be called on a connection that never opened, since each step tests for null. Files are
// removed only when removeFiles is set and keepFiles is not.
void QFSqlite3Connection::uninit(bool removeFiles) {
  if (dbptr != nullptr) sqlite3_busy_handler(dbptr, nullptr, nullptr);
  // Statements are finalized before the close, because sqlite3_close refuses to close a handle
  // that still has live statements. The loop counts down without wrapping: with 3 slots it visits
  // 2, 1 and 0.
  for (size_t i = statements.size(); i-- > 0;) {
    if (statements[i] != nullptr) {
      sqlite3_finalize(statements[i]);
      statements[i] = nullptr;
    }
  }
  if (dbptr != nullptr) {
    sqlite3_close(dbptr);
    dbptr = nullptr;
  }
  if (removeFiles && !keepFiles) {
    if (fileExists(path)) remove(path.c_str());
    if (fileExists(journalPath)) remove(journalPath.c_str());
  }
  // The keys are pointers to finalized statements by now, and SQLite may reuse such an address for
  // a new one.
  stmtToSql.clear();
}

// Keeps the files and replaces every statement, so a sqlite3_stmt pointer taken before this call
// is dead afterwards. If opening fails, dbptr stays null.
void QFSqlite3Connection::reopen() {
  uninit(false);
  init();
}

// Returning 0 makes SQLite give up with a busy error, and 1 makes it try again. SQLite passes the
// number of earlier calls for the same lock, so tries 0 to 2999 each sleep and the call with 3000
// ends the wait. The closing flag ends it sooner.
int QFSqlite3Connection::sqlite3_nvmap_busy_handler(void* self, int tries) {
  QFSqlite3Connection* connection = static_cast<QFSqlite3Connection*>(self);
  if (connection == nullptr || connection->isClosing() || tries >= BUSY_MAX_TRIES) {
    QFNV_WARN(QFNV_HERE, "failed after having tried times: %d, about time: %dsecs", tries,
              tries / BUSY_TRIES_PER_SECOND);
    return 0;
  }
  Sleep(BUSY_SLEEP_MS);
  if (tries > 0 && tries % BUSY_REPORT_EVERY == 0)
    QFNV_INFO(QFNV_HERE, "tried times: %d, about time: %dsecs", tries, tries / BUSY_TRIES_PER_SECOND);
  return 1;
}

// The slot's old statement leaves the map but is not finalized here, so the caller must have done
// that, as reprepare does. The map keeps the sql pointer, not a copy, so the text has to stay
// alive.
int QFSqlite3Connection::sqlite3_prepare_sql_stmt_func(const char* sql, size_t index) {
  sqlite3_stmt*& slot = statements[index];
  if (slot != nullptr) stmtToSql.erase(slot);
  sqlite3_stmt* prepared = nullptr;
  int rc = sqlite3_prepare_v2(dbptr, sql, -1, &prepared, nullptr);
  if (rc != SQLITE_OK) {
    QFNV_ERR(QFNV_HERE, "%s at prepare(%s)", sqlite3_errmsg(dbptr), sql);
    if (prepared != nullptr) sqlite3_finalize(prepared);
    slot = nullptr;
    return rc;
  }
  slot = prepared;
  if (stmtToSql.count(prepared) != 0) {
    QFNV_ERR(QFNV_HERE, "faild at tring to map %s into a same pstmt", sql);
  } else {
    stmtToSql[prepared] = sql;
  }
  return SQLITE_OK;
}

// Builds a fresh statement from the SQL text remembered for the old one. On failure the slot stays
// null, and later calls that use it are refused until a reopen fills it again.
bool QFSqlite3Connection::reprepare(size_t index) {
  sqlite3_stmt*& slot = statements[index];
  std::map<sqlite3_stmt*, const char*>::iterator found = stmtToSql.find(slot);
  if (slot == nullptr || found == stmtToSql.end()) {
    QFNV_ERR(QFNV_HERE, "pstmt lost map to sql");
    return false;
  }
  // The text pointer is taken out first, since erasing the entry invalidates the iterator.
  const char* sql = found->second;
  stmtToSql.erase(found);
  sqlite3_finalize(slot);
  slot = nullptr;
  if (sqlite3_prepare_sql_stmt_func(sql, index) == SQLITE_OK) return true;
  QFNV_ERR(QFNV_HERE, "%s", sqlite3_errmsg(dbptr));
  return false;
}

bool QFSqlite3Connection::checkNamed(const QFNVLogSite& site, size_t index) const {
  if (dbptr != nullptr && statements[index] != nullptr) return true;
  QFNV_ERR(site, "dbptr == (void*)NULL || pstmtFor%s == (void*)NULL", texts[index].name);
  return false;
}

bool QFSqlite3Connection::checkOpen(const QFNVLogSite& site) const {
  if (dbptr != nullptr) return true;
  QFNV_ERR(site, "dbptr == (void*)NULL");
  return false;
}

bool QFSqlite3Connection::checkStatement(const QFNVLogSite& site, size_t index) const {
  if (statements[index] != nullptr) return true;
  QFNV_ERR(site, "pstmt == (sqlite3_stmt*)NULL");
  return false;
}

// SQLITE_STATIC means SQLite keeps pointers to the caller's bytes, so the strings must live until
// the bindings are cleared. An empty string is bound as a zero-length value, not as NULL.
bool QFSqlite3Connection::bindAll(const QFNVLogSite& site, sqlite3_stmt* stmt, const Param* params, size_t paramCount) {
  if (sqlite3_reset(stmt) != SQLITE_OK) {
    // A reset reports the previous step's error; the statement is usable again.
    sqlite3_reset(stmt);
  }
  for (size_t i = 0; i < paramCount; ++i) {
    const std::string& bytes = *params[i].bytes;
    // SQLite numbers parameters from 1, so params[0] goes to parameter 1.
    int column = static_cast<int>(i) + 1;
    int rc = params[i].asText
                 ? sqlite3_bind_text(stmt, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC)
                 : sqlite3_bind_blob(stmt, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    if (rc != SQLITE_OK) {
      QFNV_ERR(site, "%s", sqlite3_errmsg(dbptr));
      return false;
    }
  }
  return true;
}

// Copies the bytes, because SQLite's pointer is valid only until the next step or reset. Zero
// bytes inside the value are kept. NULL and zero-length columns both come back as an empty string.
std::string QFSqlite3Connection::columnBytes(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  int bytes = sqlite3_column_bytes(stmt, column);
  if (data == nullptr || bytes <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<size_t>(bytes));
}

// Binds, steps and resets one statement for all three kinds of operation. Writes and reads return
// 1 or 0, counts return the number or -1. Rows reach the reader as they are stepped, so a read
// that fails halfway leaves the earlier rows in the caller's container.
long QFSqlite3Connection::run(const QFNVLogSite& site, StepKind kind, size_t index, const Param* params,
                              size_t paramCount, RowReader reader, void* context, FailureLog failureLog,
                              bool retryAfterReopen, const char* reprepareFailText) {
  const long failed = kind == STEP_COUNT ? -1 : 0;
  // The second attempt follows either a successful reprepare or a reopen with retryAfterReopen
  // set. A schema error on both attempts leaves the loop and returns failed.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // The slot is read again on each attempt because reprepare and reopen replace the statement.
    sqlite3_stmt* stmt = statements[index];
    if (dbptr == nullptr || stmt == nullptr) {
      // Only reachable on a retry after a re-open that failed.
      QFNV_ERR(site, "dbptr == (void*)NULL || pstmtFor%s == (void*)NULL", texts[index].name);
      return failed;
    }
    if (!bindAll(site, stmt, params, paramCount)) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      return failed;
    }
    int rc = sqlite3_step(stmt);
    bool readFailed = false;
    while (rc == SQLITE_ROW && kind == STEP_READ) {
      RowResult row = reader(stmt, context);
      if (row == ROW_STOP) {
        // Stopping early counts as normal completion, so the success path below resets the
        // unfinished statement.
        rc = SQLITE_DONE;
        break;
      }
      if (row == ROW_FAIL) {
        readFailed = true;
        break;
      }
      rc = sqlite3_step(stmt);
    }
    if (readFailed) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      return failed;
    }
    if (kind == STEP_COUNT && rc == SQLITE_ROW) {
      long value = sqlite3_column_int(stmt, 0);
      if (value < 0) QFNV_ERR(site, "why count < 0: %s", sqlite3_errmsg(dbptr));
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      return value;
    }
    if (rc == SQLITE_OK || rc == SQLITE_DONE || (rc == SQLITE_ROW && kind == STEP_WRITE)) {
      // A count is expected to deliver a row, so finishing without one is an error and not a count
      // of zero.
      if (kind == STEP_COUNT) {
        QFNV_ERR(site, "why: %s", sqlite3_errmsg(dbptr));
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return -1;
      }
      sqlite3_reset(stmt);
      // Unbind so no statement keeps pointing at the caller's strings.
      sqlite3_clear_bindings(stmt);
      return 1;
    }
    if (rc == SQLITE_SCHEMA) {
      QFNV_WARN(site, "%s", sqlite3_errmsg(dbptr));
      if (!reprepare(index)) {
        QFNV_ERR(site, "%s", reprepareFailText != nullptr ? reprepareFailText : "failed at reprepare");
        return failed;
      }
      continue;
    }
    // The error text is logged before the reset and reopen, which would lose it.
    if (kind == STEP_WRITE || failureLog == FAIL_LOG_WARN) {
      QFNV_WARN(site, "%s", sqlite3_errmsg(dbptr));
    } else if (failureLog == FAIL_LOG_ERR || kind == STEP_COUNT) {
      QFNV_ERR(site, "%s", sqlite3_errmsg(dbptr));
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The connection is reopened even when this call will not retry, so that the next operation
    // starts on a fresh handle.
    reopen();
    if (!retryAfterReopen) return failed;
  }
  return failed;
}

bool QFSqlite3Connection::runWrite(const QFNVLogSite& site, size_t index, const Param* params, size_t paramCount,
                                   bool retryAfterReopen, const char* reprepareFailText) {
  return run(site, STEP_WRITE, index, params, paramCount, nullptr, nullptr, FAIL_LOG_WARN, retryAfterReopen,
             reprepareFailText) == 1;
}

// True means the statement ran without error; it is also true when no row matched and the reader
// was never called.
bool QFSqlite3Connection::runRead(const QFNVLogSite& site, size_t index, const Param* params, size_t paramCount,
                                  RowReader reader, void* context, FailureLog failureLog) {
  return run(site, STEP_READ, index, params, paramCount, reader, context, failureLog, false, nullptr) == 1;
}

long QFSqlite3Connection::runCount(const QFNVLogSite& site, size_t index, const Param* params, size_t paramCount) {
  return run(site, STEP_COUNT, index, params, paramCount, nullptr, nullptr, FAIL_LOG_ERR, false, nullptr);
}

}  // namespace qfbasic

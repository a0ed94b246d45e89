// The timed SQLite name-value store (see QFTimedNVMapBySQLite3.h).
//
// The 15 plain operations are QFSqlite3NVMapCore's over tab_tnv_map. The
// timed ones bind their name arguments as blobs and the window ends as local
// time texts ("YYYY-MM-DD hh:mm:ss", the form datetime('now','localtime')
// stamps), made before the store lock is taken. Every SQL text is a constant.
#include "qfnvmap/QFTimedNVMapBySQLite3.h"

#include <sqlite3.h>

#include "QFNVDeps.h"
#include "QFNVLog.h"
#include "QFNVMapRows.h"

namespace qfbasic {

namespace {

// Slots after the 23 plain ones, in preparation order.
enum TimedSlot {
  // The values carry on from the core's plain slots and index STATEMENTS directly, so a slot
  // added, removed or moved here needs the same change at the same place in the table. The
  // compiler rejects a table with too many rows, but not one whose rows are in another order; that
  // would run the wrong SQL under a valid slot.
  GET3 = QFSqlite3NVMapCore::PLAIN_SLOT_COUNT,
  GET4,
  DEL3,
  DEL4,
  DEL5,
  COUNT3,
  COUNT4,
  COUNT5,
  GET4_EQUAL,
  GET4_LIKE,
  GET4_GLOB,
  GET4_MATCH,
  GET4_REGEX,
  DEL4_LIKE,
  DEL4_GLOB,
  DEL4_MATCH,
  DEL4_REGEX,
  COUNT4_LIKE,
  COUNT4_GLOB,
  COUNT4_MATCH,
  COUNT4_REGEX,
  GET5_EQUAL,
  GET5_LIKE,
  GET5_GLOB,
  GET5_MATCH,
  GET5_REGEX,
  GET6,
  GET7,
  TOUCH,
  TIMED_SLOT_COUNT
};

// These heads are joined to their WHERE parts as adjacent string literals, hence the leading space
// in each part. Their column order is a contract with the row readers: TNV_T must yield name,
// value, seconds as columns 0, 1 and 2, because timedEntry reads them by index.
#define TNV_V "SELECT value FROM tab_tnv_map"
#define TNV_E "SELECT name, value FROM tab_tnv_map"
// time_modified holds local time, while '%s' reads its input as UTC. The 'utc' modifier shifts the
// local time first; in a zone eight hours ahead, "1970-01-01 08:00:00" gives 0, and without the
// modifier it would give 28800.
#define TNV_T "SELECT name, value, strftime('%s', time_modified, 'utc') FROM tab_tnv_map"
#define TNV_C "SELECT count(*) FROM tab_tnv_map"
#define TNV_D "DELETE FROM tab_tnv_map"
// Both ends are included, so a row stamped exactly at the second end still counts. Comparing the
// texts equals comparing the times only because the fields have fixed width and run from year down
// to second. A row whose time_modified is NULL is in no window. The two markers come last in each
// statement, so the window ends are the last two parameters.
#define TNV_W "time_modified BETWEEN ? AND ?"

// LIKE and GLOB read both sides as text: the platform's SQLite is built with
// SQLITE_LIKE_DOESNT_MATCH_BLOBS, under which a blob name (as every name is
// stored) never matches. The cast applies the operators to the same bytes.
const QFSqlite3Connection::StatementText STATEMENTS[TIMED_SLOT_COUNT] = {
    {"Add", "INSERT INTO tab_tnv_map(name, value, time_modified) VALUES(?, ?, datetime('now', 'localtime'))"},
    {"Set", "UPDATE tab_tnv_map set value = ?, time_modified = datetime('now', 'localtime') WHERE name = ?"},
    {"Get1", TNV_V " WHERE name = ?"},
    {"Get2", TNV_E " WHERE name BETWEEN ? AND ?"},
    {"Del0", TNV_D},
    {"Del1", TNV_D " WHERE name = ?"},
    {"Del2", TNV_D " WHERE name BETWEEN ? AND ?"},
    {"Count0", TNV_C},
    {"Count1", TNV_C " WHERE name = ?"},
    {"Count2", TNV_C " WHERE name BETWEEN ? AND ?"},
    {"Get2Equal", TNV_E " WHERE name = ?"},
    {"Get2Like", TNV_E " WHERE CAST(name AS TEXT) LIKE CAST(? AS TEXT)"},
    {"Get2Glob", TNV_E " WHERE CAST(name AS TEXT) GLOB CAST(? AS TEXT)"},
    {"Get2Match", TNV_E " WHERE bmhr_match(name, ?) > 0"},
    {"Get2Regex", TNV_E " WHERE regex(name, ?) > 0"},
    {"Del1Like", TNV_D " WHERE CAST(name AS TEXT) LIKE CAST(? AS TEXT)"},
    {"Del1Glob", TNV_D " WHERE CAST(name AS TEXT) GLOB CAST(? AS TEXT)"},
    {"Del1Match", TNV_D " WHERE bmhr_match(name, ?)"},
    {"Del1Regex", TNV_D " WHERE regex(name, ?) > 0"},
    {"Count1Like", TNV_C " WHERE CAST(name AS TEXT) LIKE CAST(? AS TEXT)"},
    {"Count1Glob", TNV_C " WHERE CAST(name AS TEXT) GLOB CAST(? AS TEXT)"},
    {"Count1Match", TNV_C " WHERE bmhr_match(name, ?)"},
    {"Count1Regex", TNV_C " WHERE regex(name, ?) > 0"},
    {"Get3", TNV_V " WHERE name = ? AND " TNV_W},
    {"Get4", TNV_E " WHERE name BETWEEN ? AND ? AND " TNV_W},
    {"Del3", TNV_D " WHERE " TNV_W},
    {"Del4", TNV_D " WHERE name = ? AND " TNV_W},
    {"Del5", TNV_D " WHERE name BETWEEN ? AND ? AND " TNV_W},
    {"Count3", TNV_C " WHERE " TNV_W},
    {"Count4", TNV_C " WHERE name = ? AND " TNV_W},
    {"Count5", TNV_C " WHERE name BETWEEN ? AND ? AND " TNV_W},
    {"Get4Equal", TNV_E " WHERE name = ? AND " TNV_W},
    {"Get4Like", TNV_E " WHERE CAST(name AS TEXT) LIKE CAST(? AS TEXT) AND " TNV_W},
    {"Get4Glob", TNV_E " WHERE CAST(name AS TEXT) GLOB CAST(? AS TEXT) AND " TNV_W},
    {"Get4Match", TNV_E " WHERE bmhr_match(name, ?) > 0 AND " TNV_W},
    {"Get4Regex", TNV_E " WHERE regex(name, ?) > 0 AND " TNV_W},
    {"Del4Like", TNV_D " WHERE CAST(name AS TEXT) LIKE CAST(? AS TEXT) AND " TNV_W},
    {"Del4Glob", TNV_D " WHERE CAST(name AS TEXT) GLOB CAST(? AS TEXT) AND " TNV_W},
    {"Del4Match", TNV_D " WHERE bmhr_match(name, ?) > 0 AND " TNV_W},
    {"Del4Regex", TNV_D " WHERE regex(name, ?) > 0 AND " TNV_W},
    {"Count4Like", TNV_C " WHERE CAST(name AS TEXT) LIKE CAST(? AS TEXT) AND " TNV_W},
    {"Count4Glob", TNV_C " WHERE CAST(name AS TEXT) GLOB CAST(? AS TEXT) AND " TNV_W},
    {"Count4Match", TNV_C " WHERE bmhr_match(name, ?) AND " TNV_W},
    {"Count4Regex", TNV_C " WHERE regex(name, ?) > 0 AND " TNV_W},
    {"Get5Equal", TNV_T " WHERE name = ? AND " TNV_W},
    {"Get5Like", TNV_T " WHERE CAST(name AS TEXT) LIKE CAST(? AS TEXT) AND " TNV_W},
    {"Get5Glob", TNV_T " WHERE CAST(name AS TEXT) GLOB CAST(? AS TEXT) AND " TNV_W},
    {"Get5Match", TNV_T " WHERE bmhr_match(name, ?) > 0 AND " TNV_W},
    {"Get5Regex", TNV_T " WHERE regex(name, ?) > 0 AND " TNV_W},
    {"Get6", TNV_T " WHERE name BETWEEN ? AND ? AND " TNV_W},
    {"Get7", TNV_T " WHERE " TNV_W},
    {"Touch", "UPDATE tab_tnv_map SET time_modified = datetime('now', 'localtime') WHERE name = ?"},
};

// IF NOT EXISTS lets these run against a database that already has the table and indexes. The name
// index is not unique: adding a name twice leaves two rows, which is why a name can have a list of
// values and a count above 1. The second index serves the statements that filter by window alone.
const std::vector<const char*> SCHEMA = {
    "BEGIN TRANSACTION; CREATE TABLE IF NOT EXISTS tab_tnv_map(name BLOB, value BLOB, time_modified TEXT); COMMIT;",
    "BEGIN TRANSACTION; CREATE INDEX IF NOT EXISTS idx_tnv_map_name ON tab_tnv_map(name); COMMIT;",
    "BEGIN TRANSACTION; CREATE INDEX IF NOT EXISTS idx_tnv_map_time_modified ON tab_tnv_map(time_modified); "
    "COMMIT;",
};

// The timed store logs a failed get by pattern and retries the update of a
// pair of set(map) after a re-open.
const QFSqlite3NVMapCore::Behaviour TIMED_BEHAVIOUR = {QFSqlite3Connection::FAIL_LOG_ERR, true, "failed at reparepare"};

// The four tables go through the same pickByMatch with a match type, so they must keep one order:
// equal, LIKE, GLOB, bmhr_match, regex. The parameter of readMatched is written as five entries,
// but an array parameter is a plain pointer, so a shorter table would still compile.
const size_t GET_MAP_BY_MATCH[] = {GET4_EQUAL, GET4_LIKE, GET4_GLOB, GET4_MATCH, GET4_REGEX};
// Equality needs no slot of its own for deletes and counts, since DEL4 and COUNT4 already compare
// name = ?. Reads do need one: GET3 selects only the value, while a map entry also needs the name.
const size_t TIMED_DEL_BY_MATCH[] = {DEL4, DEL4_LIKE, DEL4_GLOB, DEL4_MATCH, DEL4_REGEX};
const size_t TIMED_COUNT_BY_MATCH[] = {COUNT4, COUNT4_LIKE, COUNT4_GLOB, COUNT4_MATCH, COUNT4_REGEX};
const size_t GET_TIMED_BY_MATCH[] = {GET5_EQUAL, GET5_LIKE, GET5_GLOB, GET5_MATCH, GET5_REGEX};

typedef QFSqlite3Connection::Param Param;
typedef QFSqlite3Connection::RowReader RowReader;

// A Param only points at its string, so the string must live until the statement has run. The kind
// matters too: SQLite never treats a text as equal to a blob and sorts every text before every
// blob, so a name bound as text would miss the stored blobs, and window ends bound as blobs would
// enclose no time text.
Param timedBlob(const std::string& bytes) { return Param{&bytes, false}; }
Param text(const std::string& bytes) { return Param{&bytes, true}; }

// The two window ends as local time texts (negative times count as the epoch).
struct Window {
  // The strings are owned here because the Params point into them; a Window must therefore be a
  // named local that outlives the run, not a temporary.
  std::string from;
  std::string to;
  // The clamp comes before the cast, since -1 turned into an unsigned long would become a huge
  // time instead of an early one. The ends are not swapped when t1 is later than t2; BETWEEN then
  // matches no row.
  Window(time_t t1, time_t t2)
      : from(toAnsiTime(static_cast<unsigned long>(t1 < 0 ? 0 : t1))),
        to(toAnsiTime(static_cast<unsigned long>(t2 < 0 ? 0 : t2))) {}
};

// Turns an age in seconds into the last moment that is at least that old. With the clock at
// 1000000 and an age of 3600 the result is 996400, and the age forms use the window from 0 to
// there: they select rows an hour old or older, not the rows of the last hour. An age larger than
// the clock gives a negative time, which Window clamps to the epoch.
time_t endOfAge(time_t age) { return time(nullptr) - age; }

// Rows of the timed-value statements: name, value, seconds since the epoch.
struct TimedRows {
  // All three pointers are borrowed for the length of one read. The site and the handle serve only
  // the error lines of timedEntry.
  QFNVMapTimedEntries* entries;
  const QFNVLogSite* site;
  sqlite3* db;
};

// Called with one result row at a time, and adds it to the caller's map. Nothing clears that map
// beforehand, so entries already in it stay unless a row has the same name.
QFSqlite3Connection::RowResult timedEntry(sqlite3_stmt* stmt, void* context) {
  TimedRows& rows = *static_cast<TimedRows*>(context);
  if (sqlite3_column_bytes(stmt, 0) < 0 || sqlite3_column_bytes(stmt, 1) < 0) {
    QFNV_ERR(*rows.site, "why byteCount < 0: %s", sqlite3_errmsg(rows.db));
    return QFSqlite3Connection::ROW_FAIL;
  }
  // Name and value are copied out as strings because SQLite's own column memory does not outlast
  // the next step of the statement.
  std::string name = QFSqlite3Connection::columnBytes(stmt, 0);
  std::string value = QFSqlite3Connection::columnBytes(stmt, 1);
  const unsigned char* seconds = sqlite3_column_text(stmt, 2);
  // strftime gives NULL for a text that is not a date. Such a row can still pass the window, which
  // only compares texts: "2020-13-01 00:00:00" sorts between 1970 and 2021 but has no valid month.
  // It is reported as a failure rather than returned with a made-up time.
  if (seconds == nullptr) {
    QFNV_ERR(*rows.site, "why byteArray is null: %s", sqlite3_errmsg(rows.db));
    return QFSqlite3Connection::ROW_FAIL;
  }
  // A row without a name is passed over without a log line. The time check stands before this one,
  // so a nameless row with an unreadable time still fails the read.
  if (name.empty()) return QFSqlite3Connection::ROW_NEXT;
  // Rows sharing a name share one entry, and the row read last wins. The statements have no ORDER
  // BY, so that need not be the newest one.
  _QFNVMapTimedValue& entry = (*rows.entries)[name];
  entry.timeModified = static_cast<time_t>(parseUnsignedLong(reinterpret_cast<const char*>(seconds)));
  entry.value.swap(value);
  return QFSqlite3Connection::ROW_NEXT;
}

// Expands to two statements and so cannot be the sole body of an if. It expects something called
// core in scope: the parameter in the helpers below, the member in the methods. The guard stays in
// force to the end of the enclosing block.
#define QFNV_LOCK_TIMED(guard, operation, site) \
  QFAutoMutex guard(core.storeLock());          \
  guard.lock(getLocationWithThreadName(operation, (site).file, (site).line), 0)

// The skeletons of the timed operations, by kind of statement choice.
bool readNamed(QFSqlite3NVMapCore& core, const QFNVLogSite& site, size_t slot, const Param* params, size_t count,
               RowReader reader, void* context) {
  // The lock comes first so that the check of the statement and its run see the same connection.
  // When the check fails, the reader is never called and the caller's output stays as it was.
  QFNV_LOCK_TIMED(guard, "get", site);
  QFSqlite3Connection& conn = core.connection();
  if (!conn.checkNamed(site, slot)) return false;
  return conn.runRead(site, slot, params, count, reader, context, QFSqlite3Connection::FAIL_LOG_ERR);
}

bool readMatched(QFSqlite3NVMapCore& core, const QFNVLogSite& site, const size_t table[5], QFNVMAP_MATCH_TYPE matchType,
                 const Param* params, size_t count, RowReader reader, void* context) {
  QFNV_LOCK_TIMED(guard, "get", site);
  // Slot 0 is the Add statement, so the value set here is no usable default; a failed pick has to
  // return before anything runs.
  size_t slot = 0;
  if (!core.pickByMatch(site, table, matchType, slot)) return false;
  return core.connection().runRead(site, slot, params, count, reader, context, QFSqlite3Connection::FAIL_LOG_ERR);
}

// Serves the deletes whose statement is fixed by the overload, by window alone or by name range
// and window; deletes by pattern go through deleteMatched.
bool deleteNamed(QFSqlite3NVMapCore& core, const QFNVLogSite& site, size_t slot, const Param* params, size_t count) {
  QFNV_LOCK_TIMED(guard, "del", site);
  QFSqlite3Connection& conn = core.connection();
  if (!conn.checkNamed(site, slot)) return false;
  return conn.runWrite(site, slot, params, count);
}

bool deleteMatched(QFSqlite3NVMapCore& core, const QFNVLogSite& site, QFNVMAP_MATCH_TYPE matchType, const Param* params,
                   size_t count) {
  QFNV_LOCK_TIMED(guard, "del", site);
  size_t slot = 0;
  if (!core.pickByMatch(site, TIMED_DEL_BY_MATCH, matchType, slot)) return false;
  return core.connection().runWrite(site, slot, params, count);
}

// Returns -1 when the statement is not available, which keeps a failure apart from 0, the count of
// a window without rows.
long countNamed(QFSqlite3NVMapCore& core, const QFNVLogSite& site, size_t slot, const Param* params, size_t count) {
  QFNV_LOCK_TIMED(guard, "count", site);
  QFSqlite3Connection& conn = core.connection();
  if (!conn.checkNamed(site, slot)) return -1;
  return conn.runCount(site, slot, params, count);
}

long countMatched(QFSqlite3NVMapCore& core, const QFNVLogSite& site, QFNVMAP_MATCH_TYPE matchType, const Param* params,
                  size_t count) {
  QFNV_LOCK_TIMED(guard, "count", site);
  size_t slot = 0;
  if (!core.pickByMatch(site, TIMED_COUNT_BY_MATCH, matchType, slot)) return -1;
  return core.connection().runCount(site, slot, params, count);
}

}  // namespace

QFTimedNVMapBySQLite3::QFTimedNVMapBySQLite3(const std::string& path, bool keepFiles)
    : core(path, true, keepFiles, STATEMENTS, TIMED_SLOT_COUNT, SCHEMA, TIMED_BEHAVIOUR) {
  // A constructor has no result to hand back, so whether the store can be used is learned from
  // valid().
  core.open();
}

QFTimedNVMapBySQLite3::~QFTimedNVMapBySQLite3() { core.close(QFNV_HERE, "~QFTimedNVMapBySQLite3"); }

unsigned QFTimedNVMapBySQLite3::getInitializedTimes() { return core.getInitializedTimes(QFNV_HERE); }

// --- The plain operations. ---

bool QFTimedNVMapBySQLite3::valid() { return core.valid(QFNV_HERE); }
// QFNV_HERE is written in each method rather than once in the core so that log lines and lock
// locations name the operation called here.
bool QFTimedNVMapBySQLite3::add(const std::string& name, const std::string& value) {
  return core.add(QFNV_HERE, name, value);
}
bool QFTimedNVMapBySQLite3::add(const QFNVMapEntries& entries) { return core.add(QFNV_HERE, entries); }
// Set is a bare UPDATE: it changes every row of the name, renews their time, and by itself changes
// nothing for an absent name. Unlike the other plain calls, this one and the map form also hand
// the core the store itself.
bool QFTimedNVMapBySQLite3::set(const std::string& name, const std::string& value) {
  return core.set(QFNV_HERE, *this, name, value);
}
bool QFTimedNVMapBySQLite3::set(const QFNVMapEntries& entries) { return core.set(QFNV_HERE, *this, entries); }
bool QFTimedNVMapBySQLite3::get(const std::string& name, std::string& value) {
  return core.get(QFNV_HERE, name, value);
}
bool QFTimedNVMapBySQLite3::get(const std::string& name, std::vector<std::string>& values) {
  return core.get(QFNV_HERE, name, values);
}
bool QFTimedNVMapBySQLite3::get(const std::string& from, const std::string& to, QFNVMapEntries& entries) {
  return core.get(QFNV_HERE, from, to, entries);
}
bool QFTimedNVMapBySQLite3::get(const std::string& pattern, QFNVMapEntries& entries, QFNVMAP_MATCH_TYPE matchType) {
  return core.get(QFNV_HERE, pattern, entries, matchType);
}
bool QFTimedNVMapBySQLite3::del() { return core.del(QFNV_HERE); }
bool QFTimedNVMapBySQLite3::del(const std::string& pattern, QFNVMAP_MATCH_TYPE matchType) {
  return core.del(QFNV_HERE, pattern, matchType);
}
bool QFTimedNVMapBySQLite3::del(const std::string& from, const std::string& to) {
  return core.del(QFNV_HERE, from, to);
}
long QFTimedNVMapBySQLite3::count() { return core.count(QFNV_HERE); }
long QFTimedNVMapBySQLite3::count(const std::string& pattern, QFNVMAP_MATCH_TYPE matchType) {
  return core.count(QFNV_HERE, pattern, matchType);
}
long QFTimedNVMapBySQLite3::count(const std::string& from, const std::string& to) {
  return core.count(QFNV_HERE, from, to);
}

// --- Window and age forms. ---

bool QFTimedNVMapBySQLite3::get(const std::string& name, time_t t1, time_t t2, std::string& value) {
  // The window texts are made before the helper takes the lock. The parameters below must follow
  // the order of the question marks in the SQL: name first, then the two window ends.
  Window window(t1, t2);
  Param params[] = {timedBlob(name), text(window.from), text(window.to)};
  return readNamed(core, QFNV_HERE, GET3, params, 3, &nvrows::firstValue, &value);
}
// Reads a value at least age seconds old; a name written more recently than that does not match.
bool QFTimedNVMapBySQLite3::get(const std::string& name, time_t age, std::string& value) {
  return get(name, 0, endOfAge(age), value);
}

bool QFTimedNVMapBySQLite3::get(const std::string& name, time_t t1, time_t t2, std::vector<std::string>& values) {
  Window window(t1, t2);
  Param params[] = {timedBlob(name), text(window.from), text(window.to)};
  // Same statement as the single-value form; only the reader differs, here collecting the value of
  // each matching row, so that duplicates of a name are kept.
  return readNamed(core, QFNV_HERE, GET3, params, 3, &nvrows::appendValue, &values);
}
bool QFTimedNVMapBySQLite3::get(const std::string& name, time_t age, std::vector<std::string>& values) {
  return get(name, 0, endOfAge(age), values);
}

bool QFTimedNVMapBySQLite3::get(const std::string& from, const std::string& to, time_t t1, time_t t2,
                                QFNVMapEntries& entries) {
  Window window(t1, t2);
  // GET4 has two BETWEEN pairs, names first and times second. Names compare as blobs, byte by
  // byte, with both ends included: "a" to "b" takes in "abc" and "b" but not "ba".
  Param params[] = {timedBlob(from), timedBlob(to), text(window.from), text(window.to)};
  return readNamed(core, QFNV_HERE, GET4, params, 4, &nvrows::mapEntry, &entries);
}
bool QFTimedNVMapBySQLite3::get(const std::string& from, const std::string& to, time_t age, QFNVMapEntries& entries) {
  return get(from, to, 0, endOfAge(age), entries);
}

bool QFTimedNVMapBySQLite3::get(const std::string& pattern, time_t t1, time_t t2, QFNVMapEntries& entries,
                                QFNVMAP_MATCH_TYPE matchType) {
  Window window(t1, t2);
  Param params[] = {timedBlob(pattern), text(window.from), text(window.to)};
  // The pattern is bound as a blob for all match types; the LIKE and GLOB statements cast it to
  // text themselves.
  return readMatched(core, QFNV_HERE, GET_MAP_BY_MATCH, matchType, params, 3, &nvrows::mapEntry, &entries);
}
bool QFTimedNVMapBySQLite3::get(const std::string& pattern, time_t age, QFNVMapEntries& entries,
                                QFNVMAP_MATCH_TYPE matchType) {
  return get(pattern, 0, endOfAge(age), entries, matchType);
}

bool QFTimedNVMapBySQLite3::del(time_t t1, time_t t2) {
  Window window(t1, t2);
  // DEL3 has no name condition, so every row stamped inside the window goes, whatever its name.
  Param params[] = {text(window.from), text(window.to)};
  return deleteNamed(core, QFNV_HERE, DEL3, params, 2);
}
// Removes what is at least age seconds old: del(86400) keeps the rows written or touched during
// the last day. An age of 0 takes everything stamped up to now.
bool QFTimedNVMapBySQLite3::del(time_t age) { return del(static_cast<time_t>(0), endOfAge(age)); }

bool QFTimedNVMapBySQLite3::del(const std::string& pattern, time_t t1, time_t t2, QFNVMAP_MATCH_TYPE matchType) {
  Window window(t1, t2);
  Param params[] = {timedBlob(pattern), text(window.from), text(window.to)};
  return deleteMatched(core, QFNV_HERE, matchType, params, 3);
}
bool QFTimedNVMapBySQLite3::del(const std::string& pattern, time_t age, QFNVMAP_MATCH_TYPE matchType) {
  return del(pattern, 0, endOfAge(age), matchType);
}

bool QFTimedNVMapBySQLite3::del(const std::string& from, const std::string& to, time_t t1, time_t t2) {
  Window window(t1, t2);
  Param params[] = {timedBlob(from), timedBlob(to), text(window.from), text(window.to)};
  return deleteNamed(core, QFNV_HERE, DEL5, params, 4);
}
bool QFTimedNVMapBySQLite3::del(const std::string& from, const std::string& to, time_t age) {
  return del(from, to, 0, endOfAge(age));
}

long QFTimedNVMapBySQLite3::count(time_t t1, time_t t2) {
  Window window(t1, t2);
  Param params[] = {text(window.from), text(window.to)};
  // The result counts rows, not distinct names, so a name added twice inside the window counts
  // twice.
  return countNamed(core, QFNV_HERE, COUNT3, params, 2);
}
long QFTimedNVMapBySQLite3::count(time_t age) { return count(static_cast<time_t>(0), endOfAge(age)); }

long QFTimedNVMapBySQLite3::count(const std::string& pattern, time_t t1, time_t t2, QFNVMAP_MATCH_TYPE matchType) {
  Window window(t1, t2);
  Param params[] = {timedBlob(pattern), text(window.from), text(window.to)};
  return countMatched(core, QFNV_HERE, matchType, params, 3);
}
long QFTimedNVMapBySQLite3::count(const std::string& pattern, time_t age, QFNVMAP_MATCH_TYPE matchType) {
  return count(pattern, 0, endOfAge(age), matchType);
}

long QFTimedNVMapBySQLite3::count(const std::string& from, const std::string& to, time_t t1, time_t t2) {
  Window window(t1, t2);
  Param params[] = {timedBlob(from), timedBlob(to), text(window.from), text(window.to)};
  return countNamed(core, QFNV_HERE, COUNT5, params, 4);
}
long QFTimedNVMapBySQLite3::count(const std::string& from, const std::string& to, time_t age) {
  return count(from, to, 0, endOfAge(age));
}

// --- Timed-value reads. ---

bool QFTimedNVMapBySQLite3::get(const std::string& pattern, time_t t1, time_t t2, QFNVMapTimedEntries& entries,
                                QFNVMAP_MATCH_TYPE matchType) {
  Window window(t1, t2);
  Param params[] = {timedBlob(pattern), text(window.from), text(window.to)};
  // The site is a local because rows keeps a pointer to it until the read ends; it also gives the
  // lock and the row errors one common location.
  const QFNVLogSite site = QFNV_HERE;
  // Held here already because the handle is fetched before readMatched takes the lock itself. The
  // same thread thus locks twice, so storeLock() has to admit its holder again. The two
  // timed-value reads below do the same.
  QFNV_LOCK_TIMED(guard, "get", site);
  TimedRows rows = {&entries, &site, core.connection().handle()};
  return readMatched(core, site, GET_TIMED_BY_MATCH, matchType, params, 3, &timedEntry, &rows);
}
bool QFTimedNVMapBySQLite3::get(const std::string& pattern, time_t age, QFNVMapTimedEntries& entries,
                                QFNVMAP_MATCH_TYPE matchType) {
  return get(pattern, 0, endOfAge(age), entries, matchType);
}

bool QFTimedNVMapBySQLite3::get(const std::string& from, const std::string& to, time_t t1, time_t t2,
                                QFNVMapTimedEntries& entries) {
  Window window(t1, t2);
  Param params[] = {timedBlob(from), timedBlob(to), text(window.from), text(window.to)};
  const QFNVLogSite site = QFNV_HERE;
  QFNV_LOCK_TIMED(guard, "get", site);
  TimedRows rows = {&entries, &site, core.connection().handle()};
  return readNamed(core, site, GET6, params, 4, &timedEntry, &rows);
}
bool QFTimedNVMapBySQLite3::get(const std::string& from, const std::string& to, time_t age,
                                QFNVMapTimedEntries& entries) {
  return get(from, to, 0, endOfAge(age), entries);
}

bool QFTimedNVMapBySQLite3::get(time_t t1, time_t t2, QFNVMapTimedEntries& entries) {
  Window window(t1, t2);
  Param params[] = {text(window.from), text(window.to)};
  const QFNVLogSite site = QFNV_HERE;
  QFNV_LOCK_TIMED(guard, "get", site);
  TimedRows rows = {&entries, &site, core.connection().handle()};
  // GET7 filters by time alone, so only the two window ends are bound.
  return readNamed(core, site, GET7, params, 2, &timedEntry, &rows);
}
bool QFTimedNVMapBySQLite3::get(time_t age, QFNVMapTimedEntries& entries) {
  return get(static_cast<time_t>(0), endOfAge(age), entries);
}

// Renews the time of every row with this name and leaves the values alone, so the age forms start
// counting afresh: after a touch, del(3600) spares the rows for another hour. It is an UPDATE, so
// an absent name gets no row.
bool QFTimedNVMapBySQLite3::touch(const std::string& name) {
  const QFNVLogSite site = QFNV_HERE;
  QFNV_LOCK_TIMED(guard, "touch", site);
  QFSqlite3Connection& conn = core.connection();
  if (!conn.checkNamed(site, TOUCH)) return false;
  Param params[] = {timedBlob(name)};
  // A re-open after a failed step counts as one of the two attempts.
  return conn.runWrite(site, TOUCH, params, 1, true);
}

}  // namespace qfbasic

// The plain SQLite name-value store (see QFNVMapBySQLite3.h): its statement
// table over tab_nv_map; the operations themselves are QFSqlite3NVMapCore's.
#include "qfnvmap/QFNVMapBySQLite3.h"

namespace qfbasic {

namespace {

// LIKE and GLOB read both sides as text: the platform's SQLite is built with
// SQLITE_LIKE_DOESNT_MATCH_BLOBS, under which a blob name (as every name is
// stored) never matches. The cast applies the operators to the same bytes.
const QFSqlite3Connection::StatementText STATEMENTS[QFSqlite3NVMapCore::PLAIN_SLOT_COUNT] = {
    {"Add", "INSERT INTO tab_nv_map(name, value) VALUES(?, ?)"},
    {"Set", "UPDATE tab_nv_map set value = ? WHERE name = ?"},
    {"Get1", "SELECT value FROM tab_nv_map WHERE name = ?"},
    {"Get2", "SELECT name, value FROM tab_nv_map WHERE name BETWEEN ? AND ?"},
    {"Del0", "DELETE FROM tab_nv_map"},
    {"Del1", "DELETE FROM tab_nv_map WHERE name = ?"},
    {"Del2", "DELETE FROM tab_nv_map WHERE name BETWEEN ? AND ?"},
    {"Count0", "SELECT count(*) FROM tab_nv_map"},
    {"Count1", "SELECT count(*) FROM tab_nv_map WHERE name = ?"},
    {"Count2", "SELECT count(*) FROM tab_nv_map WHERE name BETWEEN ? AND ?"},
    {"Get2Equal", "SELECT name, value FROM tab_nv_map WHERE name = ?"},
    {"Get2Like", "SELECT name, value FROM tab_nv_map WHERE CAST(name AS TEXT) LIKE CAST(? AS TEXT)"},
    {"Get2Glob", "SELECT name, value FROM tab_nv_map WHERE CAST(name AS TEXT) GLOB CAST(? AS TEXT)"},
    {"Get2Match", "SELECT name, value FROM tab_nv_map WHERE bmhr_match(name, ?) > 0"},
    {"Get2Regex", "SELECT name, value FROM tab_nv_map WHERE regex(name, ?) > 0"},
    {"Del1Like", "DELETE FROM tab_nv_map WHERE CAST(name AS TEXT) LIKE CAST(? AS TEXT)"},
    {"Del1Glob", "DELETE FROM tab_nv_map WHERE CAST(name AS TEXT) GLOB CAST(? AS TEXT)"},
    {"Del1Match", "DELETE FROM tab_nv_map WHERE bmhr_match(name, ?) > 0"},
    {"Del1Regex", "DELETE FROM tab_nv_map WHERE regex(name, ?) > 0"},
    {"Count1Like", "SELECT count(*) FROM tab_nv_map WHERE CAST(name AS TEXT) LIKE CAST(? AS TEXT)"},
    {"Count1Glob", "SELECT count(*) FROM tab_nv_map WHERE CAST(name AS TEXT) GLOB CAST(? AS TEXT)"},
    {"Count1Match", "SELECT count(*) FROM tab_nv_map WHERE bmhr_match(name, ?) > 0"},
    {"Count1Regex", "SELECT count(*) FROM tab_nv_map WHERE regex(name, ?) > 0"},
};

// The plain store writes no line when a get by pattern fails at its step.
const QFSqlite3NVMapCore::Behaviour PLAIN_BEHAVIOUR = {QFSqlite3Connection::FAIL_LOG_NONE, false,
                                                       "failed at reparepare"};

}  // namespace

// The empty schema list means no SQL runs at open, so a missing table is not created here. The
// core addresses STATEMENTS by slot number, so its rows must stay in PlainSlot order: GET2_LIKE is
// 11 and has to find Get2Like at index 11. Swapping two rows would still compile but run the wrong
// SQL.
QFNVMapBySQLite3::QFNVMapBySQLite3(const std::string& path, bool readWrite, bool keepFiles)
    : core(path, readWrite, keepFiles, STATEMENTS, QFSqlite3NVMapCore::PLAIN_SLOT_COUNT, std::vector<const char*>(),
           PLAIN_BEHAVIOUR) {
  // Gives no result to check; a failed open shows only through valid().
  core.open();
}

QFNVMapBySQLite3::~QFNVMapBySQLite3() { core.close(QFNV_HERE, "~QFNVMapBySQLite3"); }

// QFNV_HERE has to be expanded in each forwarding method, because it captures the enclosing
// signature; moved into a shared helper, it would log the helper's name for every operation.
unsigned QFNVMapBySQLite3::getInitializedTimes() { return core.getInitializedTimes(QFNV_HERE); }

bool QFNVMapBySQLite3::valid() { return core.valid(QFNV_HERE); }
bool QFNVMapBySQLite3::add(const std::string& name, const std::string& value) {
  return core.add(QFNV_HERE, name, value);
}
bool QFNVMapBySQLite3::add(const QFNVMapEntries& entries) { return core.add(QFNV_HERE, entries); }
// Passes the store itself because the core calls back into its virtual count and add, which works
// under the held lock only because that lock is recursive. An UPDATE that matches no row still
// succeeds in SQLite, so its result alone cannot tell that the name is absent. The Set statement
// changes every row of that name and takes the value before the name, the reverse of Add.
bool QFNVMapBySQLite3::set(const std::string& name, const std::string& value) {
  return core.set(QFNV_HERE, *this, name, value);
}
bool QFNVMapBySQLite3::set(const QFNVMapEntries& entries) { return core.set(QFNV_HERE, *this, entries); }
// Get1 has no ORDER BY, so when several rows share the name, SQLite does not promise which value
// comes first.
bool QFNVMapBySQLite3::get(const std::string& name, std::string& value) { return core.get(QFNV_HERE, name, value); }
bool QFNVMapBySQLite3::get(const std::string& name, std::vector<std::string>& values) {
  return core.get(QFNV_HERE, name, values);
}
// BETWEEN includes both ends: from "a" to "b" selects "a", "az" and "b" but not "ba". Reversed
// bounds select nothing.
bool QFNVMapBySQLite3::get(const std::string& from, const std::string& to, QFNVMapEntries& entries) {
  return core.get(QFNV_HERE, from, to, entries);
}
bool QFNVMapBySQLite3::get(const std::string& pattern, QFNVMapEntries& entries, QFNVMAP_MATCH_TYPE matchType) {
  return core.get(QFNV_HERE, pattern, entries, matchType);
}
// Removes the rows but keeps the table, so the store remains usable.
bool QFNVMapBySQLite3::del() { return core.del(QFNV_HERE); }
// An exact match has no Del1Equal slot because Del1 already compares the whole name; get needs
// Get2Equal since Get1 returns no names.
bool QFNVMapBySQLite3::del(const std::string& pattern, QFNVMAP_MATCH_TYPE matchType) {
  return core.del(QFNV_HERE, pattern, matchType);
}
bool QFNVMapBySQLite3::del(const std::string& from, const std::string& to) { return core.del(QFNV_HERE, from, to); }
// Counts rows, not distinct names. A failure gives -1, so 0 means an empty table.
long QFNVMapBySQLite3::count() { return core.count(QFNV_HERE); }
long QFNVMapBySQLite3::count(const std::string& pattern, QFNVMAP_MATCH_TYPE matchType) {
  return core.count(QFNV_HERE, pattern, matchType);
}
long QFNVMapBySQLite3::count(const std::string& from, const std::string& to) { return core.count(QFNV_HERE, from, to); }

}  // namespace qfbasic

// The plain name-value operations shared by both SQLite stores (see
// QFSqlite3NVMapCore.h). Every SQL text is a constant of the owning store;
// names, values and patterns only ever enter as bound blobs.
#include "qfnvmap/QFSqlite3NVMapCore.h"

#include "QFNVDeps.h"
#include "QFNVLog.h"
#include "QFNVMapRows.h"

namespace qfbasic {

namespace {

typedef QFSqlite3Connection::Param Param;

// The Param only points at the string, so the argument must outlive the run call and must not be a
// temporary. SQLite never treats a BLOB as equal to a TEXT value, so names are bound this way both
// when stored and when looked up.
Param blob(const std::string& bytes) { return Param{&bytes, false}; }

// The match type is the index into these three tables, so their order must follow the numeric
// values of QFNVMAP_MATCH_TYPE, with the regex entry last.
const size_t GET_BY_MATCH[] = {QFSqlite3NVMapCore::GET2_EQUAL, QFSqlite3NVMapCore::GET2_LIKE,
                               QFSqlite3NVMapCore::GET2_GLOB, QFSqlite3NVMapCore::GET2_MATCH,
                               QFSqlite3NVMapCore::GET2_REGEX};
const size_t DEL_BY_MATCH[] = {QFSqlite3NVMapCore::DEL1, QFSqlite3NVMapCore::DEL1_LIKE, QFSqlite3NVMapCore::DEL1_GLOB,
                               QFSqlite3NVMapCore::DEL1_MATCH, QFSqlite3NVMapCore::DEL1_REGEX};
const size_t COUNT_BY_MATCH[] = {QFSqlite3NVMapCore::COUNT1, QFSqlite3NVMapCore::COUNT1_LIKE,
                                 QFSqlite3NVMapCore::COUNT1_GLOB, QFSqlite3NVMapCore::COUNT1_MATCH,
                                 QFSqlite3NVMapCore::COUNT1_REGEX};

}  // namespace

// Takes the store lock for the rest of the scope, recording the operation and
// the forwarding store's position as the lock location.
#define QFNV_LOCK_CORE(guard, operation, site) \
  QFAutoMutex guard(mutex);                    \
  guard.lock(getLocationWithThreadName(operation, (site).file, (site).line), 0)

// The mutex is recursive because setOne calls back into the store's count and add while the lock
// is held. Nothing is opened until open is called.
QFSqlite3NVMapCore::QFSqlite3NVMapCore(const std::string& path, bool readWrite, bool keepFiles,
                                       const QFSqlite3Connection::StatementText* statements, size_t statementCount,
                                       const std::vector<const char*>& schemaSql, const Behaviour& behaviour_)
    : mutex(true), conn(path, readWrite, keepFiles, statements, statementCount, schemaSql), behaviour(behaviour_) {}

// Returns no result; valid tells whether the connection opened.
void QFSqlite3NVMapCore::open() {
  // Runs before the store is shared; the lock keeps the rule "every use of
  // the connection holds the store lock" without exceptions.
  QFNV_LOCK_CORE(guard, "init", QFNV_HERE);
  conn.init();
}

// Deletes the database and journal files too, unless the connection was built with keepFiles.
void QFSqlite3NVMapCore::close(const QFNVLogSite& site, const char* location) {
  // The flag is set before the lock is taken: a thread waiting in the busy handler holds that
  // lock, and the flag makes it give up at its next callback instead of after up to 60 seconds.
  conn.setClosing();
  QFNV_LOCK_CORE(guard, location, site);
  conn.uninit(true);
  conn.resetInitializedTimes();
}

unsigned QFSqlite3NVMapCore::getInitializedTimes(const QFNVLogSite& site) {
  QFNV_LOCK_CORE(guard, "getInitializedTimes", site);
  return conn.getInitializedTimes();
}

// Turns a match type into a statement slot and checks that the statement is usable. The caller
// holds the lock and must not use slot when this returns false.
bool QFSqlite3NVMapCore::pickByMatch(const QFNVLogSite& site, const size_t table[5], QFNVMAP_MATCH_TYPE matchType,
                                     size_t& slot) {
  if (!conn.checkOpen(site)) return false;
  // The unsigned cast lets one comparison reject both ends: -1 becomes a huge number and fails
  // like a value above the regex type.
  if (static_cast<unsigned>(matchType) > QFNVMAP_MATCH_REGEX) {
    QFNV_ERR(site, "Unsupported matchType(%d)", static_cast<int>(matchType));
    return false;
  }
  slot = table[matchType];
  return conn.checkStatement(site, slot);
}

// Tells only that the connection is open; a single statement may still have failed to prepare.
bool QFSqlite3NVMapCore::valid(const QFNVLogSite& site) {
  QFNV_LOCK_CORE(guard, "valid", site);
  return conn.isOpen();
}

bool QFSqlite3NVMapCore::add(const QFNVLogSite& site, const std::string& name, const std::string& value) {
  QFNV_LOCK_CORE(guard, "add", site);
  if (!conn.checkNamed(site, ADD)) return false;
  Param params[] = {blob(name), blob(value)};
  return conn.runWrite(site, ADD, params, 2);
}

// No transaction is opened here, so entries written before a failure stay. If the second of three
// entries fails, the first remains and the third is never tried. An empty map succeeds.
bool QFSqlite3NVMapCore::add(const QFNVLogSite& site, const QFNVMapEntries& entries) {
  QFNV_LOCK_CORE(guard, "add", site);
  if (!conn.checkNamed(site, ADD)) return false;
  for (QFNVMapEntries::const_iterator it = entries.begin(); it != entries.end(); ++it) {
    Param params[] = {blob(it->first), blob(it->second)};
    if (!conn.runWrite(site, ADD, params, 2, false, behaviour.addMapReprepareText)) return false;
  }
  return true;
}

// One name of a set: update every entry of the name, or add one through the
// store's own add when absent (or when the count failed). Caller holds the lock.
bool QFSqlite3NVMapCore::setOne(const QFNVLogSite& site, QFNVMap& self, const std::string& name,
                                const std::string& value, bool retryAfterReopen) {
  // Both calls go through self and not through this class, so that the store's own versions apply.
  // A failed count gives -1, which is below 1 and leads to add as well.
  if (self.count(name, QFNVMAP_MATCH_EQUAL) < 1) return self.add(name, value);
  if (!conn.checkNamed(site, SET)) return false;
  // The order is value, then name, the reverse of add, because parameters are bound by position in
  // the SET statement.
  Param params[] = {blob(value), blob(name)};
  return conn.runWrite(site, SET, params, 2, retryAfterReopen);
}

bool QFSqlite3NVMapCore::set(const QFNVLogSite& site, QFNVMap& self, const std::string& name,
                             const std::string& value) {
  QFNV_LOCK_CORE(guard, "set", site);
  return setOne(site, self, name, value, false);
}

// Works entry by entry under one lock and stops at the first failure, keeping what was already
// written. The store's behaviour decides whether an update is tried again after a reopen.
bool QFSqlite3NVMapCore::set(const QFNVLogSite& site, QFNVMap& self, const QFNVMapEntries& entries) {
  QFNV_LOCK_CORE(guard, "set", site);
  for (QFNVMapEntries::const_iterator it = entries.begin(); it != entries.end(); ++it)
    if (!setOne(site, self, it->first, it->second, behaviour.retrySetOfMapAfterReopen)) return false;
  return true;
}

// True does not mean the name was found. With value "x" and no matching row, the call returns true
// and value is still "x", so callers can preset a default.
bool QFSqlite3NVMapCore::get(const QFNVLogSite& site, const std::string& name, std::string& value) {
  QFNV_LOCK_CORE(guard, "get", site);
  if (!conn.checkNamed(site, GET1)) return false;
  Param params[] = {blob(name)};
  return conn.runRead(site, GET1, params, 1, &nvrows::firstValue, &value, QFSqlite3Connection::FAIL_LOG_ERR);
}

// The vector is not cleared first; new values follow the existing ones, and none are added when
// the name is absent.
bool QFSqlite3NVMapCore::get(const QFNVLogSite& site, const std::string& name, std::vector<std::string>& values) {
  QFNV_LOCK_CORE(guard, "get", site);
  if (!conn.checkNamed(site, GET1)) return false;
  Param params[] = {blob(name)};
  return conn.runRead(site, GET1, params, 1, &nvrows::appendValue, &values, QFSqlite3Connection::FAIL_LOG_ERR);
}

// Results are merged into entries, which is not cleared.
bool QFSqlite3NVMapCore::get(const QFNVLogSite& site, const std::string& from, const std::string& to,
                             QFNVMapEntries& entries) {
  QFNV_LOCK_CORE(guard, "get", site);
  if (!conn.checkNamed(site, GET2)) return false;
  Param params[] = {blob(from), blob(to)};
  return conn.runRead(site, GET2, params, 2, &nvrows::mapEntry, &entries, QFSqlite3Connection::FAIL_LOG_ERR);
}

bool QFSqlite3NVMapCore::get(const QFNVLogSite& site, const std::string& pattern, QFNVMapEntries& entries,
                             QFNVMAP_MATCH_TYPE matchType) {
  QFNV_LOCK_CORE(guard, "get", site);
  size_t slot = 0;
  // The check and the run share one lock, so no other thread can reopen the connection and replace
  // the statement in between.
  if (!pickByMatch(site, GET_BY_MATCH, matchType, slot)) return false;
  Param params[] = {blob(pattern)};
  return conn.runRead(site, slot, params, 1, &nvrows::mapEntry, &entries, behaviour.patternGetFailureLog);
}

bool QFSqlite3NVMapCore::del(const QFNVLogSite& site) {
  QFNV_LOCK_CORE(guard, "del", site);
  if (!conn.checkNamed(site, DEL0)) return false;
  return conn.runWrite(site, DEL0, nullptr, 0);
}

// True means the statement ran, even if no entry matched the pattern.
bool QFSqlite3NVMapCore::del(const QFNVLogSite& site, const std::string& pattern, QFNVMAP_MATCH_TYPE matchType) {
  QFNV_LOCK_CORE(guard, "del", site);
  size_t slot = 0;
  if (!pickByMatch(site, DEL_BY_MATCH, matchType, slot)) return false;
  Param params[] = {blob(pattern)};
  return conn.runWrite(site, slot, params, 1);
}

bool QFSqlite3NVMapCore::del(const QFNVLogSite& site, const std::string& from, const std::string& to) {
  QFNV_LOCK_CORE(guard, "del", site);
  if (!conn.checkNamed(site, DEL2)) return false;
  Param params[] = {blob(from), blob(to)};
  return conn.runWrite(site, DEL2, params, 2);
}

// Returns -1 on failure, so 0 always means that the count ran and found nothing.
long QFSqlite3NVMapCore::count(const QFNVLogSite& site) {
  QFNV_LOCK_CORE(guard, "count", site);
  if (!conn.checkNamed(site, COUNT0)) return -1;
  return conn.runCount(site, COUNT0, nullptr, 0);
}

long QFSqlite3NVMapCore::count(const QFNVLogSite& site, const std::string& pattern, QFNVMAP_MATCH_TYPE matchType) {
  QFNV_LOCK_CORE(guard, "count", site);
  size_t slot = 0;
  if (!pickByMatch(site, COUNT_BY_MATCH, matchType, slot)) return -1;
  Param params[] = {blob(pattern)};
  return conn.runCount(site, slot, params, 1);
}

// Parameters are bound in the order from, to, as in the range forms of get and del.
long QFSqlite3NVMapCore::count(const QFNVLogSite& site, const std::string& from, const std::string& to) {
  QFNV_LOCK_CORE(guard, "count", site);
  if (!conn.checkNamed(site, COUNT2)) return -1;
  Param params[] = {blob(from), blob(to)};
  return conn.runCount(site, COUNT2, params, 2);
}

}  // namespace qfbasic

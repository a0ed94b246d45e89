// The `regex` and `bmhr_match` SQL functions and the process-wide cache of
// compiled expressions (see QFNVMapSqlFunctions.h).
//
// Arguments arrive as SQLite values that are not zero-terminated; both are
// copied into std::string by their byte count before any C-string use, so a
// blob name is never read past its end.
#include "qfnvmap/QFNVMapSqlFunctions.h"

#include <sqlite3.h>

#include <map>
#include <string>

#include "QFNVDeps.h"
#include "QFNVLog.h"
#include "qfnvmap/QFRE.h"

namespace qfbasic {

namespace {

// Owns the cached expressions; created at load, and its objects are freed
// only by clearDNVMapRegexCache (the process keeps them until it ends).
std::map<std::string, QFRE*>& reMap() {
  static std::map<std::string, QFRE*>* cache = new std::map<std::string, QFRE*>();
  return *cache;
}

QFRWLock& rwlockForReMap() {
  static QFRWLock* lock = new QFRWLock();
  return *lock;
}

// Reads both arguments as bytes; false (and a log line) when one is missing or empty.
bool readArguments(const QFNVLogSite& site, sqlite3_value** argv, std::string& name, std::string& pattern) {
  const void* nameBytes = sqlite3_value_blob(argv[0]);
  int nameLength = sqlite3_value_bytes(argv[0]);
  if (nameBytes == nullptr || nameLength <= 0) {
    QFNV_ERR(site, "argv[0] is null");
    return false;
  }
  const void* patternBytes = sqlite3_value_blob(argv[1]);
  int patternLength = sqlite3_value_bytes(argv[1]);
  if (patternBytes == nullptr || patternLength <= 0) {
    QFNV_ERR(site, "argv[1] is null");
    return false;
  }
  name.assign(static_cast<const char*>(nameBytes), static_cast<size_t>(nameLength));
  pattern.assign(static_cast<const char*>(patternBytes), static_cast<size_t>(patternLength));
  return true;
}

}  // namespace

int sqlite3_regex_init(sqlite3* db) {
  if (sqlite3_create_function(db, "regex", 2, SQLITE_UTF16, nullptr, &sqlite3_regex, nullptr, nullptr) != 0)
    QFNV_ERR(QFNV_HERE, "%s", sqlite3_errmsg(db));
  if (sqlite3_create_function(db, "bmhr_match", 2, SQLITE_UTF16, nullptr, &sqlite3_bmhr_match, nullptr, nullptr) != 0)
    QFNV_ERR(QFNV_HERE, "%s", sqlite3_errmsg(db));
  return 0;
}

void sqlite3_regex(sqlite3_context* context, int argc, sqlite3_value** argv) {
  std::string name;
  std::string pattern;
  if (argc != 2 || !readArguments(QFNV_HERE, argv, name, pattern)) {
    sqlite3_result_int(context, 0);
    return;
  }
  QFAutoRWLock guard(rwlockForReMap());
  guard.wrlock(0);
  if (reMap().find(pattern) == reMap().end()) {
    bool ok = false;
    QFRE* expression = new QFRE(pattern, ok, 0);
    if (!ok) {
      guard.unlock();
      delete expression;
      // The failed pattern is not cached: each row reports it again.
      QFNV_ERR(QFNV_HERE, "(%s) is not RE", pattern.c_str());
      sqlite3_result_int(context, 0);
      return;
    }
    reMap()[pattern] = expression;
  }
  guard.unlock();
  // Matching runs under the read lock so several threads share one expression.
  guard.rdlock(0);
  std::map<std::string, QFRE*>::const_iterator found = reMap().find(pattern);
  if (found != reMap().end() && found->second != nullptr) {
    int result = found->second->match(name) ? 1 : 0;
    guard.unlock();
    sqlite3_result_int(context, result);
    return;
  }
  guard.unlock();
  // The cache was cleared between the two locks: the row must still be
  // judged by its pattern, so match with an expression of this call's own.
  bool ok = false;
  QFRE expression(pattern, ok, 0);
  sqlite3_result_int(context, ok && expression.match(name) ? 1 : 0);
}

void sqlite3_bmhr_match(sqlite3_context* context, int argc, sqlite3_value** argv) {
  std::string name;
  std::string pattern;
  if (argc != 2 || !readArguments(QFNV_HERE, argv, name, pattern)) {
    sqlite3_result_int(context, 0);
    return;
  }
  // The pattern counts up to its first NUL byte; the name by its length.
  unsigned int position = lookForPatternInText(name.data(), static_cast<unsigned int>(name.size()), pattern.c_str(), 0);
  sqlite3_result_int(context, position != 0xFFFFFFFFu ? 1 : 0);
}

void clearDNVMapRegexCache() {
  QFAutoRWLock guard(rwlockForReMap());
  guard.wrlock(0);
  std::map<std::string, QFRE*>& cache = reMap();
  while (!cache.empty()) {
    delete cache.begin()->second;
    cache.erase(cache.begin());
  }
  guard.unlock();
}

unsigned long sizeOfDNVMapRegexCache() {
  QFAutoRWLock guard(rwlockForReMap());
  guard.rdlock(0);
  unsigned long size = reMap().size();
  guard.unlock();
  return size;
}

}  // namespace qfbasic

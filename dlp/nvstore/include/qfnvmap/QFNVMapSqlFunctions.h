// The SQL functions the name-value stores select names with.
//
//   regex(name, pattern)      1 when the name matches the pattern (PCRE, see QFRE.h)
//   bmhr_match(name, pattern) 1 when the pattern occurs in the name, ASCII case ignored
//
// Both read their arguments as raw bytes (blob or text alike), never report
// an error to SQLite (a failure gives 0 and an error log line), and are
// registered on every handle a store opens. Compiled expressions are kept in
// one process-wide cache keyed by the pattern's bytes, guarded by a
// read/write lock (lock order: store lock, then cache lock).
#ifndef QFNVMAP_QFNVMAPSQLFUNCTIONS_H
#define QFNVMAP_QFNVMAPSQLFUNCTIONS_H

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

namespace qfbasic {

// Registers both functions on db; logs its own failures and returns 0.
int sqlite3_regex_init(sqlite3* db);

void sqlite3_regex(sqlite3_context* context, int argc, sqlite3_value** argv);
void sqlite3_bmhr_match(sqlite3_context* context, int argc, sqlite3_value** argv);

// Deletes every cached expression; the next use compiles its pattern again.
void clearDNVMapRegexCache();

// Number of cached expressions (for diagnostics and tests).
unsigned long sizeOfDNVMapRegexCache();

}  // namespace qfbasic

#endif

// Row readers shared by the SQLite stores: how the rows of a read statement
// become a single value, a list of values or a name -> value map.
#ifndef QFNVMAP_SRC_QFNVMAPROWS_H
#define QFNVMAP_SRC_QFNVMAPROWS_H

#include <map>
#include <string>
#include <vector>

#include "qfnvmap/QFSqlite3Connection.h"

namespace qfbasic {
namespace nvrows {

// First row only: its value replaces the caller's unless it is empty.
QFSqlite3Connection::RowResult firstValue(sqlite3_stmt* stmt, void* context);
// Every row's value is appended, empty ones included.
QFSqlite3Connection::RowResult appendValue(sqlite3_stmt* stmt, void* context);
// Columns name, value; rows with an empty name are skipped, the last row of a name wins.
QFSqlite3Connection::RowResult mapEntry(sqlite3_stmt* stmt, void* context);

}  // namespace nvrows
}  // namespace qfbasic

#endif

// Row readers shared by the SQLite stores (see QFNVMapRows.h).
#include "QFNVMapRows.h"

namespace qfbasic {
namespace nvrows {

// An empty first value leaves the caller's string as it was. ROW_STOP makes run end the statement
// early and report success.
QFSqlite3Connection::RowResult firstValue(sqlite3_stmt* stmt, void* context) {
  std::string value = QFSqlite3Connection::columnBytes(stmt, 0);
  if (!value.empty()) static_cast<std::string*>(context)->swap(value);
  return QFSqlite3Connection::ROW_STOP;
}

// Values are added behind what the vector already holds, in the order the statement returns its
// rows.
QFSqlite3Connection::RowResult appendValue(sqlite3_stmt* stmt, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(QFSqlite3Connection::columnBytes(stmt, 0));
  return QFSqlite3Connection::ROW_NEXT;
}

// Assigning by name overwrites an entry the caller's map already had, while its other entries
// stay.
QFSqlite3Connection::RowResult mapEntry(sqlite3_stmt* stmt, void* context) {
  std::string name = QFSqlite3Connection::columnBytes(stmt, 0);
  if (!name.empty())
    (*static_cast<std::map<std::string, std::string>*>(context))[name] = QFSqlite3Connection::columnBytes(stmt, 1);
  return QFSqlite3Connection::ROW_NEXT;
}

}  // namespace nvrows
}  // namespace qfbasic

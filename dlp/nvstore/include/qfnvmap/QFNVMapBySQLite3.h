// QFNVMapBySQLite3: the plain name-value store kept in an SQLite 3 file.
//
// Every entry is one row of the table tab_nv_map(name, value); names and
// values are bound as blobs, so "=" and BETWEEN compare bytewise. The store
// never creates the file or the table: a file without the table opens (valid)
// but every operation fails. Several rows may share a name.
//
// Thread safety: every operation holds the store's recursive lock for its
// whole run (a re-open after an unexpected SQLite result included). Lock
// order: factory lock, store lock, regular-expression cache lock.
#ifndef QFNVMAP_QFNVMAPBYSQLITE3_H
#define QFNVMAP_QFNVMAPBYSQLITE3_H

#include <string>

#include "qfnvmap/QFNVMap.h"
#include "qfnvmap/QFSqlite3NVMapCore.h"

namespace qfbasic {

class QFNVMapBySQLite3 : public QFNVMap {
 public:
  // Opens path (read-write or read-only); never fails: valid() tells.
  // keepFiles false removes the file and its journal when the store is destroyed.
  QFNVMapBySQLite3(const std::string& path, bool readWrite, bool keepFiles);
  ~QFNVMapBySQLite3() override;
  QFNVMapBySQLite3(const QFNVMapBySQLite3&) = delete;
  QFNVMapBySQLite3& operator=(const QFNVMapBySQLite3&) = delete;

  bool valid() override;
  bool add(const std::string& name, const std::string& value) override;
  bool add(const QFNVMapEntries& entries) override;
  bool set(const std::string& name, const std::string& value) override;
  bool set(const QFNVMapEntries& entries) override;
  bool get(const std::string& name, std::string& value) override;
  bool get(const std::string& name, std::vector<std::string>& values) override;
  bool get(const std::string& from, const std::string& to, QFNVMapEntries& entries) override;
  bool get(const std::string& pattern, QFNVMapEntries& entries, QFNVMAP_MATCH_TYPE matchType) override;
  bool del() override;
  bool del(const std::string& pattern, QFNVMAP_MATCH_TYPE matchType) override;
  bool del(const std::string& from, const std::string& to) override;
  long count() override;
  long count(const std::string& pattern, QFNVMAP_MATCH_TYPE matchType) override;
  long count(const std::string& from, const std::string& to) override;

  // How many times the database was opened (1 after construction; each
  // re-open after a failure adds one).
  unsigned getInitializedTimes();

 private:
  QFSqlite3NVMapCore core;
};

}  // namespace qfbasic

#endif

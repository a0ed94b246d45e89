// QFTimedNVMapBySQLite3: the timed name-value store kept in an SQLite 3 file.
//
// Entries are rows of tab_tnv_map(name BLOB, value BLOB, time_modified TEXT);
// time_modified is the local wall-clock time of the row's last add, set or
// touch as SQLite's datetime('now', 'localtime') writes it (whole seconds, no
// zone). Windows [t1, t2] are turned into the same local text and compared as
// text; an age form is the window [0, now - age]. Because the stamps are
// local times, the repeated hour at the end of daylight-saving time maps two
// instants to one text.
//
// The file must exist and start with the SQLite header (it is never
// created); the table and its two indexes are created at open when missing.
// Thread safety and lock order as QFNVMapBySQLite3.
#ifndef QFNVMAP_QFTIMEDNVMAPBYSQLITE3_H
#define QFNVMAP_QFTIMEDNVMAPBYSQLITE3_H

#include <string>

#include "qfnvmap/QFNVMap.h"
#include "qfnvmap/QFSqlite3NVMapCore.h"

namespace qfbasic {

class QFTimedNVMapBySQLite3 : public QFTimedNVMap {
 public:
  // Opens path for reading and writing; never fails: valid() tells.
  // keepFiles false removes the file and its journal when the store is destroyed.
  QFTimedNVMapBySQLite3(const std::string& path, bool keepFiles);
  ~QFTimedNVMapBySQLite3() override;
  QFTimedNVMapBySQLite3(const QFTimedNVMapBySQLite3&) = delete;
  QFTimedNVMapBySQLite3& operator=(const QFTimedNVMapBySQLite3&) = delete;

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

  bool get(const std::string& name, time_t t1, time_t t2, std::string& value) override;
  bool get(const std::string& name, time_t age, std::string& value) override;
  bool get(const std::string& name, time_t t1, time_t t2, std::vector<std::string>& values) override;
  bool get(const std::string& name, time_t age, std::vector<std::string>& values) override;
  bool get(const std::string& from, const std::string& to, time_t t1, time_t t2, QFNVMapEntries& entries) override;
  bool get(const std::string& from, const std::string& to, time_t age, QFNVMapEntries& entries) override;
  bool get(const std::string& pattern, time_t t1, time_t t2, QFNVMapEntries& entries,
           QFNVMAP_MATCH_TYPE matchType) override;
  bool get(const std::string& pattern, time_t age, QFNVMapEntries& entries, QFNVMAP_MATCH_TYPE matchType) override;
  bool del(time_t t1, time_t t2) override;
  bool del(time_t age) override;
  bool del(const std::string& pattern, time_t t1, time_t t2, QFNVMAP_MATCH_TYPE matchType) override;
  bool del(const std::string& pattern, time_t age, QFNVMAP_MATCH_TYPE matchType) override;
  bool del(const std::string& from, const std::string& to, time_t t1, time_t t2) override;
  bool del(const std::string& from, const std::string& to, time_t age) override;
  long count(time_t t1, time_t t2) override;
  long count(time_t age) override;
  long count(const std::string& pattern, time_t t1, time_t t2, QFNVMAP_MATCH_TYPE matchType) override;
  long count(const std::string& pattern, time_t age, QFNVMAP_MATCH_TYPE matchType) override;
  long count(const std::string& from, const std::string& to, time_t t1, time_t t2) override;
  long count(const std::string& from, const std::string& to, time_t age) override;
  bool get(const std::string& pattern, time_t t1, time_t t2, QFNVMapTimedEntries& entries,
           QFNVMAP_MATCH_TYPE matchType) override;
  bool get(const std::string& pattern, time_t age, QFNVMapTimedEntries& entries, QFNVMAP_MATCH_TYPE matchType) override;
  bool get(const std::string& from, const std::string& to, time_t t1, time_t t2, QFNVMapTimedEntries& entries) override;
  bool get(const std::string& from, const std::string& to, time_t age, QFNVMapTimedEntries& entries) override;
  bool get(time_t t1, time_t t2, QFNVMapTimedEntries& entries) override;
  bool get(time_t age, QFNVMapTimedEntries& entries) override;
  bool touch(const std::string& name) override;

  // How many times the database was opened (see QFNVMapBySQLite3).
  unsigned getInitializedTimes();

 private:
  QFSqlite3NVMapCore core;
};

}  // namespace qfbasic

#endif

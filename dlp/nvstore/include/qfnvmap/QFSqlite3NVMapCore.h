// The 15 plain name-value operations over a QFSqlite3Connection, shared by
// the plain store (table tab_nv_map) and the timed store (tab_tnv_map).
//
// Both stores prepare the same 23 plain statements first and in the same
// order, so the slot numbers below hold for either statement table. Each
// operation takes the store lock for its whole run and reports under the
// site (signature and position) of the store operation that forwarded it.
#ifndef QFNVMAP_QFSQLITE3NVMAPCORE_H
#define QFNVMAP_QFSQLITE3NVMAPCORE_H

#include <string>
#include <vector>

#include "qfbasic/mutex.h"
#include "qfnvmap/QFNVMap.h"
#include "qfnvmap/QFSqlite3Connection.h"

namespace qfbasic {

class QFSqlite3NVMapCore {
 public:
  // The 23 plain statement slots, in preparation order.
  enum PlainSlot {
    ADD,
    SET,
    GET1,
    GET2,
    DEL0,
    DEL1,
    DEL2,
    COUNT0,
    COUNT1,
    COUNT2,
    GET2_EQUAL,
    GET2_LIKE,
    GET2_GLOB,
    GET2_MATCH,
    GET2_REGEX,
    DEL1_LIKE,
    DEL1_GLOB,
    DEL1_MATCH,
    DEL1_REGEX,
    COUNT1_LIKE,
    COUNT1_GLOB,
    COUNT1_MATCH,
    COUNT1_REGEX,
    PLAIN_SLOT_COUNT
  };

  // Differences of the timed store in the plain operations.
  struct Behaviour {
    QFSqlite3Connection::FailureLog patternGetFailureLog;  // get(pattern, map, type) step failure
    bool retrySetOfMapAfterReopen;                         // set(map): a re-open counts as an attempt
    const char* addMapReprepareText;                       // add(map): text when re-prepare fails
  };

  QFSqlite3NVMapCore(const std::string& path, bool readWrite, bool keepFiles,
                     const QFSqlite3Connection::StatementText* statements, size_t statementCount,
                     const std::vector<const char*>& schemaSql, const Behaviour& behaviour);
  QFSqlite3NVMapCore(const QFSqlite3NVMapCore&) = delete;
  QFSqlite3NVMapCore& operator=(const QFSqlite3NVMapCore&) = delete;

  // Opens the database (constructor of the owning store).
  void open();
  // Destructor path: make busy waits give up, take the lock, close and
  // remove the files unless they are kept.
  void close(const QFNVLogSite& site, const char* location);

  QFMutex& storeLock() { return mutex; }
  QFSqlite3Connection& connection() { return conn; }
  unsigned getInitializedTimes(const QFNVLogSite& site);

  // Picks the statement of a match type (0..4) from table; logs the
  // refusals ("dbptr == (void*)NULL", "Unsupported matchType(%d)",
  // "pstmt == (sqlite3_stmt*)NULL"). Caller holds the lock.
  bool pickByMatch(const QFNVLogSite& site, const size_t table[5], QFNVMAP_MATCH_TYPE matchType, size_t& slot);

  // `self` is the owning store: set goes through its virtual count and add.
  bool valid(const QFNVLogSite& site);
  bool add(const QFNVLogSite& site, const std::string& name, const std::string& value);
  bool add(const QFNVLogSite& site, const QFNVMapEntries& entries);
  bool set(const QFNVLogSite& site, QFNVMap& self, const std::string& name, const std::string& value);
  bool set(const QFNVLogSite& site, QFNVMap& self, const QFNVMapEntries& entries);
  bool get(const QFNVLogSite& site, const std::string& name, std::string& value);
  bool get(const QFNVLogSite& site, const std::string& name, std::vector<std::string>& values);
  bool get(const QFNVLogSite& site, const std::string& from, const std::string& to, QFNVMapEntries& entries);
  bool get(const QFNVLogSite& site, const std::string& pattern, QFNVMapEntries& entries, QFNVMAP_MATCH_TYPE matchType);
  bool del(const QFNVLogSite& site);
  bool del(const QFNVLogSite& site, const std::string& pattern, QFNVMAP_MATCH_TYPE matchType);
  bool del(const QFNVLogSite& site, const std::string& from, const std::string& to);
  long count(const QFNVLogSite& site);
  long count(const QFNVLogSite& site, const std::string& pattern, QFNVMAP_MATCH_TYPE matchType);
  long count(const QFNVLogSite& site, const std::string& from, const std::string& to);

 private:
  bool setOne(const QFNVLogSite& site, QFNVMap& self, const std::string& name, const std::string& value,
              bool retryAfterReopen);

  QFMutex mutex;             // the store lock, recursive
  QFSqlite3Connection conn;  // handle, prepared statements, skeleton
  Behaviour behaviour;
};

}  // namespace qfbasic

#endif

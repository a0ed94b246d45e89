// Name-value store interfaces of the DLP engine.
//
// QFNVMap is a map from byte-string names to byte-string values kept in a
// file; several entries may share a name. QFTimedNVMap adds a modification
// time to every entry so that entries can be selected by time window or age.
// QFInvalidNVMap / QFInvalidTimedNVMap are the stateless null stores handed
// out in place of a store whose file cannot be opened: every operation fails
// at once (false, or -1 for counts) and leaves its arguments untouched.
//
// Conventions of every store:
//  - Output containers are appended to, never cleared first.
//  - A map result holds one value per name; of several entries sharing a
//    name, the one read last wins. Entries with an empty name never appear
//    in map results.
//  - get(name, value) is true also when the name is absent (value untouched):
//    callers test presence with count(name, QFNVMAP_MATCH_EQUAL) first.
#ifndef QFNVMAP_QFNVMAP_H
#define QFNVMAP_QFNVMAP_H

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace qfbasic {

// How a name argument selects entries in the pattern forms of get, del and
// count. Any other value is refused by the operation.
enum QFNVMAP_MATCH_TYPE {
  QFNVMAP_MATCH_EQUAL = 0,  // name equal to the argument (bytewise)
  QFNVMAP_MATCH_LIKE = 1,   // SQL LIKE pattern
  QFNVMAP_MATCH_GLOB = 2,   // SQL GLOB pattern
  QFNVMAP_MATCH_BMHR = 3,   // argument occurs in the name, ASCII case ignored
  QFNVMAP_MATCH_REGEX = 4   // name matches the argument as a regular expression
};

// A value together with the time of its last add, set or touch.
struct _QFNVMapTimedValue {
  time_t timeModified = 0;  // seconds since the epoch (UTC)
  std::string value;
};

typedef std::map<std::string, std::string> QFNVMapEntries;
typedef std::map<std::string, _QFNVMapTimedValue> QFNVMapTimedEntries;

class QFNVMap {
 public:
  virtual ~QFNVMap() {}

  // True when the store is usable (its database is open).
  virtual bool valid() = 0;

  // Adds one entry without looking for an entry of the same name.
  virtual bool add(const std::string& name, const std::string& value) = 0;
  // Adds every pair in key order; stops at the first failure (earlier pairs stay).
  virtual bool add(const QFNVMapEntries& entries) = 0;
  // Replaces the value of every entry of that name; adds one when there is none.
  virtual bool set(const std::string& name, const std::string& value) = 0;
  // set for every pair in key order; stops at the first failure.
  virtual bool set(const QFNVMapEntries& entries) = 0;

  // The first non-empty value of that name; true with value untouched when absent.
  virtual bool get(const std::string& name, std::string& value) = 0;
  // Appends the value of every entry of that name, empty ones included.
  virtual bool get(const std::string& name, std::vector<std::string>& values) = 0;
  // Every entry whose name lies bytewise between from and to, both included.
  virtual bool get(const std::string& from, const std::string& to, QFNVMapEntries& entries) = 0;
  // Every entry whose name the pattern selects.
  virtual bool get(const std::string& pattern, QFNVMapEntries& entries, QFNVMAP_MATCH_TYPE matchType) = 0;

  virtual bool del() = 0;
  virtual bool del(const std::string& pattern, QFNVMAP_MATCH_TYPE matchType) = 0;
  virtual bool del(const std::string& from, const std::string& to) = 0;

  // Counts are -1 on failure.
  virtual long count() = 0;
  virtual long count(const std::string& pattern, QFNVMAP_MATCH_TYPE matchType) = 0;
  virtual long count(const std::string& from, const std::string& to) = 0;
};

// Window forms select entries whose modification time lies in [t1, t2];
// every single-age form is the window [0, now - age], i.e. the entries not
// modified during the last `age` seconds.
class QFTimedNVMap : public QFNVMap {
 public:
  using QFNVMap::count;
  using QFNVMap::del;
  using QFNVMap::get;

  virtual bool get(const std::string& name, time_t t1, time_t t2, std::string& value) = 0;
  virtual bool get(const std::string& name, time_t age, std::string& value) = 0;
  virtual bool get(const std::string& name, time_t t1, time_t t2, std::vector<std::string>& values) = 0;
  virtual bool get(const std::string& name, time_t age, std::vector<std::string>& values) = 0;
  virtual bool get(const std::string& from, const std::string& to, time_t t1, time_t t2, QFNVMapEntries& entries) = 0;
  virtual bool get(const std::string& from, const std::string& to, time_t age, QFNVMapEntries& entries) = 0;
  virtual bool get(const std::string& pattern, time_t t1, time_t t2, QFNVMapEntries& entries,
                   QFNVMAP_MATCH_TYPE matchType) = 0;
  virtual bool get(const std::string& pattern, time_t age, QFNVMapEntries& entries, QFNVMAP_MATCH_TYPE matchType) = 0;

  virtual bool del(time_t t1, time_t t2) = 0;
  virtual bool del(time_t age) = 0;
  virtual bool del(const std::string& pattern, time_t t1, time_t t2, QFNVMAP_MATCH_TYPE matchType) = 0;
  virtual bool del(const std::string& pattern, time_t age, QFNVMAP_MATCH_TYPE matchType) = 0;
  virtual bool del(const std::string& from, const std::string& to, time_t t1, time_t t2) = 0;
  virtual bool del(const std::string& from, const std::string& to, time_t age) = 0;

  virtual long count(time_t t1, time_t t2) = 0;
  virtual long count(time_t age) = 0;
  virtual long count(const std::string& pattern, time_t t1, time_t t2, QFNVMAP_MATCH_TYPE matchType) = 0;
  virtual long count(const std::string& pattern, time_t age, QFNVMAP_MATCH_TYPE matchType) = 0;
  virtual long count(const std::string& from, const std::string& to, time_t t1, time_t t2) = 0;
  virtual long count(const std::string& from, const std::string& to, time_t age) = 0;

  virtual bool get(const std::string& pattern, time_t t1, time_t t2, QFNVMapTimedEntries& entries,
                   QFNVMAP_MATCH_TYPE matchType) = 0;
  virtual bool get(const std::string& pattern, time_t age, QFNVMapTimedEntries& entries,
                   QFNVMAP_MATCH_TYPE matchType) = 0;
  virtual bool get(const std::string& from, const std::string& to, time_t t1, time_t t2,
                   QFNVMapTimedEntries& entries) = 0;
  virtual bool get(const std::string& from, const std::string& to, time_t age, QFNVMapTimedEntries& entries) = 0;
  virtual bool get(time_t t1, time_t t2, QFNVMapTimedEntries& entries) = 0;
  virtual bool get(time_t age, QFNVMapTimedEntries& entries) = 0;

  // Sets the modification time of the entries of that name to now.
  virtual bool touch(const std::string& name) = 0;
};

}  // namespace qfbasic

#endif

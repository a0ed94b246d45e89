// KvHeldDatabases.h - database handles kept open from one event to the next
// (zrnreal's mail and database-event threads, zrnemf's event loop). A mail to
// a hundred recipients gives each of a hundred mail files an event per mail,
// and every event opened its database and closed it again (resolving the
// path, taking the use lock, finding the connection, handing it back): a
// handle kept for the next event of the same file saves that.
//
// A kept handle holds the database's use lock, so it keeps the database from
// going offline. Handles are therefore kept only for a short while: none
// serves once kHoldLimit has passed since it was opened, and the owner's
// idle look (a thread that finds its queue empty, a pass of the event loop)
// closes every kept handle past that limit or left unused for kIdleLimit
// (CloseExpired), so a database is free again soon after its events stop.
// A kept handle serves again only while its path still names the file it
// was opened on (device and inode, as the note store's own idle connections
// are checked): a database deleted, moved or replaced meanwhile is opened
// afresh, so the event sees what a fresh open would.
//
// Thread-safe; a handle is lent to one user at a time (two threads with
// records of one database each get a handle of their own).
#ifndef SERVERTASK_KVHELDDATABASES_H
#define SERVERTASK_KVHELDDATABASES_H

#include <stddef.h>
#include <sys/types.h>

#include <chrono>
#include <list>
#include <mutex>
#include <string>

#include "notes/nsfdb.h"

class KvHeldDatabases {
 public:
  // Kept handles at most; the one given back longest ago is closed first.
  // A mail to a hundred recipients gives each of a hundred mail files a
  // burst of events (the router stores a file's copies of several mails at
  // once), which the five database-event threads share: each takes a handle
  // of the file, so a round over the files needs five hundred.
  static constexpr size_t kCapacity = 512;
  // Descriptors a kept handle's connection may hold (the database file, its
  // log, the shared-memory index).
  static constexpr size_t kDescriptorsPerHandle = 3;
  // A handle opened longer ago than this is closed instead of serving
  // again.
  static constexpr std::chrono::milliseconds kHoldLimit{1000};
  // A kept handle unused this long is closed at the next look of an idle
  // thread (each idle look waits up to 10 ms for a record).
  static constexpr std::chrono::milliseconds kIdleLimit{100};

  // A handle lent to a record, with what is known of the file it is on.
  struct Lent {
    std::string path;  // as the record names it
    DBHANDLE db = NULLHANDLE;
    bool keepable = false;  // a regular file whose identity was read
    dev_t device = 0;
    ino_t inode = 0;
    std::chrono::steady_clock::time_point opened;
    std::chrono::steady_clock::time_point givenBack;
  };

  explicit KvHeldDatabases(std::chrono::milliseconds holdLimit = kHoldLimit,
                           std::chrono::milliseconds idleLimit = kIdleLimit, size_t capacity = DefaultCapacity())
      : m_holdLimit(holdLimit), m_idleLimit(idleLimit), m_capacity(capacity) {}
  ~KvHeldDatabases() { CloseAll(); }
  KvHeldDatabases(const KvHeldDatabases&) = delete;
  KvHeldDatabases& operator=(const KvHeldDatabases&) = delete;

  // A handle on path: a kept one that may still serve, or a fresh open.
  // NSFDbOpen's status; on NOERROR the caller owns *lent until it gives it
  // back.
  STATUS Take(const char* path, Lent* lent);
  // Keeps the handle for the next record of its database, or closes it
  // when it may not serve again.
  void GiveBack(Lent lent);
  // Closes every kept handle past its hold limit or unused for the idle
  // limit.
  void CloseExpired();
  // Closes every kept handle (lent ones are closed or kept when they come
  // back).
  void CloseAll();
  size_t KeptCount() const;
  size_t Capacity() const { return m_capacity; }

  // kCapacity, or fewer when the process may open few files: kept handles
  // never hold more than a quarter of the descriptors of its soft limit.
  static size_t DefaultCapacity();

 private:
  bool InTime(const Lent& lent, std::chrono::steady_clock::time_point now) const;
  bool MayServe(const Lent& lent) const;
  // Takes the kept handles past a limit out of m_kept (held) into *expired.
  void TakeExpiredLocked(std::chrono::steady_clock::time_point now, std::list<Lent>* expired);

  const std::chrono::milliseconds m_holdLimit;
  const std::chrono::milliseconds m_idleLimit;
  const size_t m_capacity;
  mutable std::mutex m_mutex;  // guards m_kept
  std::list<Lent> m_kept;      // most recently given back first
};

// The database of one record: lent by the keeper when there is one, else
// opened and closed with the record as a plain handle.
class KvRecordDatabase {
 public:
  explicit KvRecordDatabase(KvHeldDatabases* keeper) : m_keeper(keeper) {}
  ~KvRecordDatabase();
  KvRecordDatabase(const KvRecordDatabase&) = delete;
  KvRecordDatabase& operator=(const KvRecordDatabase&) = delete;

  STATUS Open(const char* path);
  DBHANDLE get() const { return m_lent.db; }

 private:
  KvHeldDatabases* m_keeper;  // borrowed; null: a plain handle
  KvHeldDatabases::Lent m_lent;
};

#endif  // SERVERTASK_KVHELDDATABASES_H

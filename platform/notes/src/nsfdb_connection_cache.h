// nsfdb_connection_cache.h - the note-store connections a process keeps
// open between handles: NSFDbOpen takes an idle connection to the same
// database file instead of opening one, and the last close of a handle gives
// it back. Opening and closing an SQLite connection costs far more than the
// few reads a scan makes between them.
//
// A kept connection serves again only while it is sound to: the path still
// names its file (device and inode) and the database has not been taken
// offline since (its file may then have been replaced in place). It is
// closed without a checkpoint and without deleting the "-wal" and "-shm"
// files, which SQLite finds by the path: whatever happened to the path, a
// stale connection's close leaves the files of the database there now
// alone. An idle connection holds no use lock (that stays with the handle),
// so it never keeps a database from going offline; it has no transaction or
// statement open, so it blocks no checkpoint.
#ifndef NOTES_SRC_NSFDB_CONNECTION_CACHE_H
#define NOTES_SRC_NSFDB_CONNECTION_CACHE_H

#include <sys/types.h>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "nsfdb_internal.h"

namespace notes_sa {

class ConnectionCache {
 public:
  // At most this many idle connections, the least recently used closed
  // first; one idle this long is closed. A mail to a hundred recipients
  // touches a hundred mail files in turn (the router stores the copies, the
  // event filter routes their events), and a task whose threads share each
  // file's events (five threads by default) opens a handle of it on each
  // thread: with fewer connections than that every open found its
  // connection closed and opened the file afresh.
  static constexpr size_t kCapacity = 512;
  static constexpr std::chrono::seconds kIdleLimit{30};
  // Descriptors an idle connection may hold: the database file, its log
  // and the shared-memory index (one per file, held by its last connection).
  static constexpr size_t kDescriptorsPerConnection = 3;

  // The bound in force: kCapacity, or fewer when the process may open few
  // files, so that idle connections never hold more than a quarter of the
  // descriptors its soft limit allows (read at every return: a process may
  // change its limit).
  static size_t Capacity();

  // The process's cache. A child process starts with an empty one: it never
  // uses a connection of its parent.
  static ConnectionCache& Instance();

  // A connection to the database file at native whose identity the caller
  // read under the database's use lock: an idle one of that file when there
  // is one, else a new one. Once no handle holds it, it comes back here
  // (or is closed, when it is not clean or the path names another file).
  STATUS Open(const std::string& native, const StoreIdentity& identity,
              const std::shared_ptr<DatabaseUseLock>& use, std::shared_ptr<NoteStore>* store);
  // Closes the idle connections of native (deleted, created anew or taken
  // offline by this process).
  void Drop(const std::string& native);
  // Closes the connections idle for at least age (every one with zero).
  void CloseIdle(std::chrono::milliseconds age);
  // Idle connections of native (of every path when empty).
  size_t IdleCount(const std::string& native = std::string()) const;

 private:
  struct Idle {
    std::string native;
    StoreIdentity identity;
    std::unique_ptr<NoteStore> store;
    std::chrono::steady_clock::time_point since;
  };

  ConnectionCache();
  // Wraps a connection so that the last holder's release gives it back;
  // use is the use lock of the handle it is opened for.
  std::shared_ptr<NoteStore> Lend(const std::string& native, const StoreIdentity& identity,
                                  const std::shared_ptr<DatabaseUseLock>& use, std::unique_ptr<NoteStore> store);
  void Return(const std::string& native, const StoreIdentity& identity, pid_t owner,
              const std::weak_ptr<DatabaseUseLock>& use, std::unique_ptr<NoteStore> store);
  void CloseIdleLocked(std::chrono::milliseconds age);
  void StartReaperLocked();
  void ReapUntilEmpty();
  static void BeforeFork();
  static void AfterForkInParent();
  static void AfterForkInChild();

  // Guards everything below. Connections are closed while it is held, so
  // that no other thread opens the same database file meanwhile: SQLite's
  // locks on the "-shm" file are the process's, and closing one connection's
  // descriptor of it would drop those of a connection opened beside it.
  mutable std::mutex mutex_;
  std::list<Idle> idle_;  // most recently used first
  bool reaper_running_ = false;
  bool forked_ = false;  // this is a forked child: no reaper thread
};

// The store of a database handle: through the cache when the handle holds
// the database's use lock (which makes its identity sound), else a
// connection of its own.
STATUS OpenHandleStore(const std::string& native, const std::shared_ptr<DatabaseUseLock>& use,
                       std::shared_ptr<NoteStore>* store);

}  // namespace notes_sa

#endif  // NOTES_SRC_NSFDB_CONNECTION_CACHE_H

// KvEventDatabases - the database handles the event filter keeps open from
// one event to the next. Every document event opened its database to look
// for the quarantine tag and closed it again (resolving the path, taking the
// use lock, finding the connection, handing it back); a mail gives its mail
// file an event per delivered copy, so the next event mostly names a
// database the last one opened.
//
// A kept handle holds the database's use lock, so handles are kept only for
// a short while: none serves once kHoldLimit has passed since it was
// opened, and CloseIdle (called once per pass of the task, and at every
// open) closes those past that limit or unused for kIdleLimit. A kept
// handle serves again only while its path still names the file it was
// opened on (device and inode): a database deleted, moved or replaced
// meanwhile is opened afresh, so the event sees what a fresh open would.
//
// Used only from the event filter task's one thread.
#ifndef TASKS_EMFILTER_KVEVENTDATABASES_H
#define TASKS_EMFILTER_KVEVENTDATABASES_H

#include <stddef.h>
#include <sys/types.h>

#include <chrono>
#include <list>
#include <string>

#include "notes/nsfdb.h"

class KvEventDatabases {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kCapacity = 128;
  static constexpr std::chrono::milliseconds kHoldLimit{1000};
  static constexpr std::chrono::milliseconds kIdleLimit{100};

  explicit KvEventDatabases(std::chrono::milliseconds holdLimit = kHoldLimit,
                            std::chrono::milliseconds idleLimit = kIdleLimit, size_t capacity = kCapacity)
      : holdLimit_(holdLimit), idleLimit_(idleLimit), capacity_(capacity) {}
  ~KvEventDatabases() { CloseAll(); }
  KvEventDatabases(const KvEventDatabases&) = delete;
  KvEventDatabases& operator=(const KvEventDatabases&) = delete;

  // A handle on path that stays this keeper's: a kept one that may still
  // serve, or a fresh open (kept when its file can be identified). The
  // handle is valid until the next call of this keeper. NSFDbOpen's status.
  STATUS Open(const char* path, DBHANDLE* db);
  // Closes the handles past their hold limit or unused for the idle limit.
  void CloseIdle();
  void CloseAll();
  size_t KeptCount() const { return kept_.size(); }

 private:
  struct Kept {
    std::string path;  // as the event names it
    DBHANDLE db = NULLHANDLE;
    dev_t device = 0;
    ino_t inode = 0;
    Clock::time_point opened;
    Clock::time_point used;
  };
  bool MayServe(const Kept& kept, Clock::time_point now) const;
  static void Close(Kept* kept);

  const std::chrono::milliseconds holdLimit_;
  const std::chrono::milliseconds idleLimit_;
  const size_t capacity_;
  std::list<Kept> kept_;  // most recently used first
  // A handle that could not be kept (its file not identified): closed at
  // the next call.
  DBHANDLE unkept_ = NULLHANDLE;
};

#endif  // TASKS_EMFILTER_KVEVENTDATABASES_H

// KvHeldDatabases.cpp - database handles kept between events (see the
// header for when one may serve again).
#include "KvHeldDatabases.h"

#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The file a handle's path names now; false when it names none or no
// regular file, or when the path was too long to be given whole.
bool FileAt(DBHANDLE db, dev_t* device, ino_t* inode) {
  char native[MAXPATH] = {0};
  // A path that fills the buffer may have been cut and could then name a different file, so it
  // counts as no match.
  if (NSFDbPathGet(db, nullptr, native) != NOERROR || native[0] == '\0' || strlen(native) >= MAXPATH - 1) return false;
  struct stat st;
  if (stat(native, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

void Close(KvHeldDatabases::Lent* lent) {
  if (lent->db != NULLHANDLE) NSFDbClose(lent->db);
  lent->db = NULLHANDLE;
}

}  // namespace

// At most a quarter of the process's descriptor limit goes to kept handles: a limit of 1024 leaves
// 256 descriptors, divided by the need of one handle and capped at kCapacity.
size_t KvHeldDatabases::DefaultCapacity() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kCapacity;
  return std::min(kCapacity, static_cast<size_t>(limit.rlim_cur / 4 / kDescriptorsPerHandle));
}

// The hold limit runs from the opening of the handle, so lending it out again does not extend it.
bool KvHeldDatabases::InTime(const Lent& lent, Clock::time_point now) const {
  return lent.keepable && now - lent.opened < m_holdLimit;
}

bool KvHeldDatabases::MayServe(const Lent& lent) const {
  if (!InTime(lent, Clock::now())) return false;
  dev_t device = 0;
  ino_t inode = 0;
  // Device and inode tell whether the path still leads to the file that was opened; a file
  // replaced under the same name has another identity, and the old handle must not serve for it.
  return FileAt(lent.db, &device, &inode) && device == lent.device && inode == lent.inode;
}

STATUS KvHeldDatabases::Take(const char* path, Lent* lent) {
  Lent kept;
  const std::string wanted(path);
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
      if (it->path != wanted) continue;
      kept = std::move(*it);
      // Taken off the list under the mutex, so no two callers can be lent the same handle; the
      // file check and any close then run without the lock.
      m_kept.erase(it);
      break;
    }
  }
  if (kept.db != NULLHANDLE) {
    if (MayServe(kept)) {
      *lent = std::move(kept);
      return NOERROR;
    }
    Close(&kept);
  }
  Lent fresh;
  fresh.path = path;
  STATUS status = NSFDbOpen(path, &fresh.db);
  if (status != NOERROR) return status;
  fresh.opened = Clock::now();
  // Read after the open, as the note store identifies the file of a
  // connection it keeps.
  fresh.keepable = FileAt(fresh.db, &fresh.device, &fresh.inode);
  *lent = std::move(fresh);
  return NOERROR;
}

void KvHeldDatabases::GiveBack(Lent lent) {
  if (lent.db == NULLHANDLE) return;
  Clock::time_point now = Clock::now();
  if (!InTime(lent, now)) {
    Close(&lent);
    return;
  }
  lent.givenBack = now;
  // Handles to close are gathered here and closed after the mutex is released, so a slow close
  // does not hold up other threads.
  std::list<Lent> closing;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_kept.push_front(std::move(lent));
    TakeExpiredLocked(now, &closing);
    // New entries go to the front, so the back holds the one given back longest ago, which is
    // dropped first.
    while (m_kept.size() > m_capacity) {
      closing.push_back(std::move(m_kept.back()));
      m_kept.pop_back();
    }
  }
  for (Lent& handle : closing) Close(&handle);
}

// The caller must hold m_mutex. An entry leaves when it has passed either the hold limit since its
// opening or the idle limit since it was given back.
void KvHeldDatabases::TakeExpiredLocked(Clock::time_point now, std::list<Lent>* expired) {
  for (auto it = m_kept.begin(); it != m_kept.end();) {
    if (InTime(*it, now) && now - it->givenBack < m_idleLimit) {
      ++it;
      continue;
    }
    // The successor is read before the splice, since afterwards the iterator belongs to the other
    // list.
    auto next = std::next(it);
    expired->splice(expired->end(), m_kept, it);
    it = next;
  }
}

void KvHeldDatabases::CloseExpired() {
  std::list<Lent> closing;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    TakeExpiredLocked(Clock::now(), &closing);
  }
  for (Lent& lent : closing) Close(&lent);
}

void KvHeldDatabases::CloseAll() {
  std::list<Lent> closing;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only handles on the list are closed; those still lent out are not touched.
    closing.swap(m_kept);
  }
  for (Lent& lent : closing) Close(&lent);
}

size_t KvHeldDatabases::KeptCount() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_kept.size();
}

// With a keeper the handle goes back for reuse, without one it is closed here.
KvRecordDatabase::~KvRecordDatabase() {
  if (m_lent.db == NULLHANDLE) return;
  if (m_keeper) {
    m_keeper->GiveBack(std::move(m_lent));
  } else {
    NSFDbClose(m_lent.db);
  }
}

STATUS KvRecordDatabase::Open(const char* path) {
  if (m_keeper) return m_keeper->Take(path, &m_lent);
  m_lent.path = path;
  return NSFDbOpen(path, &m_lent.db);
}

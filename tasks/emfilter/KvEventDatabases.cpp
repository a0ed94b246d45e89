// KvEventDatabases.cpp - database handles kept between events (see the
// header for when one may serve again).
#include "KvEventDatabases.h"

#include <string.h>
#include <sys/stat.h>

namespace {

// The file a handle's path names now; false when it names none or no
// regular file, or when the path was too long to be given whole.
bool FileAt(DBHANDLE db, dev_t* device, ino_t* inode) {
  char native[MAXPATH] = {0};
  if (NSFDbPathGet(db, nullptr, native) != NOERROR || native[0] == '\0' || strlen(native) >= MAXPATH - 1) return false;
  struct stat st;
  if (stat(native, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

}  // namespace

void KvEventDatabases::Close(Kept* kept) {
  if (kept->db != NULLHANDLE) NSFDbClose(kept->db);
  kept->db = NULLHANDLE;
}

bool KvEventDatabases::MayServe(const Kept& kept, Clock::time_point now) const {
  if (now - kept.opened >= holdLimit_) return false;
  dev_t device = 0;
  ino_t inode = 0;
  return FileAt(kept.db, &device, &inode) && device == kept.device && inode == kept.inode;
}

STATUS KvEventDatabases::Open(const char* path, DBHANDLE* db) {
  *db = NULLHANDLE;
  Clock::time_point now = Clock::now();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->path != path) continue;
    if (MayServe(*it, now)) {
      it->used = now;
      kept_.splice(kept_.begin(), kept_, it);
      *db = it->db;
      return NOERROR;
    }
    Close(&*it);
    kept_.erase(it);
    break;
  }
  CloseIdle();  // also the handle that could not be kept
  Kept fresh;
  fresh.path = path;
  STATUS status = NSFDbOpen(path, &fresh.db);
  if (status != NOERROR) return status;
  *db = fresh.db;
  // Read after the open, as the note store identifies the file of a
  // connection it keeps.
  if (!FileAt(fresh.db, &fresh.device, &fresh.inode)) {
    unkept_ = fresh.db;
    return NOERROR;
  }
  fresh.opened = fresh.used = now;
  kept_.push_front(std::move(fresh));
  while (kept_.size() > capacity_) {
    Close(&kept_.back());
    kept_.pop_back();
  }
  return NOERROR;
}

void KvEventDatabases::CloseIdle() {
  if (unkept_ != NULLHANDLE) {
    NSFDbClose(unkept_);
    unkept_ = NULLHANDLE;
  }
  Clock::time_point now = Clock::now();
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (now - it->opened < holdLimit_ && now - it->used < idleLimit_) {
      ++it;
      continue;
    }
    Close(&*it);
    it = kept_.erase(it);
  }
}

void KvEventDatabases::CloseAll() {
  for (Kept& kept : kept_) Close(&kept);
  kept_.clear();
  if (unkept_ != NULLHANDLE) NSFDbClose(unkept_);
  unkept_ = NULLHANDLE;
}

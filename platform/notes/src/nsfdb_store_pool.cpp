// nsfdb_store_pool.cpp - connections of closed database handles, kept for
// the next open of the same file in this process.
//
// A task that opens and closes a database for every mail would otherwise
// pay each time for a new SQLite connection: the schema read, the prepared
// statements and, when it was the last connection of the file, a WAL
// checkpoint at the close. A kept connection is used again only for the
// same file (device and inode, so a database deleted and made again is
// opened anew), only in the process that opened it (a child of fork opens
// its own) and only when no transaction is open on it. The runtime's stop
// closes every kept connection, so a stopped runtime leaves its databases
// checkpointed as before.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "nsfdb_internal.h"

namespace notes_sa {
namespace {

constexpr size_t kMaxKept = 16;  // connections kept per process

struct KeptStore {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  pid_t pid = 0;
  std::unique_ptr<NoteStore> store;
};

class StorePool {
 public:
  // At exit: every kept connection is closed, and a handle released later
  // (by a static destructor) closes its own.
  void Shutdown() {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    DropAll();
  }

  std::unique_ptr<NoteStore> Take(const std::string& path, const struct stat& st) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::unique_ptr<NoteStore> found;
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->path != path) {
        ++it;
        continue;
      }
      if (!found && it->device == st.st_dev && it->inode == st.st_ino && it->pid == getpid()) {
        found = std::move(it->store);
      } else {
        Drop(&*it);  // another file now has the path, or another process opened it
      }
      it = kept_.erase(it);
      if (found) break;
    }
    return found;
  }

  void Keep(KeptStore kept) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (closed_ || kept.pid != getpid() || kept.store->InTransaction()) {
      guard.unlock();
      Drop(&kept);
      return;
    }
    kept_.push_back(std::move(kept));
    while (kept_.size() > kMaxKept) {
      Drop(&kept_.front());
      kept_.pop_front();
    }
  }

  void Forget(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->path == path) {
        Drop(&*it);
        it = kept_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void CloseAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    DropAll();
  }

 private:
  // A connection of another process (copied by fork) is not this one's to
  // close: it is let go.
  static void Drop(KeptStore* kept) {
    if (kept->pid != getpid()) {
      kept->store.release();
    } else {
      kept->store.reset();
    }
  }
  void DropAll() {
    for (KeptStore& kept : kept_) Drop(&kept);
    kept_.clear();
  }

  std::mutex mutex_;
  bool closed_ = false;
  std::deque<KeptStore> kept_;
};

// Never destroyed: handles released by static destructors still find it.
StorePool& Pool() {
  static StorePool* pool = [] {
    StorePool* made = new StorePool;
    std::atexit([] { Pool().Shutdown(); });
    return made;
  }();
  return *pool;
}

}  // namespace

STATUS OpenPooledStore(const std::string& nativePath, std::shared_ptr<NoteStore>* out) {
  struct stat st;
  if (stat(nativePath.c_str(), &st) != 0) return ERR_SA_FILE_NOT_FOUND;
  std::unique_ptr<NoteStore> store = Pool().Take(nativePath, st);
  if (!store) {
    STATUS status = NoteStore::Open(nativePath, &store);
    if (status != NOERROR) return status;
  }
  dev_t device = st.st_dev;
  ino_t inode = st.st_ino;
  pid_t pid = getpid();
  *out = std::shared_ptr<NoteStore>(store.release(), [nativePath, device, inode, pid](NoteStore* released) {
    KeptStore kept;
    kept.path = nativePath;
    kept.device = device;
    kept.inode = inode;
    kept.pid = pid;
    kept.store.reset(released);
    Pool().Keep(std::move(kept));
  });
  return NOERROR;
}

void ForgetPooledStores(const std::string& nativePath) { Pool().Forget(nativePath); }

void ClosePooledStores() { Pool().CloseAll(); }

}  // namespace notes_sa

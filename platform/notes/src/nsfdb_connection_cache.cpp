// nsfdb_connection_cache.cpp - idle note-store connections kept for the
// next open of the same database file (see the header for when one may
// serve again and how it is closed).
#include "nsfdb_connection_cache.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace notes_sa {

namespace {

bool PathNamesFile(const std::string& native, const StoreIdentity& identity) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && st.st_dev == identity.device && st.st_ino == identity.inode;
}

}  // namespace

ConnectionCache& ConnectionCache::Instance() {
  // Never destroyed: handles closed by static destructors at exit, and the
  // reaper thread, may still reach it.
  static ConnectionCache* cache = new ConnectionCache();
  return *cache;
}

size_t ConnectionCache::Capacity() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kCapacity;
  return std::min(kCapacity, static_cast<size_t>(limit.rlim_cur / 4 / kDescriptorsPerConnection));
}

ConnectionCache::ConnectionCache() { pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

void ConnectionCache::BeforeFork() { Instance().mutex_.lock(); }

void ConnectionCache::AfterForkInParent() { Instance().mutex_.unlock(); }

void ConnectionCache::AfterForkInChild() {
  ConnectionCache& cache = Instance();
  // The parent's connections are its own: the child neither uses nor closes
  // them (a close could still touch files the parent is using).
  for (Idle& idle : cache.idle_) idle.store.release();
  cache.idle_.clear();
  // The reaper thread is not in the child, and a forked child starts none
  // (it mostly runs a program soon); later returns close what has aged.
  cache.reaper_running_ = false;
  cache.forked_ = true;
  cache.mutex_.unlock();
}

STATUS ConnectionCache::Open(const std::string& native, const StoreIdentity& identity,
                             const std::shared_ptr<DatabaseUseLock>& use, std::shared_ptr<NoteStore>* store) {
  std::unique_ptr<NoteStore> reused;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      bool stale;
      if (it->native == native) {
        stale = !(it->identity == identity);
        if (!stale && !reused) {
          reused = std::move(it->store);
          it = idle_.erase(it);
          continue;
        }
      } else {
        // The file moved here from another path: SQLite keeps one "-shm"
        // file per open database file in a process, named by the path that
        // opened it first, so the old path's connection goes first.
        stale = it->identity.SameFile(identity);
      }
      it = stale ? idle_.erase(it) : std::next(it);
    }
  }
  if (reused) {
    *store = Lend(native, identity, use, std::move(reused));
    return NOERROR;
  }
  std::unique_ptr<NoteStore> fresh;
  STATUS status = NoteStore::Open(native, &fresh);
  if (status != NOERROR) return status;
  fresh->KeepSideFilesOnClose();
  if (fresh->FileMoved() || !PathNamesFile(native, identity)) {
    // Replaced while it was being opened: this handle keeps the connection
    // to itself, as before the cache.
    *store = std::move(fresh);
    return NOERROR;
  }
  *store = Lend(native, identity, use, std::move(fresh));
  return NOERROR;
}

std::shared_ptr<NoteStore> ConnectionCache::Lend(const std::string& native, const StoreIdentity& identity,
                                                 const std::shared_ptr<DatabaseUseLock>& use,
                                                 std::unique_ptr<NoteStore> store) {
  pid_t owner = getpid();
  std::weak_ptr<DatabaseUseLock> weakUse = use;
  return std::shared_ptr<NoteStore>(store.release(), [native, identity, owner, weakUse](NoteStore* returned) {
    Instance().Return(native, identity, owner, weakUse, std::unique_ptr<NoteStore>(returned));
  });
}

void ConnectionCache::Return(const std::string& native, const StoreIdentity& identity, pid_t owner,
                             const std::weak_ptr<DatabaseUseLock>& use, std::unique_ptr<NoteStore> store) {
  // A handle of the parent closed in a child process: the connection is
  // closed there, as before the cache, and never kept by the child.
  if (owner != getpid()) return;
  // The handle's use lock is still held while its store comes back (the
  // handle releases it after); a store that outlived its handle checkpoints.
  std::shared_ptr<DatabaseUseLock> lock = use.lock();
  bool lastHandle = !lock || !lock->HeldElsewhere();
  bool keep = store->PrepareForIdle(lastHandle) && PathNamesFile(native, identity);
  const size_t capacity = Capacity();
  std::lock_guard<std::mutex> guard(mutex_);
  if (!keep || capacity == 0) {
    store.reset();
    return;
  }
  idle_.push_front(Idle{native, identity, std::move(store), std::chrono::steady_clock::now()});
  while (idle_.size() > capacity) idle_.pop_back();
  CloseIdleLocked(kIdleLimit);
  StartReaperLocked();
}

void ConnectionCache::Drop(const std::string& native) {
  std::lock_guard<std::mutex> guard(mutex_);
  idle_.remove_if([&native](const Idle& idle) { return idle.native == native; });
}

void ConnectionCache::CloseIdle(std::chrono::milliseconds age) {
  std::lock_guard<std::mutex> guard(mutex_);
  CloseIdleLocked(age);
}

void ConnectionCache::CloseIdleLocked(std::chrono::milliseconds age) {
  auto limit = std::chrono::steady_clock::now() - age;
  while (!idle_.empty() && idle_.back().since <= limit) idle_.pop_back();
}

size_t ConnectionCache::IdleCount(const std::string& native) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (native.empty()) return idle_.size();
  size_t count = 0;
  for (const Idle& idle : idle_) count += idle.native == native ? 1 : 0;
  return count;
}

void ConnectionCache::StartReaperLocked() {
  if (reaper_running_ || forked_ || idle_.empty()) return;
  try {
    std::thread(&ConnectionCache::ReapUntilEmpty, this).detach();
    reaper_running_ = true;
  } catch (const std::system_error&) {
    // No thread to spare: idle connections are then closed by later returns.
  }
}

// Closes connections as they pass the idle limit; ends when none is left
// (the next return starts it again).
void ConnectionCache::ReapUntilEmpty() {
  for (;;) {
    std::this_thread::sleep_for(kIdleLimit / 4);
    std::lock_guard<std::mutex> guard(mutex_);
    CloseIdleLocked(kIdleLimit);
    if (idle_.empty()) {
      reaper_running_ = false;
      return;
    }
  }
}

STATUS OpenHandleStore(const std::string& native, const std::shared_ptr<DatabaseUseLock>& use,
                       std::shared_ptr<NoteStore>* store) {
  StoreIdentity identity;
  if (use && use->Identify(native, &identity)) return ConnectionCache::Instance().Open(native, identity, use, store);
  std::unique_ptr<NoteStore> own;
  STATUS status = NoteStore::Open(native, &own);
  if (status == NOERROR) *store = std::move(own);
  return status;
}

}  // namespace notes_sa

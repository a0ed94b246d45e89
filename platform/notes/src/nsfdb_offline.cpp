// nsfdb_offline.cpp - databases in use and offline: the use lock every open
// handle holds, NSFTakeDatabaseOffline / NSFBringDatabaseOnline, and the
// stored replica information (NSFDbReplicaInfoGet / NSFDbReplicaInfoSet).
//
// Every handle of every process holds a shared open-file-description lock
// on one byte of the side file "<database>-use" while the database is open.
// Taking a database offline asks for the exclusive lock on that byte: it is
// refused with ERR_DATABASE_IN_USE while any handle (of this or another
// process) holds the database open, and while it is held every open is
// refused with ERR_SA_DATABASE_OFFLINE. The exclusive lock stays with the
// process that took the database offline until it brings it online or
// ends: a process killed in the middle never leaves a database offline.
//
// Open-file-description locks belong to the open file, not to the process,
// so handles of one process exclude each other as handles of two processes
// do, and closing one descriptor never drops a lock taken through another.
//
// The side file's first eight bytes count the times the database was taken
// offline. While offline its file may be replaced, even in place; a
// connection kept open by a process for its next handle (and its page
// cache) serves only while the count is the one it was opened under.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "notes/mailcalls.h"
#include "notes/nsfdb.h"
#include "nsfdb_connection_cache.h"
#include "nsfdb_internal.h"

namespace notes_sa {
namespace {

const off_t kUseByte = 0;

std::string UseFileOf(const std::string& native) { return native + "-use"; }

// Opens (creating it with the database file's permissions) the side file.
int OpenUseFile(const std::string& native, bool forWriting) {
  struct stat database;
  if (stat(native.c_str(), &database) != 0) return -1;
  int flags = (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd = open(UseFileOf(native).c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    fd = open(UseFileOf(native).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, database.st_mode & 0666);
  }
  return fd;
}

const off_t kOfflineCountOffset = 0;

uint64_t ReadOfflineCount(int fd) {
  uint64_t count = 0;
  if (pread(fd, &count, sizeof count, kOfflineCountOffset) != static_cast<ssize_t>(sizeof count)) return 0;
  return count;
}

struct flock UseByte(short type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kUseByte;
  lock.l_len = 1;
  return lock;
}

bool LockByte(int fd, short type) {
  struct flock lock = UseByte(type);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The exclusive locks of the databases this process took offline, by
// native path.
std::mutex g_offline_mutex;
std::map<std::string, int>& OfflineDatabases() {
  static std::map<std::string, int> offline;
  return offline;
}

// Folds a write-ahead log left beside the file (by a process that ended
// without closing) into the file and removes it, so that the file alone
// holds the database while it is offline and may be replaced.
void CheckpointLog(const std::string& native) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(native.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    // A connection finds the log at its first read; a checkpoint before it
    // has no log to fold.
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

STATUS ResolveDatabaseFile(const char* path, std::string* native) {
  if (!path || !*path) return ERR_SA_BAD_ARGUMENT;
  std::string canonical;
  STATUS status = ResolveDbPath(path, native, &canonical);
  if (status != NOERROR) return status;
  struct stat st;
  if (stat(native->c_str(), &st) != 0) return ERR_SA_FILE_NOT_FOUND;
  return S_ISREG(st.st_mode) ? NOERROR : ERR_SA_BAD_ARGUMENT;
}

}  // namespace

DatabaseUseLock::~DatabaseUseLock() { close(fd_); }

bool DatabaseUseLock::Identify(const std::string& native, StoreIdentity* identity) const {
  struct stat st;
  if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
  identity->offline_count = ReadOfflineCount(fd_);
  return true;
}

bool DatabaseUseLock::HeldElsewhere() const {
  // Locks of this handle's own open file never conflict with it.
  struct flock lock = UseByte(F_WRLCK);
  return fcntl(fd_, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

STATUS DatabaseUseLock::Acquire(const std::string& native, std::shared_ptr<DatabaseUseLock>* lock) {
  int fd = OpenUseFile(native, false);
  if (fd < 0) {
    // A database in a folder this process may not write to (read-only
    // media, another user's folder) opens without the lock: no process
    // that cannot create the side file can take the database offline
    // either, unless the side file is there already.
    if (errno == EACCES || errno == EROFS) return NOERROR;
    return errno == ENOENT ? ERR_SA_FILE_NOT_FOUND : ERR_SA_IO;
  }
  if (!LockByte(fd, F_RDLCK)) {
    int error = errno;
    close(fd);
    return error == EAGAIN || error == EACCES ? ERR_SA_DATABASE_OFFLINE : ERR_SA_IO;
  }
  lock->reset(new DatabaseUseLock(fd));
  return NOERROR;
}

}  // namespace notes_sa

using namespace notes_sa;

STATUS NSFTakeDatabaseOffline(const char* DbPath, DWORD, DWORD) {
  std::string native;
  STATUS status = ResolveDatabaseFile(DbPath, &native);
  if (status != NOERROR) return status;
  std::lock_guard<std::mutex> guard(g_offline_mutex);
  if (OfflineDatabases().count(native)) return NOERROR;  // offline already, by this process
  int fd = OpenUseFile(native, true);
  if (fd < 0) return ERR_SA_IO;
  if (!LockByte(fd, F_WRLCK)) {
    int error = errno;
    close(fd);
    return error == EAGAIN || error == EACCES ? ERR_DATABASE_IN_USE : ERR_SA_IO;
  }
  // Every connection kept for reuse, here or in another process, is told
  // by the count that the file may have changed under it.
  uint64_t count = ReadOfflineCount(fd) + 1;
  if (pwrite(fd, &count, sizeof count, kOfflineCountOffset) != static_cast<ssize_t>(sizeof count)) {
    close(fd);
    return ERR_SA_IO;
  }
  ConnectionCache::Instance().Drop(native);
  CheckpointLog(native);
  OfflineDatabases()[native] = fd;
  return NOERROR;
}

STATUS NSFBringDatabaseOnline(const char* DbPath, DWORD) {
  if (!DbPath || !*DbPath) return ERR_SA_BAD_ARGUMENT;
  std::string native, canonical;
  STATUS status = ResolveDbPath(DbPath, &native, &canonical);
  if (status != NOERROR) return status;
  std::lock_guard<std::mutex> guard(g_offline_mutex);
  auto found = OfflineDatabases().find(native);
  if (found == OfflineDatabases().end()) return NOERROR;  // not offline through this process
  close(found->second);
  OfflineDatabases().erase(found);
  return NOERROR;
}

namespace {
const char kReplicaInfoKey[] = "replica";
}  // namespace

STATUS NSFDbReplicaInfoGet(DBHANDLE hDB, DBREPLICAINFO* retReplicationInfo) {
  if (!retReplicationInfo) return ERR_SA_BAD_ARGUMENT;
  std::memset(retReplicationInfo, 0, sizeof(*retReplicationInfo));
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  std::string stored;
  status = db->store->ReadInfo(kReplicaInfoKey, &stored);
  if (status == NOERROR && stored.size() == sizeof(DBREPLICAINFO)) {
    std::memcpy(retReplicationInfo, stored.data(), sizeof(DBREPLICAINFO));
    return NOERROR;
  }
  if (status != NOERROR && status != ERR_SA_NOTE_NOT_FOUND) return status;
  // Never set: the replica id is the database id.
  retReplicationInfo->ID = db->store->DbId();
  return NOERROR;
}

STATUS NSFDbReplicaInfoSet(DBHANDLE hDB, DBREPLICAINFO* ReplicationInfo) {
  if (!ReplicationInfo) return ERR_SA_BAD_ARGUMENT;
  std::shared_ptr<Database> db;
  STATUS status = StoreOf(hDB, &db);
  if (status != NOERROR) return status;
  return db->store->WriteInfo(kReplicaInfoKey,
                              std::string(reinterpret_cast<const char*>(ReplicationInfo), sizeof(DBREPLICAINFO)));
}

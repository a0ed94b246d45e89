// sqlite_frame_vfs.cpp - the default VFS with each write-ahead-log frame
// written in one call (see sqlite_frame_vfs.h).
#include "sqlite_frame_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace notes_sa {

namespace {

constexpr const char* kVfsName = "notes-sa-frames";
constexpr int kFrameHeaderBytes = 24;  // SQLite's WAL_FRAME_HDRSIZE

sqlite3_vfs* g_inner = nullptr;  // the default VFS, set once before registration
sqlite3_vfs g_vfs;

// One open file: this wrapper, then the default VFS's file right after it.
struct FrameFile {
  sqlite3_file base;
  sqlite3_file* inner;
  bool log;  // a write-ahead log: its frames are held, a run at a time
  // Frames written one after the other and not yet passed on: whole frames,
  // the last one perhaps a header still waiting for its page.
  unsigned char* run;  // malloc, grown as needed
  int runBytes;
  int runRoom;
  sqlite3_int64 runOffset;
  bool pageDue;      // the run ends in a frame header
  bool commitFrame;  // that header is a commit frame's (its database size is set)
  // A database file's first region of its log index, while mapped, and the
  // header it held when this connection last gave back the write lock.
  const volatile void* indexStart;
  LogHeader headerAtWriteEnd;
  bool writeEndSeen;
};

// A run is passed on once it holds this much (a mail's save commits about
// eight frames of 4 KB: one write).
constexpr int kRunLimit = 64 * 1024;

constexpr int InnerOffset() { return static_cast<int>((sizeof(FrameFile) + 7) & ~static_cast<size_t>(7)); }

FrameFile* Of(sqlite3_file* file) { return reinterpret_cast<FrameFile*>(file); }
const sqlite3_io_methods* Inner(FrameFile* f) { return f->inner->pMethods; }

// Writes the held run, if any, as its frames would have been written.
int Flush(FrameFile* f) {
  if (f->runBytes == 0) return SQLITE_OK;
  const int bytes = f->runBytes;
  f->runBytes = 0;
  f->pageDue = false;
  f->commitFrame = false;
  return Inner(f)->xWrite(f->inner, f->run, bytes, f->runOffset);
}

// Adds a piece to the run; false, with nothing added, when no room can be had.
bool Append(FrameFile* f, const void* data, int amount, sqlite3_int64 offset) {
  const int total = f->runBytes + amount;
  if (total > f->runRoom) {
    const int room = std::max(total, std::min(2 * f->runRoom, kRunLimit + 65536 + kFrameHeaderBytes));
    void* grown = std::realloc(f->run, static_cast<size_t>(room));
    if (grown == nullptr) return false;
    f->run = static_cast<unsigned char*>(grown);
    f->runRoom = room;
  }
  if (f->runBytes == 0) f->runOffset = offset;
  std::memcpy(f->run + f->runBytes, data, static_cast<size_t>(amount));
  f->runBytes = total;
  return true;
}

// Writes the held run, then makes the call on the default VFS's file.
template <typename Method, typename... Args>
int FlushedCall(sqlite3_file* file, Method method, Args... args) {
  FrameFile* f = Of(file);
  int rc = Flush(f);
  return rc != SQLITE_OK ? rc : (Inner(f)->*method)(f->inner, args...);
}

int Close(sqlite3_file* file) {
  FrameFile* f = Of(file);
  int flushed = Flush(f);
  int closed = Inner(f)->xClose(f->inner);
  std::free(f->run);
  f->run = nullptr;
  f->indexStart = nullptr;
  f->writeEndSeen = false;
  return flushed != SQLITE_OK ? flushed : closed;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return FlushedCall(file, &sqlite3_io_methods::xRead, out, amount, offset);
}

// A log's frames (a 24-byte header, then its page right after it) are held
// while they follow each other; the run goes to the file in one write when
// a commit frame is whole (that write's result is the commit's), when it
// reaches kRunLimit, and before any other call on the file acts. Other
// processes find frames only through a commit, so none reads a held one.
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  FrameFile* f = Of(file);
  if (!f->log) return Inner(f)->xWrite(f->inner, data, amount, offset);
  const bool follows = f->runBytes != 0 && offset == f->runOffset + f->runBytes;
  const bool page = follows && f->pageDue;
  const bool header = amount == kFrameHeaderBytes;
  if (f->runBytes != 0 && (!follows || (!page && !header) || (header && f->runBytes + amount > kRunLimit))) {
    int rc = Flush(f);
    if (rc != SQLITE_OK) return rc;
  }
  if ((!page && !header) || !Append(f, data, amount, offset)) {
    int rc = Flush(f);
    return rc != SQLITE_OK ? rc : Inner(f)->xWrite(f->inner, data, amount, offset);
  }
  if (header) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    f->pageDue = true;
    f->commitFrame = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;  // the database size after a commit
    return SQLITE_OK;
  }
  f->pageDue = false;
  return f->commitFrame || f->runBytes >= kRunLimit ? Flush(f) : SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) { return FlushedCall(file, &sqlite3_io_methods::xTruncate, size); }

int Sync(sqlite3_file* file, int flags) { return FlushedCall(file, &sqlite3_io_methods::xSync, flags); }

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return FlushedCall(file, &sqlite3_io_methods::xFileSize, size);
}

int Lock(sqlite3_file* file, int level) { return FlushedCall(file, &sqlite3_io_methods::xLock, level); }

int Unlock(sqlite3_file* file, int level) { return FlushedCall(file, &sqlite3_io_methods::xUnlock, level); }

int CheckReservedLock(sqlite3_file* file, int* out) {
  return FlushedCall(file, &sqlite3_io_methods::xCheckReservedLock, out);
}

// Only while the caller holds the write lock (or gives it back) is the
// header still: nobody else commits, recovers or restarts the log then.
void CopyHeader(const FrameFile* f, LogHeader* out) {
  std::memcpy(out->bytes, const_cast<const void*>(f->indexStart), LogHeader::kBytes);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  FrameFile* f = Of(file);
  if (op == FrameVfs::kLogHeaderNow) {
    if (f->indexStart == nullptr) return SQLITE_NOTFOUND;
    CopyHeader(f, static_cast<LogHeader*>(arg));
    return SQLITE_OK;
  }
  if (op == FrameVfs::kLogHeaderAtWriteEnd) {
    if (!f->writeEndSeen) return SQLITE_NOTFOUND;
    *static_cast<LogHeader*>(arg) = f->headerAtWriteEnd;
    return SQLITE_OK;
  }
  return FlushedCall(file, &sqlite3_io_methods::xFileControl, op, arg);
}

int SectorSize(sqlite3_file* file) { return Inner(Of(file))->xSectorSize(Of(file)->inner); }

int DeviceCharacteristics(sqlite3_file* file) { return Inner(Of(file))->xDeviceCharacteristics(Of(file)->inner); }

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  int rc = FlushedCall(file, &sqlite3_io_methods::xShmMap, region, size, extend, out);
  FrameFile* f = Of(file);
  if (region == 0 && size >= LogHeader::kBytes) f->indexStart = rc == SQLITE_OK ? *out : nullptr;
  return rc;
}

// SQLite's WAL_WRITE_LOCK, the first of the log index's locks.
constexpr int kWriteLockSlot = 0;

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  FrameFile* f = Of(file);
  constexpr int kReleaseExclusive = SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE;
  if (offset == kWriteLockSlot && (flags & kReleaseExclusive) == kReleaseExclusive && f->indexStart != nullptr) {
    CopyHeader(f, &f->headerAtWriteEnd);
    f->writeEndSeen = true;
  }
  return FlushedCall(file, &sqlite3_io_methods::xShmLock, offset, n, flags);
}

void ShmBarrier(sqlite3_file* file) {
  FrameFile* f = Of(file);
  Flush(f);
  Inner(f)->xShmBarrier(f->inner);
}

int ShmUnmap(sqlite3_file* file, int deleteFlag) {
  FrameFile* f = Of(file);
  f->indexStart = nullptr;
  f->writeEndSeen = false;
  return FlushedCall(file, &sqlite3_io_methods::xShmUnmap, deleteFlag);
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return FlushedCall(file, &sqlite3_io_methods::xFetch, offset, amount, out);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return FlushedCall(file, &sqlite3_io_methods::xUnfetch, offset, page);
}

// The same methods at each version the default VFS's files may have: a
// file is given the version of the one it wraps.
#define NOTES_FRAME_METHODS(version)                                                                                 \
  {                                                                                                                  \
    version, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl, SectorSize, \
        DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch                                 \
  }
const sqlite3_io_methods kMethods[3] = {NOTES_FRAME_METHODS(1), NOTES_FRAME_METHODS(2), NOTES_FRAME_METHODS(3)};
#undef NOTES_FRAME_METHODS

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  FrameFile* f = Of(file);
  f->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + InnerOffset());
  f->log = (flags & SQLITE_OPEN_WAL) != 0;
  f->run = nullptr;
  f->runBytes = 0;
  f->runRoom = 0;
  f->runOffset = 0;
  f->pageDue = false;
  f->commitFrame = false;
  f->indexStart = nullptr;
  f->writeEndSeen = false;
  int rc = g_inner->xOpen(g_inner, name, f->inner, flags, outFlags);
  // The wrapper is closed only where the default VFS's file has to be.
  const sqlite3_io_methods* innerMethods = f->inner->pMethods;
  if (innerMethods == nullptr) {
    f->base.pMethods = nullptr;
  } else {
    const int version = innerMethods->iVersion < 1 ? 1 : (innerMethods->iVersion > 3 ? 3 : innerMethods->iVersion);
    f->base.pMethods = &kMethods[version - 1];
  }
  return rc;
}

const char* Register() {
  sqlite3_vfs* inner = sqlite3_vfs_find(nullptr);
  if (inner == nullptr) return nullptr;
  g_inner = inner;
  g_vfs = *inner;
  g_vfs.pNext = nullptr;
  g_vfs.szOsFile = InnerOffset() + inner->szOsFile;
  g_vfs.zName = kVfsName;
  g_vfs.xOpen = Open;
  return sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK ? kVfsName : nullptr;
}

}  // namespace

const char* FrameVfs::Name() {
  static const char* const name = Register();
  return name;
}

}  // namespace notes_sa

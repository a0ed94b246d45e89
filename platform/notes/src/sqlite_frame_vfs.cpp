// sqlite_frame_vfs.cpp - the default VFS with each write-ahead-log frame
// written in one call (see sqlite_frame_vfs.h).
#include "sqlite_frame_vfs.h"

#include <sqlite3.h>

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
  bool log;       // a write-ahead log: its frame headers are held
  int heldBytes;  // 0, or a frame header waiting for its page
  sqlite3_int64 heldOffset;
  unsigned char held[kFrameHeaderBytes];
  unsigned char* joined;  // header and page together (malloc, grown as needed)
  int joinedRoom;
};

constexpr int InnerOffset() { return static_cast<int>((sizeof(FrameFile) + 7) & ~static_cast<size_t>(7)); }

FrameFile* Of(sqlite3_file* file) { return reinterpret_cast<FrameFile*>(file); }
const sqlite3_io_methods* Inner(FrameFile* f) { return f->inner->pMethods; }

// Writes the held header, if any, as it would have been written.
int Flush(FrameFile* f) {
  if (f->heldBytes == 0) return SQLITE_OK;
  const int bytes = f->heldBytes;
  f->heldBytes = 0;
  return Inner(f)->xWrite(f->inner, f->held, bytes, f->heldOffset);
}

// Writes the held header, then makes the call on the default VFS's file.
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
  std::free(f->joined);
  f->joined = nullptr;
  return flushed != SQLITE_OK ? flushed : closed;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return FlushedCall(file, &sqlite3_io_methods::xRead, out, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  FrameFile* f = Of(file);
  if (!f->log) return Inner(f)->xWrite(f->inner, data, amount, offset);
  if (f->heldBytes != 0 && offset == f->heldOffset + f->heldBytes) {
    const int total = f->heldBytes + amount;
    if (total > f->joinedRoom) {
      void* grown = std::realloc(f->joined, static_cast<size_t>(total));
      if (grown == nullptr) {
        int rc = Flush(f);
        return rc != SQLITE_OK ? rc : Inner(f)->xWrite(f->inner, data, amount, offset);
      }
      f->joined = static_cast<unsigned char*>(grown);
      f->joinedRoom = total;
    }
    std::memcpy(f->joined, f->held, static_cast<size_t>(f->heldBytes));
    std::memcpy(f->joined + f->heldBytes, data, static_cast<size_t>(amount));
    const sqlite3_int64 at = f->heldOffset;
    f->heldBytes = 0;
    return Inner(f)->xWrite(f->inner, f->joined, total, at);
  }
  int rc = Flush(f);
  if (rc != SQLITE_OK) return rc;
  if (amount == kFrameHeaderBytes) {
    std::memcpy(f->held, data, kFrameHeaderBytes);
    f->heldBytes = kFrameHeaderBytes;
    f->heldOffset = offset;
    return SQLITE_OK;
  }
  return Inner(f)->xWrite(f->inner, data, amount, offset);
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

int FileControl(sqlite3_file* file, int op, void* arg) {
  return FlushedCall(file, &sqlite3_io_methods::xFileControl, op, arg);
}

int SectorSize(sqlite3_file* file) { return Inner(Of(file))->xSectorSize(Of(file)->inner); }

int DeviceCharacteristics(sqlite3_file* file) { return Inner(Of(file))->xDeviceCharacteristics(Of(file)->inner); }

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return FlushedCall(file, &sqlite3_io_methods::xShmMap, region, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return FlushedCall(file, &sqlite3_io_methods::xShmLock, offset, n, flags);
}

void ShmBarrier(sqlite3_file* file) {
  FrameFile* f = Of(file);
  Flush(f);
  Inner(f)->xShmBarrier(f->inner);
}

int ShmUnmap(sqlite3_file* file, int deleteFlag) {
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
  f->heldBytes = 0;
  f->heldOffset = 0;
  f->joined = nullptr;
  f->joinedRoom = 0;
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

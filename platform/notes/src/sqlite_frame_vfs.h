// sqlite_frame_vfs.h - the SQLite VFS the note store opens its files with:
// SQLite's default VFS, except that the frames of a write-ahead log go to
// the file a run at a time instead of two writes per frame.
//
// SQLite writes a log frame as its 24-byte header and then its page: two
// system calls for every page of every commit (a mail's note save commits
// about eight pages). Here every call goes on to the default VFS, except
// that frames written to a log one right after the other are held, and go
// down together in one write: when the commit frame (the last of a commit)
// is whole, so that the commit's result is that write's; when the run
// reaches 64 KB; and before any other call on that file (another write, a
// read, a size, a sync, a lock, a close), which then finds the bytes where
// they were written. So the file gets the same bytes in the same order
// before anything can read, size or sync it, and every commit is in the
// file before SQLite makes it known to other connections: what is stored,
// when it is durable and what a crash leaves are those of the default VFS
// (frames written without their commit frame are never read back, either
// way), and other processes and tools may open the same files with the
// default VFS.
//
// It also shows the index header of a database's log (the first bytes of
// its "-shm" file, which every commit rewrites and which SQLite itself
// compares to tell whether anything was committed since it last looked).
#ifndef NOTES_SRC_SQLITE_FRAME_VFS_H
#define NOTES_SRC_SQLITE_FRAME_VFS_H

#include <cstring>

namespace notes_sa {

// The log index header of a database in write-ahead-log mode.
struct LogHeader {
  static constexpr int kBytes = 48;  // SQLite's WalIndexHdr
  unsigned char bytes[kBytes];
  bool operator==(const LogHeader& other) const { return std::memcmp(bytes, other.bytes, kBytes) == 0; }
};

class FrameVfs {
 public:
  // The VFS name to give sqlite3_open_v2, registered on the first call;
  // null (SQLite's default VFS) when it could not be registered.
  static const char* Name();

  // File controls of the database file (sqlite3_file_control on "main"),
  // each with a LogHeader* argument; SQLITE_NOTFOUND when the file has no
  // log index mapped (not in write-ahead-log mode, another VFS).
  // The header now: read by a connection that holds the write lock, it is
  // that of the last commit of any connection, and stays so until its own.
  static constexpr int kLogHeaderNow = 0x4E530001;
  // The header as it was when this connection last gave back the write
  // lock: that of its own last commit.
  static constexpr int kLogHeaderAtWriteEnd = 0x4E530002;
};

}  // namespace notes_sa

#endif  // NOTES_SRC_SQLITE_FRAME_VFS_H

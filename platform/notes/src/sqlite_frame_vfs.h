// sqlite_frame_vfs.h - the SQLite VFS the note store opens its files with:
// SQLite's default VFS, except that each frame of a write-ahead log goes to
// the file in one write instead of two.
//
// SQLite writes a log frame as its 24-byte header and then its page: two
// system calls for every page of every commit (a mail's note save commits
// about eight pages). Here every call goes on to the default VFS, except
// that a 24-byte write to a log file is held until the next call on that
// file. When that call writes the bytes right after it (the frame's page),
// header and page go down as one write; any other call (another write, a
// read, a size, a sync, a lock, a close) first writes the held bytes as they
// were. So the file gets the same bytes in the same order before anything
// can read, size or sync it: what is stored, when it is durable and what a
// crash leaves are those of the default VFS (a frame whose header is written
// without its page fails its checksum either way), and other processes and
// tools may open the same files with the default VFS.
#ifndef NOTES_SRC_SQLITE_FRAME_VFS_H
#define NOTES_SRC_SQLITE_FRAME_VFS_H

namespace notes_sa {

class FrameVfs {
 public:
  // The VFS name to give sqlite3_open_v2, registered on the first call;
  // null (SQLite's default VFS) when it could not be registered.
  static const char* Name();
};

}  // namespace notes_sa

#endif  // NOTES_SRC_SQLITE_FRAME_VFS_H

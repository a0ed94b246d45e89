// memory_scratch.h - the folder libclamav makes its per-scan temporaries in.
//
// libclamav makes and removes a folder for every scan it is asked to do, even
// when it scans bytes from memory and writes nothing into it. On a disk
// filesystem that is a directory created and deleted per attachment, most of
// a small scan's cost. A private folder on a memory filesystem takes those
// instead; the signature databases written for loading go there too.
#ifndef NOKSI_MEMORY_SCRATCH_H
#define NOKSI_MEMORY_SCRATCH_H

#include <string>

namespace noksi {

class MemoryScratch {
 public:
  // The process's private folder (mode 0700) on a memory filesystem: made
  // on first use under TMPDIR when that is one, else under /dev/shm; empty
  // when neither can hold it (then TMPDIR, else /tmp, is used as before).
  // The process that made it removes it, with anything left in it, at exit;
  // folders of this user's processes that ended without doing so (killed)
  // are removed when the next one is made.
  static const std::string& Path();
  // The folder for temporaries: Path(), else TMPDIR, else /tmp.
  static std::string Folder();
  // True when `path` lies on a memory filesystem (tmpfs, ramfs).
  static bool OnMemoryFilesystem(const std::string& path);
};

}  // namespace noksi

#endif  // NOKSI_MEMORY_SCRATCH_H

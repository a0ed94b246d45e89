// bench_scratch.h - a scratch folder for a peer on the same kind of root the
// engine takes its own from (the first memory filesystem of TMPDIR, else
// /tmp, and /dev/shm), so that neither side writes its per-scan files to a
// disk the other keeps in memory.
#ifndef BENCH_BENCH_SCRATCH_H
#define BENCH_BENCH_SCRATCH_H

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

namespace bench_scratch {

inline bool OnMemoryFilesystem(const std::string& path) {
  struct statfs info;
  return statfs(path.c_str(), &info) == 0 && (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC) &&
         access(path.c_str(), W_OK | X_OK) == 0;
}

// A new folder named <prefix>XXXXXX on that root; empty when neither root is
// a memory filesystem.
inline std::string MemoryFolder(const std::string& prefix) {
  const char* tmp = getenv("TMPDIR");
  for (std::string root : {std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"), std::string("/dev/shm")}) {
    if (!OnMemoryFilesystem(root)) continue;
    std::string pattern = root + "/" + prefix + "XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) return pattern;
  }
  return std::string();
}

}  // namespace bench_scratch

#endif  // BENCH_BENCH_SCRATCH_H

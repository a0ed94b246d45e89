// memory_scratch.cpp - a private folder on a memory filesystem, made once per
// process and removed by the process that made it.
#include "memory_scratch.h"

#include <ftw.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace noksi {

namespace {

std::string TmpDir() {
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// Made on first use; removed when the process ends, by the process that made
// it only (a forked child that exits must not take its parent's folder).
class ScratchOwner {
 public:
  ScratchOwner() {
    for (const std::string& root : {TmpDir(), std::string("/dev/shm")}) {
      if (!MemoryScratch::OnMemoryFilesystem(root)) continue;
      std::string templ = root + "/noksi-scan-XXXXXX";
      std::vector<char> buffer(templ.begin(), templ.end());
      buffer.push_back('\0');
      if (mkdtemp(buffer.data()) == nullptr) continue;  // 0700
      path_ = buffer.data();
      owner_ = getpid();
      break;
    }
  }
  ~ScratchOwner() {
    if (!path_.empty() && getpid() == owner_) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  pid_t owner_ = 0;
};

}  // namespace

const std::string& MemoryScratch::Path() {
  static ScratchOwner owner;
  return owner.path();
}

std::string MemoryScratch::Folder() {
  const std::string& path = Path();
  return path.empty() ? TmpDir() : path;
}

bool MemoryScratch::OnMemoryFilesystem(const std::string& path) {
  struct statfs info;
  if (statfs(path.c_str(), &info) != 0) return false;
  if (info.f_type != TMPFS_MAGIC && info.f_type != RAMFS_MAGIC) return false;
  return access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace noksi

// memory_scratch.cpp - a private folder on a memory filesystem, made once per
// process and removed by the process that made it.
#include "memory_scratch.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <signal.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

constexpr char kPrefix[] = "noksi-scan-";

// Removes the folders under `root` that processes of this user made and left
// when they ended without their exit handlers (killed): "noksi-scan-<pid>-*"
// whose process is gone. A folder whose number is in use again stays.
void SweepLeftOvers(const std::string& root) {
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return;
  const size_t prefixSize = sizeof(kPrefix) - 1;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, kPrefix, prefixSize) != 0) continue;
    char* end = nullptr;
    long pid = strtol(entry->d_name + prefixSize, &end, 10);
    if (pid <= 0 || end == nullptr || *end != '-') continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::string path = root + "/" + entry->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  closedir(dir);
}

// Made on first use; removed when the process ends, by the process that made
// it only (a forked child that exits must not take its parent's folder).
class ScratchOwner {
 public:
  ScratchOwner() {
    for (const std::string& root : {TmpDir(), std::string("/dev/shm")}) {
      if (!MemoryScratch::OnMemoryFilesystem(root)) continue;
      SweepLeftOvers(root);
      std::string templ = root + "/" + kPrefix + std::to_string(getpid()) + "-XXXXXX";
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

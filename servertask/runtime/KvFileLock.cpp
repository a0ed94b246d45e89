// Advisory whole-file fcntl locks shared between the tasks' processes.
//
// Lock files are created with mode 0660 (owner and the product's group), not
// 0666: a lock file that any local user can open could be held by that user
// with a reader lock and stall every update for the full half hour of tries.
#include "KvFileLock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

namespace {
const mode_t kLockFileMode = 0660;
const unsigned kRetryPauseMs = 1000;

// <PostsiftInstallPath><tail> within 512 bytes.
void InstallPathFile(char* out, size_t size, const char* tail) {
  char install[512] = {0};
  OSGetEnvironmentString("PostsiftInstallPath", install, sizeof(install));
  kv_snprintf(out, size, "%s%s", install, tail);
}
}  // namespace

KvFileLock::KvFileLock(const char* path) : path_(nullptr), fd_(-1) { SetPath(path); }

void KvFileLock::SetPath(const char* path) {
  free(path_);
  path_ = path ? strdup(path) : nullptr;
}

KvFileLock::~KvFileLock() {
  UnLock();
  free(path_);
  path_ = nullptr;
}

int KvFileLock::Lock(int tries, int shared) {
  if (path_ == nullptr) return 0;
  if (fd_ != -1) UnLock();
  fd_ = open(path_, O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode);
  if (fd_ < 0) {
    fd_ = -1;
    KVLOG(0, "[%s:%d] Create or open file %s failed!", __FILE__, __LINE__, path_);
    return 0;
  }
  if (tries <= 0) return 0;
  struct flock request;
  memset(&request, 0, sizeof(request));
  request.l_type = shared ? F_RDLCK : F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (fcntl(fd_, F_SETLK, &request) == 0) return 1;
    KVLOG(0, "[%s:%d] Update process is running, wait!", __FILE__, __LINE__);
    KvCommonUtil::KvSleep(kRetryPauseMs);
  }
  return 0;
}

void KvFileLock::UnLock() {
  if (fd_ != -1) {
    close(fd_);
    fd_ = -1;
  }
}

KvPatternLock::KvPatternLock() {
  char path[512];
  InstallPathFile(path, sizeof(path), "/zrkq_pattern_lock");
  SetPath(path);
}

KvDeleteTempFolderLock::KvDeleteTempFolderLock() {
  char path[512];
  InstallPathFile(path, sizeof(path), "/zrkq_temp_folder_remove_lock");
  SetPath(path);
}

KvReleaseMailLock::KvReleaseMailLock() {
  char dataDir[256] = {0};
  OSGetDataDirectory(dataDir);
  char path[512];
  kv_snprintf(path, sizeof(path), "%s%s", dataDir, "/zrntemp/zrkq_release_mail_lock");
  SetPath(path);
}

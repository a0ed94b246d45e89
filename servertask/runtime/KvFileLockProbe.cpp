// KvCommonUtil::isFileLocked: whether another process holds a POSIX lock on
// a file. Plain file-system work without the Notes runtime, so that
// programs outside the server (the hotfix installer) use it too.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "KvCommonUtil.h"

int KvCommonUtil::isFileLocked(const char* path) {
  if (path == nullptr) return 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock probe;
  memset(&probe, 0, sizeof(probe));
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  int locked = 0;
  if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) locked = 1;
  close(fd);
  return locked;
}

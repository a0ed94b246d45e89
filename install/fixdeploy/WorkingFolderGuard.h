// WorkingFolderGuard - returns the process to the working folder it found
// when it goes away: the installer changes folders around file steps and
// console commands and must always come back.
#ifndef INSTALL_FIXDEPLOY_WORKINGFOLDERGUARD_H
#define INSTALL_FIXDEPLOY_WORKINGFOLDERGUARD_H

#include <fcntl.h>
#include <unistd.h>

#include "FixdeployLog.h"

class WorkingFolderGuard {
 public:
  WorkingFolderGuard() : fd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~WorkingFolderGuard() {
    if (fd_ < 0) return;
    if (fchdir(fd_) != 0) LogDebugMessage(1, "Error: Cannot return to the previous working folder.");
    close(fd_);
  }
  WorkingFolderGuard(const WorkingFolderGuard&) = delete;
  WorkingFolderGuard& operator=(const WorkingFolderGuard&) = delete;

 private:
  int fd_;
};

#endif  // INSTALL_FIXDEPLOY_WORKINGFOLDERGUARD_H

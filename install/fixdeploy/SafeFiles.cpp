// SafeFiles.cpp - descriptor-based file steps of the root installer.
#include "SafeFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

// Opens, copies, removes and re-modes files relative to folder descriptors, so that a name swapped
// for a link along the way is refused or handled as a link. Paths are walked one step at a time
// through OpenStep, because O_NOFOLLOW guards only the last component of a path. Files are written
// by CopyInto under a temporary name and renamed into place; the tree functions recurse on these
// same steps. Failures return false with the reason in *why, and the steps already done are not
// undone.
const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A FIFO opened for reading would wait for a writer: never block.
const int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Uses errno as it stands at the call, so build the message before a close or another system call
// can change it.
std::string Errno(const std::string& what, const std::string& name) {
  return what + " (" + name + "): " + strerror(errno);
}

// Splits at both kinds of slash and drops empty steps, so "/opt//a/" gives "opt" and "a". The
// steps "." and ".." are kept, and refusing them is left to the callers.
std::vector<std::string> Steps(const std::string& relative) {
  std::vector<std::string> steps;
  std::string step;
  for (char c : relative) {
    if (c == '/' || c == '\\') {
      if (!step.empty()) steps.push_back(step);
      step.clear();
    } else {
      step += c;
    }
  }
  if (!step.empty()) steps.push_back(step);
  return steps;
}

// The names of a folder, read through a copy of its descriptor.
bool ListFolder(int folder, std::vector<std::string>* names, std::string* why) {
  // closedir closes the descriptor given to fdopendir, so a copy is handed over and the caller's
  // folder stays open.
  int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    if (copy >= 0) close(copy);
    *why = Errno("cannot list a folder", "");
    return false;
  }
  // The copy shares its read position with the original descriptor. Without the rewind, a folder
  // that was listed before would look empty the second time.
  rewinddir(dir);
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(dir);
  return true;
}

// The folder name inside parent, made (0700 until it is complete) when
// missing and create is set.
bool OpenStep(int parent, const std::string& name, bool create, mode_t mode, FileDescriptor* out, std::string* why) {
  // The name has to be a single component; with a slash in it, links in the earlier part would be
  // followed.
  int fd = openat(parent, name.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST is accepted because another process may have made the folder since the first open.
    // The second open uses the same flags and still refuses a link.
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = Errno("cannot make the folder", name);
      return false;
    }
    fd = openat(parent, name.c_str(), kFolderFlags);
    // The mode given to mkdirat is cut by the umask, while fchmod sets it exactly. A folder that
    // the first open found keeps the mode it had.
    if (fd >= 0 && fchmod(fd, mode) != 0) {
      *why = Errno("cannot set the mode of the folder", name);
      close(fd);
      return false;
    }
  }
  // With O_DIRECTORY and O_NOFOLLOW together a link can show up as ELOOP or as ENOTDIR, so both
  // share one message.
  if (fd < 0) {
    *why = Errno(errno == ELOOP || errno == ENOTDIR ? "not a folder, or a link" : "cannot open the folder", name);
    return false;
  }
  out->Reset(fd);
  return true;
}

// A write may take less than it was given: if 4096 of 65536 bytes are taken, the loop goes on with
// the remaining 61440. A return of 0 counts as failure, since retrying it could loop forever.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Reads by its own offset, so the position of the source descriptor is neither used nor moved and
// one open file can be copied several times. A file of 70000 bytes is read as 65536, then 4464,
// then 0, which ends the copy.
bool CopyContent(int source, int target) {
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t got = pread(source, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(target, buffer, static_cast<size_t>(got))) return false;
    offset += got;
  }
}

// A name in folder that no entry has yet, taken with O_EXCL.
int CreateTemporary(int folder, const std::string& name, std::string* temporary) {
  // The counter lives as long as the process, so its own names do not repeat. A name left by an
  // earlier process with the same id only costs one of the 100 attempts.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = "." + name + ".fixdeploy-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    int fd = openat(folder, temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already in use is worth another attempt; a different error is returned at once
    // with errno still set for the caller's message.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

// The other object gives up its descriptor before the one held here is closed, so a descriptor
// does not end up with two owners.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

// After this the caller has to close the descriptor; the object holds -1.
int FileDescriptor::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// Accepts "a/b" and refuses "/a", "a//b", "a/" and "a/../b". The loop runs one place past the end
// so that the last step is judged like the others.
bool SafeFiles::IsPlainRelativePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  std::string step;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (step.empty() || step == "." || step == "..") return false;
      step.clear();
    } else {
      step += path[i];
    }
  }
  return true;
}

// Links in the given path are resolved once by realpath, then the result is walked from "/"
// without following a link. A folder replaced by a link between the two makes the walk fail.
// Owners and modes are not looked at here; IsRootsAlone does that. *folder is set only on success,
// *resolved as soon as the path resolves.
bool SafeFiles::OpenTrustedFolder(const std::string& path, FileDescriptor* folder, std::string* resolved,
                                  std::string* why) {
  char real[PATH_MAX];
  if (path.empty() || path[0] != '/' || realpath(path.c_str(), real) == nullptr) {
    *why = Errno("cannot resolve the folder", path);
    return false;
  }
  *resolved = real;
  FileDescriptor current(open("/", kFolderFlags));
  if (!current.valid()) {
    *why = Errno("cannot open", "/");
    return false;
  }
  for (const std::string& step : Steps(real)) {
    FileDescriptor next;
    if (!OpenStep(current.get(), step, false, 0, &next, why)) return false;
    current = std::move(next);
  }
  *folder = std::move(current);
  return true;
}

// Examines each folder from "/" down to the last one, because whoever may write a parent can
// rename what is below it. Each is examined through the descriptor from which the next step is
// opened, so the folder judged is the folder walked.
bool SafeFiles::IsRootsAlone(const std::string& path, std::string* resolved, std::string* why) {
  char real[PATH_MAX];
  if (path.empty() || path[0] != '/' || realpath(path.c_str(), real) == nullptr) {
    *why = Errno("cannot resolve the folder", path);
    return false;
  }
  *resolved = real;
  FileDescriptor current(open("/", kFolderFlags));
  std::vector<std::string> steps = Steps(real);
  std::string walked;
  // One round more than there are steps: for "/etc" round 0 examines "/" and round 1 examines
  // "/etc", then the loop ends.
  for (size_t i = 0; i <= steps.size(); ++i) {
    struct stat info;
    if (!current.valid() || fstat(current.get(), &info) != 0) {
      *why = Errno("cannot examine the folder", walked.empty() ? "/" : walked);
      return false;
    }
    bool ownerTrusted = info.st_uid == 0 || info.st_uid == geteuid();
    // A folder such as one with mode 01777 passes when its owner does, since the sticky bit keeps
    // other users from renaming or removing entries that are not theirs.
    bool sticky = (info.st_mode & S_ISVTX) != 0;
    bool othersWrite = (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0);
    if (!ownerTrusted || (othersWrite && !sticky)) {
      *why = "the folder (" + (walked.empty() ? std::string("/") : walked) + ") belongs to uid " +
             std::to_string(info.st_uid) + " with mode " + std::to_string(info.st_mode & 07777) +
             " (decimal): others may change it";
      return false;
    }
    if (i == steps.size()) break;
    walked += "/" + steps[i];
    FileDescriptor next;
    if (!OpenStep(current.get(), steps[i], false, 0, &next, why)) return false;
    current = std::move(next);
  }
  return true;
}

// Works on a copy of base, so the caller's descriptor stays open and an empty relative path simply
// gives that folder again. The mode goes to each folder made on the way, not only the last. If a
// later step fails, the folders already made remain.
bool SafeFiles::OpenFolderAt(int base, const std::string& relative, bool create, mode_t mode, FileDescriptor* folder,
                             std::string* why) {
  FileDescriptor current(fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) {
    *why = Errno("cannot hold the folder", relative);
    return false;
  }
  for (const std::string& step : Steps(relative)) {
    if (step == "." || step == "..") {
      *why = "a step \"" + step + "\" in (" + relative + ")";
      return false;
    }
    FileDescriptor next;
    if (!OpenStep(current.get(), step, create, mode, &next, why)) return false;
    current = std::move(next);
  }
  *folder = std::move(current);
  return true;
}

// The folders above the file are opened step by step and are not created. The type is then checked
// on the opened descriptor, so what was checked is what the caller reads. A FIFO opens without
// waiting and is refused by that check.
bool SafeFiles::OpenFileAt(int base, const std::string& relative, FileDescriptor* file, std::string* why) {
  if (!IsPlainRelativePath(relative)) {
    *why = "not a plain relative path (" + relative + ")";
    return false;
  }
  size_t slash = relative.find_last_of("/\\");
  FileDescriptor folder;
  if (!OpenFolderAt(base, slash == std::string::npos ? "" : relative.substr(0, slash), false, 0, &folder, why))
    return false;
  std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  FileDescriptor opened(openat(folder.get(), name.c_str(), kReadFlags));
  struct stat info;
  if (!opened.valid()) {
    *why = Errno(errno == ELOOP ? "a link, not followed" : "cannot open the file", relative);
    return false;
  }
  if (fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *why = "not a plain file (" + relative + ")";
    return false;
  }
  *file = std::move(opened);
  return true;
}

// The new content is completed under a temporary name in the target folder, so the final name
// holds either the old file or the whole new one. Being in the same folder, the rename does not
// cross file systems, and it replaces a link at that name instead of writing through it. Missing
// parent folders are made with the same mode as the file.
bool SafeFiles::CopyInto(int source, int to, const std::string& relative, mode_t mode, gid_t group,
                         std::string* why) {
  if (!IsPlainRelativePath(relative)) {
    *why = "not a plain relative path (" + relative + ")";
    return false;
  }
  size_t slash = relative.find_last_of("/\\");
  FileDescriptor folder;
  if (!OpenFolderAt(to, slash == std::string::npos ? "" : relative.substr(0, slash), true, mode, &folder, why))
    return false;
  std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  std::string temporary;
  FileDescriptor target(CreateTemporary(folder.get(), name, &temporary));
  if (!target.valid()) {
    *why = Errno("cannot create a temporary file for", relative);
    return false;
  }
  bool ok = CopyContent(source, target.get());
  if (!ok) *why = Errno("cannot copy the content of", relative);
  // The group is set before the mode because a change of group can clear the set-user-ID and
  // set-group-ID bits.
  if (ok && group != kKeepGroup && fchown(target.get(), static_cast<uid_t>(-1), group) != 0) {
    *why = Errno("cannot give the group to", relative);
    ok = false;
  }
  if (ok && fchmod(target.get(), mode) != 0) {
    *why = Errno("cannot set the mode of", relative);
    ok = false;
  }
  // The data is forced to disk before the rename, so a write error shows up while the old file is
  // still in place.
  if (ok && fsync(target.get()) != 0) {
    *why = Errno("cannot write", relative);
    ok = false;
  }
  // close can still report a write error, so its result counts. Release comes first so that the
  // object no longer holds the closed number, and the test of ok keeps the message of an earlier
  // failure.
  if (close(target.Release()) != 0 && ok) {
    *why = Errno("cannot write", relative);
    ok = false;
  }
  if (ok && renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
    *why = Errno("cannot put the file in place", relative);
    ok = false;
  }
  if (!ok) unlinkat(folder.get(), temporary.c_str(), 0);
  return ok;
}

// Merges into the target: files of the same name are replaced, and entries that only the target
// has are left alone. Links are copied as links, so one that points back up the tree causes no
// endless recursion. The first failure ends the copy and leaves what is already there.
bool SafeFiles::CopyTree(int from, int to, mode_t mode, gid_t group, std::string* why) {
  std::vector<std::string> names;
  if (!ListFolder(from, &names, why)) return false;
  for (const std::string& name : names) {
    struct stat info;
    if (fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      *why = Errno("cannot examine", name);
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      FileDescriptor source, target;
      if (!OpenFolderAt(from, name, false, 0, &source, why) || !OpenFolderAt(to, name, true, mode, &target, why) ||
          !CopyTree(source.get(), target.get(), mode, group, why))
        return false;
    } else if (S_ISREG(info.st_mode)) {
      FileDescriptor source;
      if (!OpenFileAt(from, name, &source, why) || !CopyInto(source.get(), to, name, mode, group, why)) return false;
    } else if (S_ISLNK(info.st_mode)) {
      if (!CopyLink(from, name, to, group, why)) return false;
    } else {
      *why = "neither file, folder nor link (" + name + ")";
      return false;
    }
  }
  return true;
}

// The link's text is copied unchanged, so a relative target is resolved from the new folder
// afterwards.
bool SafeFiles::CopyLink(int from, const std::string& name, int to, gid_t group, std::string* why) {
  char text[PATH_MAX];
  ssize_t length = readlinkat(from, name.c_str(), text, sizeof text - 1);
  if (length < 0) {
    *why = Errno("cannot read the link", name);
    return false;
  }
  // readlinkat writes no terminator; the byte held back from its size leaves room for this one.
  text[length] = 0;
  // symlinkat fails on a name that exists, so the old entry goes first. For a moment the name is
  // absent.
  if (!RemoveFileIfPresent(to, name, why)) return false;
  if (symlinkat(text, to, name.c_str()) != 0) {
    *why = Errno("cannot make the link", name);
    return false;
  }
  if (group != kKeepGroup) fchownat(to, name.c_str(), static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW);
  return true;
}

// Empties a folder before removing it, since AT_REMOVEDIR takes only an empty one. A link is
// removed itself and its target is not touched. A name that is already gone counts as success, so
// a removal that stopped halfway can be run again.
bool SafeFiles::RemoveTree(int folder, const std::string& name, std::string* why) {
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    *why = Errno("cannot examine", name);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    FileDescriptor inner;
    std::vector<std::string> names;
    if (!OpenFolderAt(folder, name, false, 0, &inner, why) || !ListFolder(inner.get(), &names, why)) return false;
    for (const std::string& each : names) {
      if (!RemoveTree(inner.get(), each, why)) return false;
    }
    if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
      *why = Errno("cannot remove the folder", name);
      return false;
    }
    return true;
  }
  if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
    *why = Errno("cannot remove", name);
    return false;
  }
  return true;
}

// Gives the folder and everything below it the same mode, files included, so the mode needs the
// execute bits that folders require, as 0755 has. With kKeepGroup only the modes change.
bool SafeFiles::GiveTree(int folder, mode_t mode, gid_t group, std::string* why) {
  if (group != kKeepGroup && fchown(folder, static_cast<uid_t>(-1), group) != 0) {
    *why = Errno("cannot give the group to a folder", "");
    return false;
  }
  if (fchmod(folder, mode) != 0) {
    *why = Errno("cannot set the mode of a folder", "");
    return false;
  }
  std::vector<std::string> names;
  if (!ListFolder(folder, &names, why)) return false;
  for (const std::string& name : names) {
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      *why = Errno("cannot examine", name);
      return false;
    }
    // A link gets the group only; it is not opened, so neither the group nor the mode reaches its
    // target.
    if (S_ISLNK(info.st_mode)) {
      if (group != kKeepGroup && fchownat(folder, name.c_str(), static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW) != 0) {
        *why = Errno("cannot give the group to the link", name);
        return false;
      }
      continue;
    }
    FileDescriptor entry(openat(folder, name.c_str(), S_ISDIR(info.st_mode) ? kFolderFlags : kReadFlags));
    struct stat opened;
    // The inode is compared with the one examined before the open, so an entry exchanged in
    // between is refused instead of being given the mode.
    if (!entry.valid() || fstat(entry.get(), &opened) != 0 || opened.st_ino != info.st_ino) {
      *why = Errno("cannot open", name);
      return false;
    }
    if (S_ISDIR(opened.st_mode)) {
      if (!GiveTree(entry.get(), mode, group, why)) return false;
      continue;
    }
    if (!S_ISREG(opened.st_mode)) {
      *why = "neither file, folder nor link (" + name + ")";
      return false;
    }
    if ((group != kKeepGroup && fchown(entry.get(), static_cast<uid_t>(-1), group) != 0) ||
        fchmod(entry.get(), mode) != 0) {
      *why = Errno("cannot set the group or mode of", name);
      return false;
    }
  }
  return true;
}

// A missing source is a success with *moved false, which lets the caller tell it from a real
// rename. An existing file under the new name is replaced.
bool SafeFiles::RenameIfPresent(int folder, const std::string& from, const std::string& to, bool* moved,
                                std::string* why) {
  *moved = false;
  if (renameat(folder, from.c_str(), folder, to.c_str()) == 0) {
    *moved = true;
    return true;
  }
  if (errno == ENOENT) return true;
  *why = Errno("cannot rename (" + from + ") to", to);
  return false;
}

// Without AT_REMOVEDIR this does not remove a folder; that case fails with a message.
bool SafeFiles::RemoveFileIfPresent(int folder, const std::string& name, std::string* why) {
  if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  *why = Errno("cannot remove", name);
  return false;
}

// A link counts as existing even when its target is missing. False also covers a lookup that
// failed for another reason than absence.
bool SafeFiles::ExistsAt(int base, const std::string& relative) {
  struct stat info;
  return fstatat(base, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// SafeFiles - the file layer of the root installer. The product tree is
// writable by the product group and a partition's notes.ini by the server
// account: root never follows a link there and never opens a name twice.
// Folders are held by descriptor and everything below one is reached with
// openat/renameat/unlinkat from it; a file is written under an exclusive
// temporary name, given its owner and mode on its descriptor and renamed
// into place; a file is read through the descriptor that was checked.
#ifndef INSTALL_FIXDEPLOY_SAFEFILES_H
#define INSTALL_FIXDEPLOY_SAFEFILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// An open descriptor, closed when it goes away.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

class SafeFiles {
 public:
  static const gid_t kKeepGroup = static_cast<gid_t>(-1);

  // True when path is a plain relative path: no empty, "." or ".." step,
  // not absolute ("\\" counts as "/").
  static bool IsPlainRelativePath(const std::string& path);

  // The folder at an absolute path that comes from a root-owned place: its
  // links are resolved once, then the resolved path is opened folder by
  // folder without following a link. *resolved gets the resolved path.
  static bool OpenTrustedFolder(const std::string& path, FileDescriptor* folder, std::string* resolved,
                                std::string* why);
  // True when the resolved path and every folder above it belong to root
  // (or to the installer's own user) and nobody else may change them: no
  // write right for others, none for a group other than root's, unless the
  // folder is sticky. A value read from a file someone else owns is used
  // only then.
  static bool IsRootsAlone(const std::string& path, std::string* resolved, std::string* why);

  // A folder below base, relative path of plain steps, no link followed;
  // missing folders are made (mode 0700, then given mode) when create.
  static bool OpenFolderAt(int base, const std::string& relative, bool create, mode_t mode, FileDescriptor* folder,
                           std::string* why);
  // A plain file below base for reading: no link followed at any step, a
  // plain file only (a FIFO or device is refused without blocking).
  static bool OpenFileAt(int base, const std::string& relative, FileDescriptor* file, std::string* why);

  // The content of the open file source onto relative below the folder to
  // (its folders made when missing): written to an exclusive temporary
  // name, given group and mode on its descriptor, synced and renamed over
  // the name (a link of that name is replaced, never followed; a folder
  // of that name fails).
  static bool CopyInto(int source, int to, const std::string& relative, mode_t mode, gid_t group, std::string* why);
  // Every entry of the folder from into the folder to (made when missing):
  // folders recursively, plain files copied with mode, links made again as
  // links with the same text (never followed); anything else fails.
  static bool CopyTree(int from, int to, mode_t mode, gid_t group, std::string* why);
  // The link name of folder from made again in folder to with the same
  // text (an entry of that name there is replaced); never followed.
  static bool CopyLink(int from, const std::string& name, int to, gid_t group, std::string* why);
  // The entry name of folder and, for a folder, everything below it; links
  // are removed, never followed. A missing entry is no failure.
  static bool RemoveTree(int folder, const std::string& name, std::string* why);
  // Mode and group for the folder and everything below it, set on each
  // entry's own descriptor; links get the group only.
  static bool GiveTree(int folder, mode_t mode, gid_t group, std::string* why);
  // from -> to inside folder when from exists; *moved tells which.
  static bool RenameIfPresent(int folder, const std::string& from, const std::string& to, bool* moved,
                              std::string* why);
  // A plain file (or link) of folder removed when present; a folder of
  // that name fails.
  static bool RemoveFileIfPresent(int folder, const std::string& name, std::string* why);
  // True when relative exists below base (links not followed).
  static bool ExistsAt(int base, const std::string& relative);
};

#endif  // INSTALL_FIXDEPLOY_SAFEFILES_H

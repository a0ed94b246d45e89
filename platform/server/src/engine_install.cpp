// engine_install.cpp - copying engine libraries and engine data into the
// installation folder.
#include "engine_install.h"

#include "file_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace domsim {

namespace {

// Copies two optional folder trees, the engines and the pattern data, into an installation folder;
// Run hands each to the recursive CopyTree, where a failure at any depth ends the run and leaves
// the files copied so far.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies the tree below `from` into `to`; libraries executable.
bool CopyTree(const std::string& from, const std::string& to, std::string* error) {
  // An existing folder is accepted, so a repeated run copies over an earlier one.
  if (mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "Cannot create " + to + ": " + strerror(errno);
    return false;
  }
  // The umask may have narrowed mkdir's mode, and an existing folder kept its old one.
  chmod(to.c_str(), 0755);
  DIR* dir = opendir(from.c_str());
  if (dir == nullptr) {
    *error = "Cannot read " + from + ": " + strerror(errno);
    return false;
  }
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string source = from + "/" + name, target = to + "/" + name;
    if (IsFolder(source)) {
      ok = CopyTree(source, target, error);
    } else {
      // The size test keeps the subtraction from wrapping on short names. "libx.so" gets 0755,
      // "libx.so.1" 0644.
      bool library = name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
      ok = CopyFileWithMode(source, target, library ? 0755 : 0644, error);
    }
    // Leaves by break, not return, so that closedir still runs.
    if (!ok) break;
  }
  closedir(dir);
  return ok;
}

}  // namespace

bool EngineInstall::Run(const std::string& programFolder, const std::string& dataFolder,
                        const std::string& installFolder, std::string* error) {
  std::string engines = programFolder + "/engine";
  if (IsFolder(engines) && !CopyTree(engines, installFolder + "/engine", error)) return false;
  if (IsFolder(dataFolder) && !CopyTree(dataFolder, installFolder + "/pattern", error)) return false;
  return true;
}

}  // namespace domsim

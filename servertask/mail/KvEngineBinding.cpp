// KvEngineBinding.cpp - safe opening and name binding of engine libraries.
#include "KvEngineBinding.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvPathUtil.h"

namespace {

// Version folder, component folder ("korvi"), kind folder ("engine") and
// the installation folder.
const int kFoldersChecked = 4;

// Cuts the text at its last slash and gives "" when there is none. "/opt" gives "/", and so does
// "/", so a loop climbing with it must stop at the root itself.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// stat follows links, so the type, mode and owner tested are those of the link's target. The owner
// must be root or the effective user of this process. The first failed test writes the reason.
bool CheckOwnerAndMode(const std::string& path, bool wantFolder, std::string* reason) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *reason = path + " cannot be examined";
    return false;
  }
  if (wantFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    *reason = path + (wantFolder ? " is not a folder" : " is not a regular file");
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *reason = path + " is writable by group or others";
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    *reason = path + " belongs to another user";
    return false;
  }
  return true;
}

// The library file and the folders above it up to the installation folder.
bool CheckChain(const std::string& library, std::string* reason) {
  if (!CheckOwnerAndMode(library, false, reason)) return false;
  std::string folder = ParentOf(library);
  for (int level = 0; level < kFoldersChecked && !folder.empty(); ++level) {
    if (!CheckOwnerAndMode(folder, true, reason)) return false;
    if (folder == "/") break;
    folder = ParentOf(folder);
  }
  return true;
}

}  // namespace

bool KvEngineBinding::IsTrustedLibrary(const char* path, std::string* reason) {
  if (path == nullptr || path[0] != '/') {
    *reason = "the library path is not absolute";
    return false;
  }
  std::string library(path);
  // ParentOf works on the text alone; with ".." inside the path, the folders checked would not be
  // the folders opened.
  if (library.find("/./") != std::string::npos || library.find("/../") != std::string::npos) {
    *reason = library + " has \".\" or \"..\" components";
    return false;
  }
  std::string folder = ParentOf(library);
  const char* name = strrchr(folder.c_str(), '/');
  name = name ? name + 1 : folder.c_str();
  // Starts at 0, so a folder name from which no version is read falls under the limit of 1 and is
  // refused.
  int major = 0;
  KvParseVersionStr(folder.c_str(), &major, nullptr, nullptr, nullptr);
  if (name[0] != 'V' || major < 1) {
    *reason = library + " is not in a version folder of a released version";
    return false;
  }
  // The folders as named (a link among them could be re-pointed by whoever
  // may write the folder holding it), then the file and folders it resolves to.
  if (!CheckChain(library, reason)) return false;
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) {
    *reason = library + " cannot be resolved";
    return false;
  }
  return library == resolved || CheckChain(resolved, reason);
}

// *handle is written only on success, so a handle that was null stays null after a refusal and the
// loader still reports "not loaded".
int KvEngineBinding::Open(const char* path, void** handle) {
  std::string reason;
  if (!IsTrustedLibrary(path, &reason)) {
    KVLOG1("engine library refused: %s", reason.c_str());
    return kCannotOpen;
  }
  void* opened = dlopen(path, RTLD_LAZY);
  if (opened == nullptr) return kCannotOpen;
  *handle = opened;
  return kLoaded;
}

// Stops at the first missing name and closes the library. Slots filled before that keep their
// addresses, so after kNameMissing no slot may be called; the nulled handle is what tells.
int KvEngineBinding::Bind(void** handle, const KvEngineEntry* entries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    *entries[i].slot = dlsym(*handle, entries[i].name);
    if (*entries[i].slot == nullptr) {
      Close(handle);
      return kNameMissing;
    }
  }
  return kLoaded;
}

// Nulling the handle makes a second call do nothing, which the unload functions rely on.
void KvEngineBinding::Close(void** handle) {
  if (*handle != nullptr) {
    dlclose(*handle);
    *handle = nullptr;
  }
}

char* KvEngineBinding::LibraryPath(int kind, size_t room, const char* file, char* out, size_t size) {
  char folder[1024] = {0};
  if (room > sizeof(folder)) room = sizeof(folder);
  // Without a folder the result is "/" plus the file name. Its parent is "/", whose last component
  // is empty and not "V...", so Open refuses it.
  if (KvGetLatestPath(kind, folder, room) == nullptr) folder[0] = 0;
  kv_snprintf(out, size, "%s/%s", folder, file);
  return out;
}

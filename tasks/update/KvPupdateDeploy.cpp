// KvPupdateDeploy.cpp - deployment of components into the installation
// folder and pruning of old versions (the layout and the no-half-copy rule
// are in KvPupdateLib.h).
//
// A version folder is deployed in four steps: the new folder N of the
// download area is copied into a temporary folder ".zrnupd-<name>" beside
// the installed versions; what the newest installed version O holds and N
// lacks is copied in too (the files N has keep their new content); the
// temporary folder is renamed to N's name; the "latest" link is made anew
// under a temporary name and renamed over the old one. Until the third
// step the installed versions are untouched; after it the new version is
// complete.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "KvCommonUtil.h"
#include "KvFileLock.h"
#include "KvPathUtil.h"
#include "KvPupdateLib.h"
#include "KvUpdateRun.h"
#include "KvUpdateTypes.h"
#include "dynNOKSI.h"
#include "notes/addin.h"
#include "notes/nls.h"

namespace {

const char kTemporaryPrefix[] = ".zrnupd-";

// <data directory>/zrntemp/px (native, no trailing "/").

std::string Canonical(std::string path) {
  std::vector<char> text(path.begin(), path.end());
  text.push_back(0);
  MkCanonicalPath(text.data());
  return text.data();
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes what an interrupted deployment left in a component folder.
void RemoveTemporaries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, kTemporaryPrefix, sizeof kTemporaryPrefix - 1) == 0) stale.push_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : stale) KvZRNFileOpUtil::xunlink((folder + "/" + name).c_str());
}

// Puts the complete folder `built` in place of `target`: a plain rename,
// or an exchange when a folder of that name is there already (the old one
// is then deleted). False when neither works.
bool PutInPlace(const std::string& built, const std::string& target) {
  if (rename(built.c_str(), target.c_str()) == 0) return true;
  if (renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) return false;
  KvZRNFileOpUtil::xunlink(built.c_str());  // now the old folder
  return true;
}

// Points folder/latest at the version folder `version` (a name in folder).
bool PointLatestAt(const std::string& folder, const std::string& version) {
  std::string link = folder + "/latest";
  std::string temporary = folder + "/" + kTemporaryPrefix + "latest";
  unlink(temporary.c_str());
  if (symlink(version.c_str(), temporary.c_str()) != 0) return false;
  if (rename(temporary.c_str(), link.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void WaitTaskClock(unsigned milliseconds) { AddInIdleDelay(milliseconds); }

}  // namespace

void (*KvPupdateLib::s_wait)(unsigned milliseconds) = WaitTaskClock;

int KvPupdateLib::ComponentUpdate(uint32_t type, const char* folderName, uint32_t version) {
  KvPatternLock lock;
  if (!lock.Lock(1800, 0)) {
    KVLOG0("Pattern has been locked by other process!");
    return -1;
  }
  if (strcmp(folderName, "pattern/noksi") == 0) return NOKSIPatternUpdate(type, version);
  if (strcmp(folderName, "pattern/korvi") == 0) return KORVIPatternUpdate(version);
  return _CopyFiles(folderName);
}

int KvPupdateLib::NOKSIPatternUpdate(uint32_t type, uint32_t version) {
  std::string name = KvNoksiPatternFile(type, version);
  if (name.empty()) return -1;
  std::string source = KvDownloadArea() + "/pattern/noksi/" + name;
  std::string folder = Canonical(KvInstallFolder()) + "/pattern/noksi";
  std::string target = folder + "/" + name;
  std::string temporary = folder + "/" + kTemporaryPrefix + name;
  bool existed = KvZRNFileOpUtil::isExist(target.c_str());
  // The engine reads pattern files while this runs: the new file takes its
  // name only once it is complete.
  int counter = 0;
  KvZRNFileOpUtil::CallbackEntry entry;
  memset(&entry, 0, sizeof entry);
  entry.size = sizeof entry;
  entry.userData = &counter;
  if (KvZRNFileOpUtil::copy(source.c_str(), temporary.c_str(), true, callback, &entry) != 0 ||
      rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    KVLOG0("NOKSI Pattern: Move file Error!");
    return -1;
  }
  if (existed) counter = 0;
  KVLOG0("NOKSI Pattern: num is %d", counter);
  return counter != 0 ? 0 : 1;
}

int KvPupdateLib::KORVIPatternUpdate(uint32_t version) {
  std::string source = KvDownloadArea() + "/pattern/korvi";
  std::string folder = Canonical(KvInstallFolder()) + "/pattern/korvi";
  char name[32];
  snprintf(name, sizeof name, "V%05u", version / 1000);
  std::string target = folder + "/" + name;
  std::string temporary = folder + "/" + kTemporaryPrefix + name;
  KvZRNFileOpUtil::createDir(folder.c_str());
  RemoveTemporaries(folder);
  if (KvZRNFileOpUtil::createDir(temporary.c_str()) != 0 ||
      KvZRNFileOpUtil::copy(source.c_str(), (temporary + "/").c_str(), true) != 0 ||
      !PutInPlace(temporary, target)) {
    KvZRNFileOpUtil::xunlink(temporary.c_str());
    KVLOG0("Update Korvi pattern failed when copy * from [%s] to [%s]", source.c_str(), target.c_str());
    return -1;
  }
  return 0;
}

int KvPupdateLib::_CopyFiles(const char* folderName) {
  std::string area = KvDownloadArea();
  std::string install = Canonical(KvInstallFolder());
  char newest[1024] = {0}, installed[1024] = {0};
  GetLatestPathN(area.c_str(), folderName, newest, sizeof newest);
  GetLatestPathN(install.c_str(), folderName, installed, sizeof installed);
  if (KvVersionStrCmp(newest, installed) <= 0) return 1;

  std::string folder = install + "/" + folderName;
  std::string name = BaseName(newest);
  std::string temporary = folder + "/" + kTemporaryPrefix + name;
  KvZRNFileOpUtil::createDir(folder.c_str());
  RemoveTemporaries(folder);
  if (KvZRNFileOpUtil::createDir(temporary.c_str()) != 0 ||
      _xcopy2((std::string(newest) + "/*").c_str(), temporary.c_str(), true) != 0 ||
      (installed[0] != 0 && _xcopy2((std::string(installed) + "/*").c_str(), temporary.c_str(), false) != 0)) {
    KvZRNFileOpUtil::xunlink(temporary.c_str());
    KVLOG0("Move file Error!");
    return -1;
  }
  if (strcmp(folderName, "pattern/korvi") == 0) return 0;
  if (!PutInPlace(temporary, folder + "/" + name)) {
    KvZRNFileOpUtil::xunlink(temporary.c_str());
    KVLOG0("Move file Error!");
    return -1;
  }
  char latest[1024] = {0};
  GetLatestPathN(install.c_str(), folderName, latest, sizeof latest);
  if (latest[0] != 0 && !PointLatestAt(folder, BaseName(latest))) KVLOG0("Cannot point %s/latest at %s", folder.c_str(), latest);
  return 0;
}

int KvPupdateLib::_xcopy2(const char* source, const char* target, bool overwrite, KvZRNFileOpUtil::Callback callback,
                          KvZRNFileOpUtil::CallbackEntry* entry) {
  // xcopy stops at a file the target has while overwrite is off (-6); here
  // such a file is kept and the copy goes on. A target folder that exists is
  // no error either.
  std::string from = source;
  std::string to = target;
  bool wildcard = from.find_first_of("*?") != std::string::npos;
  std::string folder = wildcard ? from.substr(0, from.find_last_of('/')) : from;
  std::string pattern = wildcard ? from.substr(from.find_last_of('/') + 1) : "*";
  KvZRNFileOpUtil::createDir(to.c_str());
  if (!wildcard && KvZRNFileOpUtil::isDir(from.c_str())) {
    to += "/" + BaseName(from);
    KvZRNFileOpUtil::createDir(to.c_str());
  }
  if (!wildcard && !KvZRNFileOpUtil::isDir(from.c_str()))
    return KvZRNFileOpUtil::copy(from.c_str(), (to + "/").c_str(), overwrite, callback, entry);
  KvZRNDirList listing((folder + "/" + pattern).c_str());
  while (listing.hasNext()) {
    std::string path = listing.getNext();
    int result;
    if (KvZRNFileOpUtil::isDir(path.c_str())) {
      result = _xcopy2(path.c_str(), to.c_str(), overwrite, callback, entry);
    } else {
      std::string file = to + "/" + BaseName(path);
      if (!overwrite && KvZRNFileOpUtil::isExist(file.c_str())) continue;
      result = KvZRNFileOpUtil::copy(path.c_str(), file.c_str(), overwrite, callback, entry);
    }
    if (result != 0 && result != -6) return result;
  }
  return 0;
}

int callback(KvZRNFileOpUtil::CallbackEntry* entry) {
  if (entry != nullptr && entry->done == 0 && entry->operation == KvZRNFileOpUtil::kCopyNew &&
      entry->userData != nullptr)
    ++*static_cast<int*>(entry->userData);
  return 0;
}

int KvPupdateLib::CleanKorviTempPattern(const char* folder, uint32_t version) {
  char keep[32];
  snprintf(keep, sizeof keep, "kv%06u.", version / 1000);
  KvZRNDirList listing((std::string(folder) + "/*").c_str());
  while (listing.hasNext()) {
    std::string path = listing.getNext();
    if (!KvZRNFileOpUtil::isDir(path.c_str()) && path.find(keep) == std::string::npos)
      KvZRNFileOpUtil::unlink(path.c_str());
  }
  return 0;
}

int KvPupdateLib::ComponentCleanUp(const char* folderName, int keep, const char* base) {
  if (base != nullptr) {
    KVLOG0("cleanup type %s   Keep=%d Path=%s ", folderName, keep, base);
  } else {
    KVLOG0("cleanup type %s   Keep=%d Path= EMPTY", folderName, keep);
  }
  std::string root = base != nullptr ? Canonical(base) : Canonical(KvInstallFolder());
  if (strcmp(folderName, "pattern/noksi") == 0) {
    char engine[1024] = {0};
    std::string install = Canonical(KvInstallFolder());
    if (GetLatestPathN(install.c_str(), "engine/noksi", engine, sizeof engine) != nullptr) {
      std::string library = std::string(engine) + "/libnoksi.so";
      if (NOKSI_dynamic_load(library.c_str()) == 0 && dynamic_NKDeleteUnusedPattern != nullptr) {
        std::string patterns = root + "/" + folderName;
        for (const char* prefix : {"kqz$vpn.", "xwaptn.", "kvblack.", "kvwhite."}) {
          char name[32] = {0};
          snprintf(name, sizeof name, "%s", prefix);
          dynamic_NKDeleteUnusedPattern(patterns.c_str(), name, keep);
        }
      }
      NOKSI_dynamic_unload();
    }
    return 0;
  }
  int surplus = GetPathCountN(root.c_str(), folderName) - keep;
  for (int i = 0; i < surplus; ++i) {
    char oldest[1024] = {0};
    if (GetOldestPathN(root.c_str(), folderName, oldest, sizeof oldest) == nullptr) break;
    KVLOG0("unlink dir %s !", oldest);
    if (KvZRNFileOpUtil::xunlink(oldest) != 0) return -1;
  }
  return 0;
}

// HotfixPackage.cpp - the package description and the checks before an
// update. Nothing on disk is changed here.
#include "HotfixPackage.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FixdeployLog.h"
#include "KvBoundedText.h"
#include "KvIniReader.h"
#include "KvPathUtil.h"
#include "KvZRNFileOpUtil.h"

// Turns zrnpatch.ini into a _PatchSetting and decides from it whether the package and an instance
// are fit for an update. ReadConfiguration comes first, because the later checks take the setting
// it fills; ReadFileList then publishes the names in szDlls, the table the copy and rename steps
// in HotfixUpdate.cpp walk. CheckPackageFiles opens what it checks and keeps the descriptors in
// PackageFiles, so the update reads the same files that passed. CheckInstanceBeforeUpdate weighs
// the package's build number against the newest program and hotfix folders and answers proceed,
// skip or fail.
std::array<std::string, 64> szDlls;
// Base names only: CheckNsfExistInDBList makes "<dataFolder>/zrn/zrconf.nsf" out of the first.
const char* const zrn55GmNtfList[7] = {"zrconf", "zrnapproved", "zrnzelk", "zrency", "zrquar", "zrtime", "zrvlog"};

namespace {

const size_t kValueBuffer = 4096;

// length goes in as the buffer's capacity and is then taken as the length of the value, so no
// terminator is relied on. On failure *value keeps its old text.
bool ConfigValue(const KvIniReader& reader, const char* key, std::string* value) {
  std::vector<char> buffer(kValueBuffer);
  int length = static_cast<int>(kValueBuffer);
  if (reader.getValue("Config", key, buffer.data(), length) != IDD_ERR_ZERO) return false;
  value->assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

// strtol stops at the first character that is no digit, so "2045/" gives 2045 and a text without a
// leading number gives 0.
int Number(const std::string& text) { return static_cast<int>(strtol(text.c_str(), nullptr, 10)); }

// The number after the last occurrence of mark in path, or -1 without one.
int NumberAfterLast(const std::string& path, char mark) {
  size_t at = path.rfind(mark);
  return at == std::string::npos ? -1 : Number(path.substr(at + 1));
}

// A relative path without a ".." step; "\\" counts as "/", as it does for
// the file operations.
bool IsRelativeInside(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  // The added slashes let one search find ".." at the start, middle or end: "a/.." becomes
  // "/a/../" and is refused, while "a..b" passes.
  return name[0] != '/' && ("/" + name + "/").find("/../") == std::string::npos;
}

}  // namespace

// Starts from a fresh _PatchSetting, so nothing of an earlier description survives. Files and
// BuildNumber are required; a failure on the second returns 1 with Files already filled.
int ReadConfiguration(const std::string& fileGroup, _PatchSetting& setting) {
  setting = _PatchSetting();
  std::string path = fileGroup + "/zrnpatch.ini";
  KvIniReader reader;
  if (reader.open(path.c_str()) != IDD_ERR_ZERO) {
    LogDebugMessage(1, "Cannot open the file. (%s)", path.c_str());
    return 1;
  }
  std::string value;
  if (!ConfigValue(reader, "Files", &value)) {
    LogDebugMessage(1, "Cannot get the value in configuration file. (Config:Files)");
    return 1;
  }
  ParseFileList(setting.Files, value.c_str());
  if (!ConfigValue(reader, "BuildNumber", &value)) {
    LogDebugMessage(1, "Cannot get the value in configuration file. (Config:BuildNumber)");
    return 1;
  }
  setting.BuildNumber = Number(value);
  if (ConfigValue(reader, "Databases", &value)) {
    ParseFileList(setting.Databases, value.c_str());
  } else {
    LogDebugMessage(1, "Cannot get the value in configuration file. (Config:Databases)");
  }
  // A missing key leaves the default: CreateNewFolder stays 1, and the others stay 0, which turns
  // off the check or step that depends on them.
  if (ConfigValue(reader, "CreateNewFolder", &value)) setting.CreateNewFolder = Number(value);
  if (ConfigValue(reader, "DepentBuild", &value)) setting.DepentBuild = Number(value);
  if (ConfigValue(reader, "ServicePack", &value)) setting.ServicePack = Number(value);
  if (ConfigValue(reader, "PreviousBuild", &value)) setting.PreviousBuild = Number(value);
  if (ConfigValue(reader, "UpdateLoader", &value)) setting.UpdateLoader = Number(value);
  if (ConfigValue(reader, "UpdateExt", &value)) {
    setting.UpdateExt = Number(value);
  } else {
    LogDebugMessage(1, "Needn't update extesion manager.");
  }
  return 0;
}

void ReadFileList(const _PatchSetting& setting) {
  // All 64 entries are written each time, so a shorter list leaves no names of a longer one
  // behind.
  for (size_t i = 0; i < szDlls.size(); ++i) szDlls[i] = i < setting.Files.size() ? setting.Files[i] : "";
}

// Compares the numbers and not the names, so B12 wins over B9. The buffer is written only when a
// better folder turns up; with a null result it is untouched.
char* GetLatestHFPathN(const char* base, const char* sub, char* buffer, size_t size) {
  if (base == nullptr || buffer == nullptr || size == 0) return nullptr;
  std::string pattern = base;
  if (pattern.empty() || (pattern.back() != '/' && pattern.back() != '\\')) pattern += "/";
  pattern += std::string(sub ? sub : "") + "/B*";
  int best = 0;
  bool found = false;
  KvZRNDirList listing(pattern.c_str());
  while (listing.hasNext()) {
    std::string entry = listing.getNext();
    if (!KvZRNFileOpUtil::isDir(entry.c_str())) continue;
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole entry is taken as the
    // name.
    std::string name = entry.substr(entry.rfind('/') + 1);
    int number = name.size() > 1 ? Number(name.substr(1)) : 0;
    // best starts at 0, so "B", "B0" or "Bold" is never chosen; of two equal numbers the first one
    // listed stays.
    if (number > best) {
      best = number;
      found = true;
      kv_snprintf(buffer, size, "%s", entry.c_str());
    }
  }
  return found ? buffer : nullptr;
}

bool CheckFileNames(const _PatchSetting& setting) {
  for (const std::string& name : setting.Files) {
    // This looks at the text of the names alone and touches no file. Empty names pass, as the file
    // steps skip them.
    if (name.empty() || IsRelativeInside(name)) continue;
    LogDebugMessage(1, "A file of the package is outside its folder. (%s)", name.c_str());
    return false;
  }
  return true;
}

// The descriptor still belongs to the PackageFiles: the caller must not close it or use it after
// the package is gone.
int PackageFiles::Find(const std::string& name) const {
  for (const auto& file : files) {
    if (file.first == name) return file.second.get();
  }
  return -1;
}

bool CheckPackageFiles(const std::string& fileGroup, const _PatchSetting& setting) {
  PackageFiles package;
  // "/pkg/FileGroup1" gives "/pkg"; a bare "FileGroup1" gives "", which the call below replaces
  // with ".".
  std::string folder = fileGroup.substr(0, fileGroup.find_last_of('/') == std::string::npos ? 0 : fileGroup.find_last_of('/'));
  return CheckPackageFiles(folder.empty() ? "." : folder, fileGroup, setting, &package);
}

bool CheckPackageFiles(const std::string& packageFolder, const std::string& fileGroup, const _PatchSetting& setting,
                       PackageFiles* package) {
  std::string why;
  package->folder.Reset(open(packageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!package->folder.valid()) {
    LogDebugMessage(1, "Cannot find the folder of the package. (%s)", packageFolder.c_str());
    return false;
  }
  // Only the last step of fileGroup is opened, below the folder already held, so fileGroup must
  // lie directly in packageFolder.
  std::string group = fileGroup.substr(fileGroup.find_last_of('/') + 1);
  if (fileGroup.find('/') == std::string::npos) group = fileGroup;
  if (!SafeFiles::OpenFolderAt(package->folder.get(), group, false, 0, &package->fileGroup, &why)) {
    LogDebugMessage(1, "Cannot find the folder of the package. (%s) %s", fileGroup.c_str(), why.c_str());
    return false;
  }
  package->files.clear();
  for (const std::string& name : setting.Files) {
    // A name listed twice is opened once; Find already knows it the second time.
    if (name.empty() || package->Find(name) >= 0) continue;
    if (!IsRelativeInside(name) || !SafeFiles::IsPlainRelativePath(name)) {
      LogDebugMessage(1, "A file of the package is outside its folder. (%s)", name.c_str());
      return false;
    }
    FileDescriptor file;
    if (!SafeFiles::OpenFileAt(package->fileGroup.get(), name, &file, &why)) {
      std::string path = fileGroup + "/" + name;
      // errno only picks the message here; either way the package is refused.
      if (errno == ENOENT) {
        LogDebugMessage(1, "A file of the package is missing. (%s)", path.c_str());
      } else {
        LogDebugMessage(1, "A file of the package is a link or no plain file. (%s) %s", path.c_str(), why.c_str());
      }
      return false;
    }
    package->files.emplace_back(name, std::move(file));
  }
  return true;
}

// Stops at the first missing database. An instance without partitions passes, since there is
// nothing to look for.
bool CheckNsfExistInDBList(const ZRKQInsInfo& instance) {
  for (const ZRKQParInfo& partition : instance.partitions) {
    for (const char* name : zrn55GmNtfList) {
      char path[256];
      kv_snprintf(path, sizeof path, "%s/zrn/%s.nsf", partition.dataFolder.c_str(), name);
      if (access(path, F_OK) != 0) {
        LogDebugMessage(1, "Database \"%s\" has not been generated before.", path);
        return false;
      }
      LogDebugMessage(1, "Database \"%s\" has been generated before.", path);
    }
  }
  return true;
}

// Changes nothing. The skip tests come before the requirement tests, so an instance that already
// has this build or a newer one is skipped even when a requirement would fail.
UpdateCheck CheckInstanceBeforeUpdate(const ZRKQInsInfo& instance, const _PatchSetting& setting) {
  const char* install = instance.productPath.c_str();
  LogDebugMessage(1, "=============================Start update (%s)=======================", install);
  // Starts out empty: if no version folder is written into it, the search for a dot below finds
  // none and the check fails.
  char latest[1024] = {0};
  GetLatestPathN(install, "program", latest, sizeof latest);
  char newFolder[1024];
  kv_snprintf(newFolder, sizeof newFolder, "%s/program/V5.6.1.%d/", install, setting.BuildNumber);
  std::string latestPath = latest;
  size_t dot = latestPath.rfind('.');
  if (dot == std::string::npos) {
    LogDebugMessage(1, "Cannot get the build number of current ZRKQ. (%s)", latest);
    return UpdateCheck::kFail;
  }
  LogDebugMessage(1, "The build number of current ZRKQ is (%s)", latestPath.substr(dot + 1).c_str());
  // "V5.6.1.2045" gives 2045, with or without a slash after it.
  int programBuild = Number(latestPath.substr(dot + 1));
  // Equal builds are skipped too, so running the same package twice does not install it twice.
  if (setting.BuildNumber <= programBuild) {
    LogDebugMessage(1, "The current program version is newer than that in this package. So quit. (Old,%s:New,%s)",
                    latest, newFolder);
    return UpdateCheck::kSkip;
  }
  char hotfix[1024] = {0};
  // Stays 0 without a hotfix folder, which lets a positive PreviousBuild pass below.
  int hotfixBuild = 0;
  if (GetLatestHFPathN(install, "hotfix", hotfix, sizeof hotfix) != nullptr) {
    std::string hotfixPath = hotfix;
    LogDebugMessage(1, "The build number of current hotfix is (%s)", hotfixPath.substr(hotfixPath.rfind('B') + 1).c_str());
    hotfixBuild = NumberAfterLast(hotfixPath, 'B');
    if (setting.BuildNumber <= hotfixBuild) {
      LogDebugMessage(1, "The current hotfix version is newer than that in this package. So quit. (Old,%s:New,%s)",
                      hotfix, newFolder);
      return UpdateCheck::kSkip;
    }
  }
  // An exact match: with DepentBuild 2045, a program build of 2050 fails as well as 2040.
  if (setting.DepentBuild != 0 && setting.DepentBuild != programBuild) {
    LogDebugMessage(1, "The depent build isn't installed in the current server. (Current Build,%d:Depent Build,%d)",
                    programBuild, setting.DepentBuild);
    return UpdateCheck::kFail;
  }
  // A lower bound: ServicePack 2000 accepts program build 2045 and refuses 1990.
  if (setting.ServicePack != 0 && setting.ServicePack > programBuild) {
    LogDebugMessage(1, "The service pack isn't installed in the current server. (Current Build,%d:Service pack,%d)",
                    programBuild, setting.ServicePack);
    return UpdateCheck::kFail;
  }
  // An upper bound on the installed hotfix: PreviousBuild 30 refuses hotfix 40 but accepts 30, 20
  // or none.
  if (setting.PreviousBuild != 0 && setting.PreviousBuild < hotfixBuild) {
    LogDebugMessage(1,
                    "The current build version does not match the required build. (Current Hotfix Build,%d:Previous "
                    "Hotfix Build,%d)",
                    hotfixBuild, setting.PreviousBuild);
    return UpdateCheck::kFail;
  }
  // The loaders and the extension manager are written as root into each
  // partition's program folder, a value of the account's notes.ini: only a
  // folder root alone may change is written to.
  if (setting.UpdateLoader || setting.UpdateExt) {
    // Every partition is looked at before the first write, so one bad folder stops the instance
    // while it is still unchanged. OpenPartitionProgramFolder tests again at the time of writing.
    for (const ZRKQParInfo& partition : instance.partitions) {
      std::string resolved, why;
      if (!SafeFiles::IsRootsAlone(partition.programFolder, &resolved, &why)) {
        LogDebugMessage(1, "Error: The program folder (%s) of (%s) may be changed by others; nothing is written there. %s",
                        partition.programFolder.c_str(), partition.notesIni.c_str(), why.c_str());
        return UpdateCheck::kFail;
      }
    }
  }
  if (!CheckNsfExistInDBList(instance)) {
    LogDebugMessage(1, "Some database has not been generated by ntf.");
    return UpdateCheck::kFail;
  }
  return UpdateCheck::kProceed;
}

// HotfixUpdate.cpp - the update and rollback steps of one instance.
#include "HotfixUpdate.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "FixdeployLog.h"
#include "KvPathUtil.h"
#include "KvZRNFileOpUtil.h"
#include "ServerControl.h"
#include "WorkingFolderGuard.h"

namespace {

const char kProductGroup[] = "zrngroup";
// The name of a hotfix program folder while a rollback deletes it.
const char kTemporaryProgramFolder[] = "/program/V5.6.1.0000";

// The product group's id, looked up once per run; -1 without the group,
// which is logged once.
gid_t ProductGroupId(bool* found) {
  static bool looked = false;
  static bool exists = false;
  static gid_t id = 0;
  if (!looked) {
    looked = true;
    struct group* entry = getgrnam(kProductGroup);
    exists = entry != nullptr;
    if (exists) {
      id = entry->gr_gid;
    } else {
      LogDebugMessage(1, "Error: There is no group %s; the installed files keep their owner's group.", kProductGroup);
    }
  }
  *found = exists;
  return id;
}

// Mode 0775 and the product group for one file or folder; a symbolic link
// gets the group only (its target is left alone).
void GiveToProductGroup(const char* path, bool isLink) {
  bool found = false;
  gid_t group = ProductGroupId(&found);
  if (found && lchown(path, static_cast<uid_t>(-1), group) != 0)
    LogDebugMessage(1, "Error: Cannot give (%s) to group %s. errno %d", path, kProductGroup, errno);
  if (!isLink && chmod(path, 0775) != 0) LogDebugMessage(1, "Error: Cannot set the mode of (%s). errno %d", path, errno);
}

int ChangeOwnerOfEntry(const char* path, const struct stat*, int type, struct FTW*) {
  GiveToProductGroup(path, type == FTW_SL || type == FTW_SLN);
  return 0;
}

// Makes folder the working folder of the steps that follow; logged when it
// cannot be.
bool EnterFolder(const std::string& folder) {
  if (chdir(folder.c_str()) == 0) return true;
  LogDebugMessage(1, "Error: Cannot change to folder (%s).", folder.c_str());
  return false;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::string LatestProgramFolder(const std::string& install) {
  char latest[1024] = {0};
  GetLatestPathN(install.c_str(), "program", latest, sizeof latest);
  return latest;
}

std::string TextAfterLast(const std::string& text, char mark) {
  size_t at = text.rfind(mark);
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

void Walk(PartitionCallback callback, void* argument = nullptr) { ParseZRNInsINI(callback, argument); }

std::string NewProgramFolder(const std::string& install, int build) {
  char folder[1024];
  snprintf(folder, sizeof folder, "%s/program/V5.6.1.%d/", install.c_str(), build);
  return folder;
}

std::string BackupFolder(const std::string& install, int build) {
  return install + "/hotfix/B" + std::to_string(build) + "/FileGroup1";
}

void CommonEndOfUpdate(const std::string& install, const std::string& packageFolder, int build) {
  CopyKVPatch(packageFolder + "/", install + "/hotfix/");
  CopyHotFixFiles(packageFolder + "/", install + "/hotfix/B" + std::to_string(build) + "/");
  LogDebugMessage(1, "=============================Update (%s) successfully=======================", install.c_str());
}

// One file the installer leaves for a later rollback: <from><name> onto
// <to><name>; false, logged with label, when the copy fails.
bool CopyForLater(const std::string& from, const std::string& to, const std::string& name, const char* label,
                  std::string* target) {
  LogDebugMessage(1, "Info: Copy the file from (%s) to (%s)", from.c_str(), to.c_str());
  std::string source = from + name;
  *target = to + name;
  int result = KvZRNFileOpUtil::copy(source.c_str(), target->c_str(), true);
  if (result == 0) return true;
  LogDebugMessage(1, "Error: Cannot copy the file(%s). Error code is %d.", label, result);
  return false;
}

InstanceOutcome UpdateIntoNewFolder(const std::string& install, const _PatchSetting& setting,
                                    const std::string& packageFolder) {
  std::string latest = LatestProgramFolder(install);
  std::string folder = NewProgramFolder(install, setting.BuildNumber);
  std::string fileGroup = packageFolder + "/FileGroup1";
  CopyAllDlls(latest, BackupFolder(install, setting.BuildNumber));
  std::string pattern = latest + "/*";
  int result = KvZRNFileOpUtil::xcopy(pattern.c_str(), folder.c_str(), true);
  LogDebugMessage(1, "Copy folder %s to %s, errno: %d", pattern.c_str(), folder.c_str(), result);
  InstallHotfixFiles(fileGroup, folder, setting.Files);
  _ChangeOwner(folder);
  CreateLink(install, folder);
  CopyReadMe(fileGroup, install);
  if (setting.UpdateExt) Walk(updateZRNExt);
  if (setting.UpdateLoader) Walk(UpdateLoader);
  Walk(RestartAllZRN);
  CommonEndOfUpdate(install, packageFolder, setting.BuildNumber);
  return InstanceOutcome::kSuccess;
}

InstanceOutcome UpdateInPlace(const std::string& install, const _PatchSetting& setting,
                              const std::string& packageFolder) {
  std::string latest = LatestProgramFolder(install);
  std::string backup = BackupFolder(install, setting.BuildNumber);
  LogDebugMessage(1, "Copy replace the file in ZRN program with the new one.");
  LogDebugMessage(1, "Back up the dlls from (%s) to (%s)", latest.c_str(), backup.c_str());
  CopyAllDlls(latest, backup);
  RenameAllDlls(latest);
  CopyAllDlls(packageFolder + "/FileGroup1", latest);
  if (setting.UpdateExt) {
    LogDebugMessage(1, "needUpdateExt");
    Walk(updateZRNExt);
  }
  if (setting.UpdateLoader) {
    LogDebugMessage(1, "needUpdate loader");
    Walk(UpdateLoader);
  }
  LogDebugMessage(1, "after needupdate ext and updateloader");
  LogDebugMessage(1, "Before Sleep");
  Walk(RestartAllZRN);
  KvZRNSleep(5);
  LogDebugMessage(1, "Sleep over");
  RemoveAllRenamedDlls(latest);
  LogDebugMessage(1, "RemoveAllRenamedDlls over");
  CommonEndOfUpdate(install, packageFolder, setting.BuildNumber);
  return InstanceOutcome::kSuccess;
}

// Stops the tasks of every partition until no scan task runs: false after
// 10 counts that still found one (the tasks are then loaded again).
bool StopAllTasks() {
  Walk(StopAllZRN);
  for (int round = 0; round < 10; ++round) {
    int running = 0;
    Walk(GetRunningZRNNum, &running);
    if (running == 0) {
      LogDebugMessage(1, "All ZRN quit.");
      return true;
    }
    LogDebugMessage(1, "Waiting for terminating all ZRN. %d ZRN is running", running);
    KvZRNSleep(10);
    Walk(StopAllZRN);
  }
  LogDebugMessage(1, "Has try 10 times to stop ZRN, but still failed, so give up.");
  Walk(LoadAllZRN);
  return false;
}

// The hotfix's own program folder moved aside and deleted, the newest
// remaining one linked and the tasks loaded.
InstanceOutcome RemoveHotfixProgramFolder(const std::string& install, const std::string& latest,
                                          const _PatchSetting& setting) {
  std::string folder = NewProgramFolder(install, setting.BuildNumber);
  if (!KvZRNFileOpUtil::isDir(folder.c_str())) {
    LogDebugMessage(1, "The hotfix isn't installed, the folder isn't a folder or doesn't exist. (%s)", folder.c_str());
    return InstanceOutcome::kFail;
  }
  if (latest.find('.') == std::string::npos) {
    LogDebugMessage(1, "Cannot get the build number of current ZRKQ. (%s)", latest.c_str());
    return InstanceOutcome::kFail;
  }
  std::string programBuild = TextAfterLast(latest, '.');
  LogDebugMessage(1, "The build number of current ZRKQ is (%s)", programBuild.c_str());
  if (setting.BuildNumber < atoi(programBuild.c_str())) {
    LogDebugMessage(1, "There is newer HF applied, so return, the build number of current ZRKQ is (%s)",
                    programBuild.c_str());
    return InstanceOutcome::kFail;
  }
  std::string programs = install + "/program/";
  int versions = 0;
  KvZRNDirList listing(programs.c_str());
  while (listing.hasNext()) {
    std::string entry = listing.getNext();
    if (KvZRNFileOpUtil::isDir(entry.c_str()) && entry.rfind('.') != std::string::npos &&
        atoi(TextAfterLast(entry, '.').c_str()) > 0)
      ++versions;
  }
  if (versions <= 1) {
    LogDebugMessage(1, "There is only one folder matching the pattern, so return. (%s)", programs.c_str());
    return InstanceOutcome::kFail;
  }
  LogDebugMessage(1, "There %d hotfixes installed.", versions);
  ChangeZRNGroup();
  if (!StopAllTasks()) return InstanceOutcome::kFail;
  std::string temporary = install + kTemporaryProgramFolder;
  if (Exists(temporary)) KvZRNFileOpUtil::xunlink(temporary.c_str());
  std::string from = folder.substr(0, folder.size() - 1);
  bool moved = false;
  for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
    moved = KvZRNFileOpUtil::rename(from.c_str(), temporary.c_str());
    if (moved) {
      LogDebugMessage(1, "Have delete all files in (%s), including itself..", temporary.c_str());
    } else {
      Walk(StopAllZRN);
      LogDebugMessage(1, "Cannot rename the file (%s), Sleep 10 second.", temporary.c_str());
      KvZRNSleep(10);
    }
  }
  if (!moved) {
    LogDebugMessage(1, "Has try 10 times to delete the hot file, but still failed, so give up.");
    Walk(LoadAllZRN);
    return InstanceOutcome::kFail;
  }
  KvZRNFileOpUtil::xunlink(temporary.c_str());
  std::string newest = LatestProgramFolder(install);
  CreateLink(install, newest);
  if (newest.find('.') != std::string::npos) {
    LogDebugMessage(1, "The build number of new ZRKQ is (%s)", TextAfterLast(newest, '.').c_str());
  } else {
    LogDebugMessage(1, "Cannot get the build number of new ZRKQ. (%s)", newest.c_str());
  }
  Walk(LoadAllZRN);
  return InstanceOutcome::kSuccess;
}

}  // namespace

int InstallHotfixFiles(const std::string& fileGroup, const std::string& folder,
                       const std::vector<std::string>& files) {
  int copied = 0;
  for (const std::string& name : files) {
    if (name.empty()) continue;
    std::string from = fileGroup + "/" + name;
    std::string to = folder + name;
    int result = KvZRNFileOpUtil::copy(from.c_str(), to.c_str(), true);
    LogDebugMessage(1, "Copy file %s to %s, errno: %d", from.c_str(), to.c_str(), result);
    if (result == 0) ++copied;
  }
  return copied;
}

int CopyAllDlls(const std::string& from, const std::string& to) {
  LogDebugMessage(1, "Info: Copy the file from (%s) to (%s)", from.c_str(), to.c_str());
  int copied = 0;
  for (const std::string& name : szDlls) {
    if (name.empty()) continue;
    std::string source = from + "/" + name;
    std::string target = to + "/" + name;
    int result = KvZRNFileOpUtil::copy(source.c_str(), target.c_str(), true);
    if (result != 0) {
      LogDebugMessage(1, "Error: Cannot copy the file(%s). Error code is %d.", name.c_str(), result);
      continue;
    }
    GiveToProductGroup(target.c_str(), false);
    ++copied;
  }
  LogDebugMessage(1, "Info: CopyAllDlls END");
  return copied;
}

void RenameAllDlls(const std::string& folder) {
  LogDebugMessage(1, "Info: Rename the DLLs in (%s)", folder.c_str());
  WorkingFolderGuard back;
  if (!EnterFolder(folder)) return;
  for (const std::string& name : szDlls) {
    if (name.empty()) continue;
    std::string renamed = name + "_1";
    if (Exists(renamed)) unlink(renamed.c_str());
    if (rename(name.c_str(), renamed.c_str()) != 0)
      LogDebugMessage(1, "Error: Cannot change name from (%s) to (%s).", name.c_str(), renamed.c_str());
  }
}

void RemoveAllRenamedDlls(const std::string& folder) {
  LogDebugMessage(1, "Info: Remove the DLLs in (%s)", folder.c_str());
  WorkingFolderGuard back;
  if (!EnterFolder(folder)) return;
  for (const std::string& name : szDlls) {
    if (!name.empty()) unlink((name + "_1").c_str());
  }
}

void CreateLink(const std::string& install, const std::string& target) {
  std::string link = install + "/program/latest";
  if (unlink(link.c_str()) != 0 && errno != ENOENT)
    LogDebugMessage(1, "Error: Cannot remove the link (%s). errno %d", link.c_str(), errno);
  if (symlink(target.c_str(), link.c_str()) != 0)
    LogDebugMessage(1, "Error: Cannot link (%s) to (%s). errno %d", link.c_str(), target.c_str(), errno);
}

void _ChangeOwner(const std::string& path) {
  if (nftw(path.c_str(), ChangeOwnerOfEntry, 16, FTW_PHYS) != 0)
    LogDebugMessage(1, "Error: Cannot walk the folder (%s). errno %d", path.c_str(), errno);
}

void CopyReadMe(const std::string& fileGroup, const std::string& install) {
  std::string from = fileGroup + "/readme_zrkq5_linux.txt";
  std::string to = install + "/program/readme_zrkq5_linux.txt";
  KvZRNFileOpUtil::copy(from.c_str(), to.c_str(), true);
  LogDebugMessage(1, "Copy file from (%s) to (%s)", from.c_str(), to.c_str());
}

void CopyKVPatch(const std::string& from, const std::string& to) {
  std::string target;
  if (!CopyForLater(from, to, "FixDeploy", "FixDeploy", &target)) return;
  // The administrator runs this copy as root later: only root may change it
  // or, through its folder, put another file in its place.
  for (const std::string& path : {target, to}) {
    if (chown(path.c_str(), 0, 0) != 0 || chmod(path.c_str(), 0755) != 0)
      LogDebugMessage(1, "Error: Cannot make (%s) root's with mode 0755. errno %d", path.c_str(), errno);
  }
}

void CopyHotFixFiles(const std::string& from, const std::string& to) {
  std::string target;
  if (CopyForLater(from, to, "FileGroup1/zrnpatch.ini", "ZrnPatchIni", &target)) GiveToProductGroup(target.c_str(), false);
}

void ChangeZRNGroup() {
  struct group* entry = getgrnam(kProductGroup);
  if (entry == nullptr) {
    LogDebugMessage(1, "Cannot get the gid for zrngroup");
    return;
  }
  if (setgid(entry->gr_gid) != 0) LogDebugMessage(1, "Cannot set the gid to %d", static_cast<int>(entry->gr_gid));
}

int updateZRNExt(const ZRKQParInfo& partition, void*) {
  LogDebugMessage(1, "Info: Begin updating extension manager.");
  char latest[256] = {0};
  GetLatestPathN(g_szZRNPatch, "program", latest, sizeof latest);
  std::string library = std::string(latest) + "/libzrnext.so";
  if (!KvZRNFileOpUtil::isExist(library.c_str())) {
    LogDebugMessage(1, "Error: The extension mananger doesn't exist. (%s)", library.c_str());
    return 1;
  }
  WorkingFolderGuard back;
  if (!EnterFolder(partition.programFolder)) return 1;
  static bool seeded = false;
  if (!seeded) {
    srand(static_cast<unsigned>(time(nullptr)));
    seeded = true;
  }
  std::string old = "libzrnext.so_" + std::to_string(rand());
  if (Exists(old) && unlink(old.c_str()) != 0) {
    LogDebugMessage(1, "Error: Cannot unlink the file %s", old.c_str());
    return 1;
  }
  rename("libzrnext.so", old.c_str());
  // Named in full: the file utility cannot make the folder of a "./" name.
  std::string target = partition.programFolder + "/libzrnext.so";
  if (KvZRNFileOpUtil::copy(library.c_str(), target.c_str(), true) != 0) {
    LogDebugMessage(1, "Error: Fail to copy the file (%s) to (./libzrnext.so). error %d", library.c_str(), errno);
  } else {
    LogDebugMessage(1, "Info: Have updated extension manager.");
  }
  GiveToProductGroup(target.c_str(), false);
  return 1;
}

int UpdateLoader(const ZRKQParInfo& partition, void*) {
  static const char* const szaLoader[] = {"zrnreal", "zrnemf", "zrnmon", "zrnsch", "zrnhg",
                                          "zrnupd",  "zrnsupp", "zrndbs", "zrnzelk"};
  std::string latest = LatestProgramFolder(g_szZRNPatch);
  LogDebugMessage(1, "Info: Update loader from (%s) to (%s).", latest.c_str(), partition.programFolder.c_str());
  std::string loader = latest + "/loader";
  for (const char* name : szaLoader) {
    std::string target = partition.programFolder + "/" + name;
    std::string renamed = target + "_1";
    if (Exists(renamed)) unlink(renamed.c_str());
    if (rename(target.c_str(), renamed.c_str()) != 0)
      LogDebugMessage(1, "rename from (%s) to (%s), error code is %d.", target.c_str(), renamed.c_str(), errno);
    int result = KvZRNFileOpUtil::copy(loader.c_str(), target.c_str(), true);
    LogDebugMessage(1, "Info: copy the file(%s) to (%s). Error code is %d.", loader.c_str(), target.c_str(), result);
    GiveToProductGroup(target.c_str(), false);
  }
  return 1;
}

InstanceOutcome UpdateInstance(const ZRKQInsInfo& instance, const _PatchSetting& setting,
                               const std::string& packageFolder) {
  return setting.CreateNewFolder != 0 ? UpdateIntoNewFolder(instance.productPath, setting, packageFolder)
                                      : UpdateInPlace(instance.productPath, setting, packageFolder);
}

InstanceOutcome RollbackInstance(const ZRKQInsInfo& instance, const _PatchSetting& setting) {
  const std::string& install = instance.productPath;
  LogDebugMessage(1, "=============================Start rollback (%s)=======================", install.c_str());
  char found[1024] = {0};
  if (GetLatestHFPathN(install.c_str(), "hotfix", found, sizeof found) == nullptr) {
    LogDebugMessage(1, "There is no HF, so return");
    return InstanceOutcome::kFail;
  }
  std::string hotfix = found;
  std::string hotfixBuild = TextAfterLast(hotfix, 'B');
  if (setting.BuildNumber < atoi(hotfixBuild.c_str())) {
    LogDebugMessage(1, "There is newer HF applied, so return, the build number of current hotfix is (%s)",
                    hotfixBuild.c_str());
    return InstanceOutcome::kFail;
  }
  if (setting.BuildNumber > atoi(hotfixBuild.c_str())) {
    LogDebugMessage(1, "There is no current HF, so return, the build number of current hotfix is (%s)",
                    hotfixBuild.c_str());
    return InstanceOutcome::kFail;
  }
  std::string latest = LatestProgramFolder(install);
  if (setting.CreateNewFolder == 0) {
    LogDebugMessage(1, "Copy replace the file in ZRN program with the new one.");
    RenameAllDlls(latest);
    CopyAllDlls(hotfix + "/FileGroup1", latest);
    Walk(RestartAllZRN);
    KvZRNSleep(5);
    RemoveAllRenamedDlls(latest);
  } else {
    InstanceOutcome outcome = RemoveHotfixProgramFolder(install, latest, setting);
    if (outcome != InstanceOutcome::kSuccess) return outcome;
  }
  int result = KvZRNFileOpUtil::xunlink(hotfix.c_str());
  LogDebugMessage(1, "Remove the old back up folder! (%s), error code [%d]", hotfix.c_str(), result);
  LogDebugMessage(1, "=============================Rollback (%s) successfully=======================", install.c_str());
  return InstanceOutcome::kSuccess;
}

// HotfixUpdate.cpp - the update and rollback steps of one instance. Every
// file step goes through SafeFiles: the product tree is group-writable and
// a partition's program folder comes from a file the server account owns.
#include "HotfixUpdate.h"

#include <errno.h>
#include <fcntl.h>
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
#include "SafeFiles.h"
#include "ServerControl.h"

namespace {

// Carries out the update or rollback of one instance. UpdateInstance either builds a new version
// folder from a copy of the newest one or replaces the listed files in place; both ways first save
// the old files under hotfix/B<build>/FileGroup1 and finish by storing FixDeploy and the package
// description. RollbackInstance undoes the newest hotfix, by copying the saved files back or by
// deleting its version folder, and then removes the saved files. The steps read their names from
// szDlls, which must be filled beforehand, and the partition callbacks find the instance through
// g_szZRNPatch. A failed step is logged where it happens and handed up as false or through a flag.
const char kProductGroup[] = "zrngroup";
// The name of a hotfix program folder while a rollback deletes it.
const char kTemporaryProgramName[] = "V5.6.1.0000";
// Used for installed files and folders alike, except where a step passes its own mode: 0700 for a
// folder still being built, 0755 for the hotfix folder and FixDeploy, 0664 for the read-me.
const mode_t kInstalledMode = 0775;

// The product group's id, looked up once per run; -1 without the group,
// which is logged once.
gid_t ProductGroup() {
  static bool looked = false;
  static gid_t id = SafeFiles::kKeepGroup;
  if (!looked) {
    // Set before the lookup, so a missing group is neither looked up nor logged a second time.
    looked = true;
    struct group* entry = getgrnam(kProductGroup);
    if (entry != nullptr) {
      id = entry->gr_gid;
    } else {
      LogDebugMessage(1, "Error: There is no group %s; the installed files keep their owner's group.", kProductGroup);
    }
  }
  return id;
}

// Logs a failed step and why; false.
bool StepFailed(const char* step, const std::string& why) {
  // Returning false lets a caller write "step || StepFailed(...)" and log the failure within the
  // condition.
  LogDebugMessage(1, "Error: The step (%s) failed: %s", step, why.c_str());
  return false;
}

// The flag is only ever set, never cleared, so a later partition that succeeds cannot hide an
// earlier failure. It is null when the walk was given no argument.
void MarkFailed(void* flag) {
  if (flag != nullptr) *static_cast<bool*>(flag) = true;
}

// "V5.6.1.2045" with '.' gives "2045"; without the mark the result is empty, not the whole text.
std::string TextAfterLast(const std::string& text, char mark) {
  size_t at = text.rfind(mark);
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

// The name of the newest version folder in <install>/program, or "".
std::string LatestProgramName(const std::string& install) {
  char latest[1024] = {0};
  if (GetLatestPathN(install.c_str(), "program", latest, sizeof latest) == nullptr) return "";
  std::string path = latest;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The slash put in front makes a path without any slash yield its own name instead of "".
  return TextAfterLast("/" + path, '/');
}

// The path form of the newest folder, for messages and for the link target; it is empty when none
// was written. The file steps use LatestProgramName with descriptors instead.
std::string LatestProgramFolder(const std::string& install) {
  char latest[1024] = {0};
  GetLatestPathN(install.c_str(), "program", latest, sizeof latest);
  return latest;
}

// Runs the callback over the partitions; argument is the callback's way to report back, such as a
// failure flag or a counter.
void Walk(PartitionCallback callback, void* argument = nullptr) { ParseZRNInsINI(callback, argument); }

std::string NewProgramName(int build) { return "V5.6.1." + std::to_string(build); }

// Build 2045 gives "<install>/program/V5.6.1.2045/". This absolute path, slash included, also
// becomes the target of the "latest" link.
std::string NewProgramFolder(const std::string& install, int build) {
  char folder[1024];
  snprintf(folder, sizeof folder, "%s/program/%s/", install.c_str(), NewProgramName(build).c_str());
  return folder;
}

// Relative to the installation folder, as in "hotfix/B2045/FileGroup1". It has the layout
// ReadConfiguration expects, with zrnpatch.ini directly inside FileGroup1.
std::string BackupRelative(int build) { return "hotfix/B" + std::to_string(build) + "/FileGroup1"; }

// The folders of one instance every update opens first: the installation
// folder (from the root-owned instance list), program, and the newest
// version folder, each without following a link.
struct InstanceFolders {
  // Held open for the whole run, so a folder renamed meanwhile is still the one worked on. latest
  // and latestName keep the state at the time of Open: after an update has made a new version
  // folder they still mean the previous one.
  FileDescriptor tree, programs, latest;
  std::string latestName;

  bool Open(const std::string& install) {
    std::string why, resolved;
    // Goes from the outside in, each folder opened below the descriptor before it; only the
    // installation folder is reached by its full path.
    if (!SafeFiles::OpenTrustedFolder(install, &tree, &resolved, &why))
      return StepFailed("open the installation folder", why);
    if (!SafeFiles::OpenFolderAt(tree.get(), "program", false, 0, &programs, &why))
      return StepFailed("open the program folder", why);
    latestName = LatestProgramName(install);
    if (latestName.empty()) return StepFailed("find the newest program folder", install);
    if (!SafeFiles::OpenFolderAt(programs.get(), latestName, false, 0, &latest, &why))
      return StepFailed("open the newest program folder", why);
    return true;
  }
};

InstanceOutcome Failed(const std::string& install, const char* verb) {
  LogDebugMessage(1, "=============================%s (%s) failed=======================", verb, install.c_str());
  return InstanceOutcome::kFail;
}

bool CommonEndOfUpdate(const std::string& install, const PackageFiles& package, int tree, int backup) {
  // Runs last, after the program files are in place and the tasks were restarted. The success line
  // is logged only when both copies worked.
  if (!CopyKVPatch(package, tree) || !CopyHotFixFiles(package, backup)) return false;
  LogDebugMessage(1, "=============================Update (%s) successfully=======================", install.c_str());
  return true;
}

// The program files of the package (the first 64 names) onto the folder.
bool CopyPackageDlls(const PackageFiles& package, int to) {
  for (const std::string& name : szDlls) {
    if (name.empty()) continue;
    int source = package.Find(name);
    // The text for a name Find does not know; a failing CopyInto is handed the same string for its
    // own reason.
    std::string why = "the file was not checked";
    if (source < 0 || !SafeFiles::CopyInto(source, to, name, kInstalledMode, ProductGroup(), &why))
      return StepFailed("copy a package file", name + ": " + why);
  }
  return true;
}

// The callbacks log their own reasons, which is what "see above" points to; failure comes back
// through the flag, as Walk returns nothing.
bool RunPartitionStep(PartitionCallback callback, const char* step) {
  bool failed = false;
  Walk(callback, &failed);
  return failed ? StepFailed(step, "see above") : true;
}

// The previous version folder is only read here. Everything up to CreateLink can be dropped by
// deleting the new folder; after that the new version is the linked one, and a failing step is
// reported without taking it back.
InstanceOutcome UpdateIntoNewFolder(const std::string& install, const _PatchSetting& setting,
                                    const PackageFiles& package) {
  InstanceFolders folders;
  std::string why;
  FileDescriptor backup, fresh;
  if (!folders.Open(install)) return Failed(install, "Update");
  if (!SafeFiles::OpenFolderAt(folders.tree.get(), BackupRelative(setting.BuildNumber), true, kInstalledMode, &backup,
                               &why)) {
    StepFailed("make the backup folder", why);
    return Failed(install, "Update");
  }
  // Saves the listed files as they are before the update; names the instance does not have are
  // passed over.
  if (!CopyAllDlls(folders.latest.get(), backup.get())) return Failed(install, "Update");
  std::string name = NewProgramName(setting.BuildNumber);
  // Must be asked before the folder is made: the cleanup below may delete only a folder this run
  // created, not one that was there before.
  bool existed = SafeFiles::ExistsAt(folders.programs.get(), name);
  // The new folder stays 0700 until it is complete.
  bool built = SafeFiles::OpenFolderAt(folders.programs.get(), name, true, 0700, &fresh, &why) ||
               StepFailed("make the new program folder", why);
  // Each step runs only if built is still true, so the first failure passes over the rest and
  // falls through to the cleanup.
  built = built && (SafeFiles::CopyTree(folders.latest.get(), fresh.get(), kInstalledMode, ProductGroup(), &why) ||
                    StepFailed("copy the program folder", why));
  LogDebugMessage(1, "Copy folder %s/program/%s to %s, %s", install.c_str(), folders.latestName.c_str(),
                  NewProgramFolder(install, setting.BuildNumber).c_str(), built ? "done" : "failed");
  // Comes after the tree copy so that the package's files replace the old ones. It takes the full
  // Files list, not the 64 names of szDlls.
  built = built && InstallHotfixFiles(package, fresh.get(), setting.Files);
  // Opens the finished folder to the product group; done earlier, group members could change it
  // while it is being filled.
  built = built && (SafeFiles::GiveTree(fresh.get(), kInstalledMode, ProductGroup(), &why) ||
                    StepFailed("give the new program folder to the product group", why));
  // The link moves last, so "latest" leads to the previous version until the new one is complete.
  built = built && CreateLink(folders.programs.get(), NewProgramFolder(install, setting.BuildNumber));
  if (!built) {
    // The previous folder is still the newest: the half-made one goes.
    if (!existed && !SafeFiles::RemoveTree(folders.programs.get(), name, &why)) StepFailed("remove the new folder", why);
    return Failed(install, "Update");
  }
  bool ok = CopyReadMe(package, folders.programs.get());
  // The partition steps look up the newest folder afresh, so they take the library and the loader
  // from the folder just built.
  if (ok && setting.UpdateExt) ok = RunPartitionStep(updateZRNExt, "update the extension manager");
  if (ok && setting.UpdateLoader) ok = RunPartitionStep(UpdateLoader, "update the task loaders");
  // Runs even when a step above failed.
  Walk(RestartAllZRN);
  if (!ok || !CommonEndOfUpdate(install, package, folders.tree.get(), backup.get())) return Failed(install, "Update");
  return InstanceOutcome::kSuccess;
}

// The order matters: save the old files, rename them to "_1", copy the new ones under the free
// names, restart the tasks, and only then delete the "_1" files.
InstanceOutcome UpdateInPlace(const std::string& install, const _PatchSetting& setting, const PackageFiles& package) {
  InstanceFolders folders;
  std::string why;
  FileDescriptor backup;
  if (!folders.Open(install)) return Failed(install, "Update");
  std::string latest = LatestProgramFolder(install);
  std::string backupPath = install + "/" + BackupRelative(setting.BuildNumber);
  LogDebugMessage(1, "Copy replace the file in ZRN program with the new one.");
  LogDebugMessage(1, "Back up the dlls from (%s) to (%s)", latest.c_str(), backupPath.c_str());
  if (!SafeFiles::OpenFolderAt(folders.tree.get(), BackupRelative(setting.BuildNumber), true, kInstalledMode, &backup,
                               &why)) {
    StepFailed("make the backup folder", why);
    return Failed(install, "Update");
  }
  // A running task that has an old file open or mapped keeps it under its "_1" name, while the new
  // file gets the original name. The || chain stops at the first failure, so nothing is renamed
  // without a finished backup.
  if (!CopyAllDlls(folders.latest.get(), backup.get()) || !RenameAllDlls(folders.latest.get()) ||
      !CopyPackageDlls(package, folders.latest.get()))
    return Failed(install, "Update");
  bool ok = true;
  if (setting.UpdateExt) {
    LogDebugMessage(1, "needUpdateExt");
    ok = RunPartitionStep(updateZRNExt, "update the extension manager");
  }
  if (ok && setting.UpdateLoader) {
    LogDebugMessage(1, "needUpdate loader");
    ok = RunPartitionStep(UpdateLoader, "update the task loaders");
  }
  LogDebugMessage(1, "after needupdate ext and updateloader");
  LogDebugMessage(1, "Before Sleep");
  Walk(RestartAllZRN);
  // Gives the restarted tasks a moment before the renamed files are deleted.
  KvZRNSleep(5);
  LogDebugMessage(1, "Sleep over");
  // The call stands left of && so that the renamed files go even when ok is already false; the
  // other way round it would be skipped.
  ok = RemoveAllRenamedDlls(folders.latest.get()) && ok;
  LogDebugMessage(1, "RemoveAllRenamedDlls over");
  if (!ok || !CommonEndOfUpdate(install, package, folders.tree.get(), backup.get())) return Failed(install, "Update");
  return InstanceOutcome::kSuccess;
}

// Stops the tasks of every partition until no scan task runs: false after
// 10 counts that still found one (the tasks are then loaded again).
bool StopAllTasks() {
  Walk(StopAllZRN);
  // Each round counts, waits and asks for the stop again, so giving up takes at least 10 waits of
  // 10 seconds.
  for (int round = 0; round < 10; ++round) {
    // Reset for each round, so an earlier count does not carry over.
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
  // The rollback ends here, so the tasks already stopped are loaded again.
  Walk(LoadAllZRN);
  return false;
}

// The hotfix's own program folder moved aside and deleted, the newest
// remaining one linked and the tasks loaded.
InstanceOutcome RemoveHotfixProgramFolder(const std::string& install, const InstanceFolders& folders,
                                          const _PatchSetting& setting) {
  std::string folder = NewProgramFolder(install, setting.BuildNumber);
  std::string name = NewProgramName(setting.BuildNumber);
  struct stat info;
  // Looks at the entry itself: a link by that name does not count as the hotfix's folder.
  if (fstatat(folders.programs.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
    LogDebugMessage(1, "The hotfix isn't installed, the folder isn't a folder or doesn't exist. (%s)", folder.c_str());
    return InstanceOutcome::kFail;
  }
  const std::string& latest = folders.latestName;
  if (latest.find('.') == std::string::npos) {
    LogDebugMessage(1, "Cannot get the build number of current ZRKQ. (%s)", latest.c_str());
    return InstanceOutcome::kFail;
  }
  std::string programBuild = TextAfterLast(latest, '.');
  LogDebugMessage(1, "The build number of current ZRKQ is (%s)", programBuild.c_str());
  // With BuildNumber 2045 and newest folder V5.6.1.2050 the rollback stops: only the newest
  // version may be taken away.
  if (setting.BuildNumber < atoi(programBuild.c_str())) {
    LogDebugMessage(1, "There is newer HF applied, so return, the build number of current ZRKQ is (%s)",
                    programBuild.c_str());
    return InstanceOutcome::kFail;
  }
  std::string programs = install + "/program/";
  // Counts folders whose text after the last dot is a number above 0. A leftover V5.6.1.0000 reads
  // as 0 and so does not pass for a version to fall back on.
  int versions = 0;
  KvZRNDirList listing(programs.c_str());
  while (listing.hasNext()) {
    std::string entry = listing.getNext();
    if (KvZRNFileOpUtil::isDir(entry.c_str()) && entry.rfind('.') != std::string::npos &&
        atoi(TextAfterLast(entry, '.').c_str()) > 0)
      ++versions;
  }
  // The hotfix's own folder is one of those counted, so a second is needed to take over after it.
  if (versions <= 1) {
    LogDebugMessage(1, "There is only one folder matching the pattern, so return. (%s)", programs.c_str());
    return InstanceOutcome::kFail;
  }
  LogDebugMessage(1, "There %d hotfixes installed.", versions);
  ChangeZRNGroup();
  // All refusals above come before this point, so a rollback that is turned down does not stop any
  // task.
  if (!StopAllTasks()) return InstanceOutcome::kFail;
  std::string temporary = install + "/program/" + kTemporaryProgramName;
  std::string why;
  // Clears what an interrupted rollback may have left: a directory cannot be renamed onto one that
  // is not empty.
  if (!SafeFiles::RemoveTree(folders.programs.get(), kTemporaryProgramName, &why)) {
    StepFailed("remove an older folder being deleted", why);
    Walk(LoadAllZRN);
    return InstanceOutcome::kFail;
  }
  bool moved = false;
  // The rename takes the whole folder away from its version name in one step; the slow deletion
  // follows below under the temporary name. After each failed attempt the tasks are told to stop
  // again.
  for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
    moved = renameat(folders.programs.get(), name.c_str(), folders.programs.get(), kTemporaryProgramName) == 0;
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
  // A failed deletion is remembered but does not end the rollback: the link and the tasks still
  // have to be set right.
  bool ok = SafeFiles::RemoveTree(folders.programs.get(), kTemporaryProgramName, &why) ||
            StepFailed("remove the hotfix's program folder", why);
  // Looked up again, because folders.latestName dates from before the move and can name the folder
  // just taken away.
  std::string newest = LatestProgramFolder(install);
  // CreateLink stands first so that it runs even when the deletion failed.
  ok = CreateLink(folders.programs.get(), newest) && ok;
  if (newest.find('.') != std::string::npos) {
    LogDebugMessage(1, "The build number of new ZRKQ is (%s)", TextAfterLast(newest, '.').c_str());
  } else {
    LogDebugMessage(1, "Cannot get the build number of new ZRKQ. (%s)", newest.c_str());
  }
  Walk(LoadAllZRN);
  return ok ? InstanceOutcome::kSuccess : InstanceOutcome::kFail;
}

// One listed file from -> to: missing is logged and passed over, a link is
// made again as a link, a plain file is copied; false when that fails.
bool CopyListed(int from, int to, const std::string& name) {
  std::string why;
  if (!SafeFiles::IsPlainRelativePath(name)) return StepFailed("copy a program file", "not a plain path: " + name);
  size_t slash = name.rfind('/');
  FileDescriptor folder;
  struct stat info;
  // "bin/libx.so" is split into folder "bin" and last step "libx.so"; without a slash the folder
  // is from itself. The entry is examined without following a link, so that a link can be told
  // from a file.
  if (!SafeFiles::OpenFolderAt(from, slash == std::string::npos ? "" : name.substr(0, slash), false, 0, &folder, &why) ||
      fstatat(folder.get(), name.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), &info,
              AT_SYMLINK_NOFOLLOW) != 0) {
    LogDebugMessage(1, "Error: Cannot copy the file(%s). Error code is %d.", name.c_str(), errno);
    // Missing is no failure: a file that is new in the package has no old version to save.
    return true;
  }
  // The link itself is copied, not what it points to. Its folder below to is made when needed.
  if (S_ISLNK(info.st_mode)) {
    FileDescriptor target;
    if (!SafeFiles::OpenFolderAt(to, slash == std::string::npos ? "" : name.substr(0, slash), true, kInstalledMode,
                                 &target, &why) ||
        !SafeFiles::CopyLink(folder.get(), name.substr(slash == std::string::npos ? 0 : slash + 1), target.get(),
                             ProductGroup(), &why))
      return StepFailed("copy a program file", name + ": " + why);
    return true;
  }
  FileDescriptor source;
  if (!SafeFiles::OpenFileAt(from, name, &source, &why) ||
      !SafeFiles::CopyInto(source.get(), to, name, kInstalledMode, ProductGroup(), &why))
    return StepFailed("copy a program file", name + ": " + why);
  return true;
}

}  // namespace

// Unlike the steps that walk szDlls, this one takes the caller's list, so it has no limit of 64
// names.
bool InstallHotfixFiles(const PackageFiles& package, int folder, const std::vector<std::string>& files) {
  for (const std::string& name : files) {
    if (name.empty()) continue;
    int source = package.Find(name);
    std::string why = "the file was not checked";
    // source is tested first, because Find answers -1 for a name the package check did not open.
    bool copied = source >= 0 && SafeFiles::CopyInto(source, folder, name, kInstalledMode, ProductGroup(), &why);
    LogDebugMessage(1, "Copy file %s, %s", name.c_str(), copied ? "done" : why.c_str());
    if (!copied) return StepFailed("copy a package file", name + ": " + why);
  }
  return true;
}

// Serves both directions: newest folder to backup in an update, backup to newest folder in a
// rollback. Swapping the two descriptors would overwrite the wrong side.
bool CopyAllDlls(int from, int to) {
  LogDebugMessage(1, "Info: Copy the program files");
  for (const std::string& name : szDlls) {
    if (!name.empty() && !CopyListed(from, to, name)) return false;
  }
  LogDebugMessage(1, "Info: CopyAllDlls END");
  return true;
}

namespace {

// The folder that holds a listed name, opened step by step below folder
// without following a link, and the name's last step; false when a step is
// missing or is no folder (the name is then not there).
bool HolderOf(int folder, const std::string& name, FileDescriptor* holder, std::string* leaf) {
  // Both separators split the name: "bin/libx.so" gives folder "bin" and leaf "libx.so". A name
  // without one is looked for in folder itself.
  size_t slash = name.find_last_of("/\\");
  *leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string why;
  return SafeFiles::OpenFolderAt(folder, slash == std::string::npos ? "" : name.substr(0, slash), false, 0, holder,
                                 &why);
}

}  // namespace

// Makes the listed names free for new files. A name that is not there is logged and passed over;
// only a removal or rename that fails ends the step.
bool RenameAllDlls(int folder) {
  LogDebugMessage(1, "Info: Rename the DLLs");
  for (const std::string& name : szDlls) {
    if (name.empty()) continue;
    // For the log alone; the rename works with the leaf inside its holder.
    std::string renamed = name + "_1";
    std::string why, leaf;
    FileDescriptor holder;
    bool moved = false;
    // An older "_1" file goes first, so what bears that name afterwards is the file just replaced.
    if (HolderOf(folder, name, &holder, &leaf) &&
        (!SafeFiles::RemoveFileIfPresent(holder.get(), leaf + "_1", &why) ||
         !SafeFiles::RenameIfPresent(holder.get(), leaf, leaf + "_1", &moved, &why)))
      return StepFailed("rename a program file", why);
    if (!moved) LogDebugMessage(1, "Error: Cannot change name from (%s) to (%s).", name.c_str(), renamed.c_str());
  }
  return true;
}

// The counterpart of RenameAllDlls, to be called once the new files are in place. A folder that
// cannot be opened is passed over, as it holds nothing to remove.
bool RemoveAllRenamedDlls(int folder) {
  LogDebugMessage(1, "Info: Remove the DLLs");
  for (const std::string& name : szDlls) {
    if (name.empty()) continue;
    std::string why, leaf;
    FileDescriptor holder;
    if (HolderOf(folder, name, &holder, &leaf) && !SafeFiles::RemoveFileIfPresent(holder.get(), leaf + "_1", &why))
      return StepFailed("remove a renamed program file", why);
  }
  return true;
}

// The link is made under a temporary name and renamed over "latest". A rename replaces the old
// link in one step, so there is no moment without a "latest"; if a real directory has that name,
// the rename fails and it stays.
bool CreateLink(int programs, const std::string& target) {
  std::string temporary = ".latest.fixdeploy-" + std::to_string(getpid());
  // Clears a leftover of an earlier process with the same id, which would make symlinkat fail.
  unlinkat(programs, temporary.c_str(), 0);
  if (symlinkat(target.c_str(), programs, temporary.c_str()) != 0 ||
      renameat(programs, temporary.c_str(), programs, "latest") != 0) {
    // Kept before unlinkat, which may overwrite errno.
    int error = errno;
    unlinkat(programs, temporary.c_str(), 0);
    LogDebugMessage(1, "Error: Cannot link (latest) to (%s). errno %d", target.c_str(), error);
    return false;
  }
  gid_t group = ProductGroup();
  // The owner id -1 leaves the owner as it is, and the flag changes the link's own group instead
  // of its target's.
  if (group != SafeFiles::kKeepGroup) fchownat(programs, "latest", static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW);
  return true;
}

bool CopyReadMe(const PackageFiles& package, int programs) {
  const char name[] = "readme_zrkq5_linux.txt";
  std::string why;
  FileDescriptor source;
  // The read-me is optional: without it the step succeeds. It is looked for in the held FileGroup1
  // folder, as it need not be in the Files list.
  if (!SafeFiles::ExistsAt(package.fileGroup.get(), name)) {
    LogDebugMessage(1, "The package has no %s.", name);
    return true;
  }
  if (!SafeFiles::OpenFileAt(package.fileGroup.get(), name, &source, &why) ||
      !SafeFiles::CopyInto(source.get(), programs, name, 0664, ProductGroup(), &why))
    return StepFailed("copy the read-me", why);
  LogDebugMessage(1, "Copy file (%s) to the program folder", name);
  return true;
}

bool CopyKVPatch(const PackageFiles& package, int tree) {
  std::string why;
  FileDescriptor source, hotfix;
  // The administrator runs this copy as root later: only root may change it
  // or, through its folder, put another file in its place.
  if (!SafeFiles::OpenFileAt(package.folder.get(), "FixDeploy", &source, &why) ||
      !SafeFiles::OpenFolderAt(tree, "hotfix", true, 0755, &hotfix, &why))
    return StepFailed("copy FixDeploy", why);
  // Also covers a hotfix folder that existed before with another owner or mode. It has to come
  // before the copy, so that FixDeploy is written into a folder only root can change.
  if (fchown(hotfix.get(), 0, 0) != 0 || fchmod(hotfix.get(), 0755) != 0)
    return StepFailed("copy FixDeploy", "cannot make the hotfix folder root's with mode 0755: " +
                                            std::string(strerror(errno)));
  if (!SafeFiles::CopyInto(source.get(), hotfix.get(), "FixDeploy", 0755, 0, &why)) return StepFailed("copy FixDeploy", why);
  return true;
}

// Puts the description beside the saved files, where a later rollback can read the build number
// and the kind of update from it.
bool CopyHotFixFiles(const PackageFiles& package, int backup) {
  std::string why;
  FileDescriptor source;
  if (!SafeFiles::OpenFileAt(package.fileGroup.get(), "zrnpatch.ini", &source, &why) ||
      !SafeFiles::CopyInto(source.get(), backup, "zrnpatch.ini", kInstalledMode, ProductGroup(), &why))
    return StepFailed("keep the package description", why);
  return true;
}

// The change holds for the whole process and is not undone here. A failure is only logged, and the
// rollback goes on with the old group.
void ChangeZRNGroup() {
  struct group* entry = getgrnam(kProductGroup);
  if (entry == nullptr) {
    LogDebugMessage(1, "Cannot get the gid for zrngroup");
    return;
  }
  if (setgid(entry->gr_gid) != 0) LogDebugMessage(1, "Cannot set the gid to %d", static_cast<int>(entry->gr_gid));
}

namespace {

// The partition's program folder, only when root alone may change it and
// every folder above it: its value comes from the account's notes.ini.
bool OpenPartitionProgramFolder(const ZRKQParInfo& partition, FileDescriptor* folder) {
  std::string why, resolved;
  // Repeats the test made before the update, since the folder may have changed in between.
  if (!SafeFiles::IsRootsAlone(partition.programFolder, &resolved, &why)) {
    LogDebugMessage(1, "Error: The program folder (%s) of (%s) may be changed by others; nothing is written there. %s",
                    partition.programFolder.c_str(), partition.notesIni.c_str(), why.c_str());
    return false;
  }
  // Opens the resolved path that was just tested, not the configured one, which could lead
  // elsewhere by now.
  if (!SafeFiles::OpenTrustedFolder(resolved, folder, &resolved, &why))
    return StepFailed("open the partition's program folder", why);
  return true;
}

// A file of the newest program folder of the instance being updated.
bool OpenLatestFile(const char* name, FileDescriptor* file, std::string* why) {
  InstanceFolders folders;
  // Opens the folders anew on each call, so it finds a version folder made earlier in the same
  // update. When the folders cannot be opened, Open logs the reason itself and *why stays as it
  // was.
  return folders.Open(g_szZRNPatch) && SafeFiles::OpenFileAt(folders.latest.get(), name, file, why);
}

}  // namespace

// Returns 1 on success and failure alike; a failure is told only through the flag.
int updateZRNExt(const ZRKQParInfo& partition, void* failed) {
  LogDebugMessage(1, "Info: Begin updating extension manager.");
  std::string why;
  FileDescriptor library, program;
  if (!OpenLatestFile("libzrnext.so", &library, &why)) {
    LogDebugMessage(1, "Error: The extension mananger doesn't exist. (%s/libzrnext.so) %s",
                    LatestProgramFolder(g_szZRNPatch).c_str(), why.c_str());
    MarkFailed(failed);
    return 1;
  }
  if (!OpenPartitionProgramFolder(partition, &program)) {
    MarkFailed(failed);
    return 1;
  }
  static bool seeded = false;
  // Seeded once per process: seeding again for the next partition within the same second would
  // repeat the same number.
  if (!seeded) {
    srand(static_cast<unsigned>(time(nullptr)));
    seeded = true;
  }
  // Gives a name such as "libzrnext.so_12345". The old library keeps it after the update, as
  // nothing here deletes it.
  std::string old = "libzrnext.so_" + std::to_string(rand());
  bool moved = false;
  if (!SafeFiles::RemoveFileIfPresent(program.get(), old, &why)) {
    LogDebugMessage(1, "Error: Cannot unlink the file %s", old.c_str());
    MarkFailed(failed);
    return 1;
  }
  // Renaming first lets a process that has the old library loaded keep it, while the copy gets the
  // free name. Without an old library the rename does nothing and the copy still goes ahead.
  if (!SafeFiles::RenameIfPresent(program.get(), "libzrnext.so", old, &moved, &why) ||
      !SafeFiles::CopyInto(library.get(), program.get(), "libzrnext.so", kInstalledMode, ProductGroup(), &why)) {
    LogDebugMessage(1, "Error: Fail to copy the file (libzrnext.so) to (%s/libzrnext.so). %s",
                    partition.programFolder.c_str(), why.c_str());
    MarkFailed(failed);
    return 1;
  }
  LogDebugMessage(1, "Info: Have updated extension manager.");
  return 1;
}

// Copies the one "loader" file under each name of szaLoader into the partition's program folder.
// Like updateZRNExt it returns 1 in every case and reports failure through the flag.
int UpdateLoader(const ZRKQParInfo& partition, void* failed) {
  static const char* const szaLoader[] = {"zrnreal", "zrnemf", "zrnmon", "zrnsch", "zrnhg",
                                          "zrnupd",  "zrnsupp", "zrndbs", "zrnzelk"};
  std::string latest = LatestProgramFolder(g_szZRNPatch);
  LogDebugMessage(1, "Info: Update loader from (%s) to (%s).", latest.c_str(), partition.programFolder.c_str());
  std::string why;
  FileDescriptor loader, program;
  if (!OpenLatestFile("loader", &loader, &why)) {
    StepFailed("open the loader", why);
    MarkFailed(failed);
    return 1;
  }
  if (!OpenPartitionProgramFolder(partition, &program)) {
    MarkFailed(failed);
    return 1;
  }
  for (const char* name : szaLoader) {
    std::string renamed = std::string(name) + "_1";
    bool moved = false;
    // For "zrnreal": delete "zrnreal_1", rename "zrnreal" to it, then copy the loader as
    // "zrnreal". The "_1" file stays until the next run deletes it here.
    bool ok = SafeFiles::RemoveFileIfPresent(program.get(), renamed, &why) &&
              SafeFiles::RenameIfPresent(program.get(), name, renamed, &moved, &why) &&
              SafeFiles::CopyInto(loader.get(), program.get(), name, kInstalledMode, ProductGroup(), &why);
    LogDebugMessage(1, "Info: copy the file(%s/loader) to (%s/%s). %s", latest.c_str(), partition.programFolder.c_str(),
                    name, ok ? "done" : why.c_str());
    // Stops at the first name that fails; the loaders replaced before it stay replaced.
    if (!ok) {
      StepFailed("update a task loader", why);
      MarkFailed(failed);
      return 1;
    }
  }
  return 1;
}

InstanceOutcome UpdateInstance(const ZRKQInsInfo& instance, const _PatchSetting& setting,
                               const PackageFiles& package) {
  // Any value but 0 means a new folder, and so does a description without the key, as the default
  // is 1.
  return setting.CreateNewFolder != 0 ? UpdateIntoNewFolder(instance.productPath, setting, package)
                                      : UpdateInPlace(instance.productPath, setting, package);
}

// setting must be the description of the hotfix to be undone, as its CreateNewFolder decides which
// way back is taken. szDlls must hold its names for the in-place way.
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
  // Only the newest hotfix can be undone. With B40 on disk, BuildNumber 30 stops here, 50 stops at
  // the next test, and 40 goes on.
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
  InstanceFolders folders;
  if (!folders.Open(install)) return Failed(install, "Rollback");
  // Built from the digits found on disk, so a folder named with leading zeros is still matched.
  std::string hotfixName = "B" + hotfixBuild;
  std::string why;
  FileDescriptor hotfixes;
  if (!SafeFiles::OpenFolderAt(folders.tree.get(), "hotfix", false, 0, &hotfixes, &why)) {
    StepFailed("open the hotfix folder", why);
    return Failed(install, "Rollback");
  }
  if (setting.CreateNewFolder == 0) {
    LogDebugMessage(1, "Copy replace the file in ZRN program with the new one.");
    FileDescriptor backup;
    if (!SafeFiles::OpenFolderAt(hotfixes.get(), hotfixName + "/FileGroup1", false, 0, &backup, &why)) {
      StepFailed("open the backup folder", why);
      return Failed(install, "Rollback");
    }
    // A file the hotfix had added is renamed to "_1", finds no saved copy to replace it, and is
    // deleted with the other "_1" files, so it is gone after the rollback.
    if (!RenameAllDlls(folders.latest.get()) || !CopyAllDlls(backup.get(), folders.latest.get()))
      return Failed(install, "Rollback");
    Walk(RestartAllZRN);
    KvZRNSleep(5);
    if (!RemoveAllRenamedDlls(folders.latest.get())) return Failed(install, "Rollback");
  } else {
    // The saved files are not needed this way: the previous version folder was left whole and
    // becomes the newest again.
    InstanceOutcome outcome = RemoveHotfixProgramFolder(install, folders, setting);
    if (outcome != InstanceOutcome::kSuccess) return outcome;
  }
  // Comes last, once the program is back in its old state: until then the saved files remain for
  // another attempt. Afterwards the next older B<n> folder, if there is one, counts as the newest
  // hotfix.
  bool removed = SafeFiles::RemoveTree(hotfixes.get(), hotfixName, &why);
  LogDebugMessage(1, "Remove the old back up folder! (%s), %s", hotfix.c_str(), removed ? "done" : why.c_str());
  if (!removed) return Failed(install, "Rollback");
  LogDebugMessage(1, "=============================Rollback (%s) successfully=======================", install.c_str());
  return InstanceOutcome::kSuccess;
}

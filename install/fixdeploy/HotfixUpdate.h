// HotfixUpdate - putting a checked hotfix in place for one instance (a new
// program folder, or the listed files replaced in place), and taking the
// newest hotfix off again; the file steps and the partition steps they use.
#ifndef INSTALL_FIXDEPLOY_HOTFIXUPDATE_H
#define INSTALL_FIXDEPLOY_HOTFIXUPDATE_H

#include <string>
#include <vector>

#include "HotfixPackage.h"
#include "InstanceList.h"

enum class InstanceOutcome { kSuccess, kSkip, kFail };

// The files of szDlls, each <from>/<name> onto <to>/<name>; failures are
// logged and the copy goes on. Returns the number of files copied.
int CopyAllDlls(const std::string& from, const std::string& to);
// Every name of the package's file list (all of them, not only the first
// 64), <fileGroup>/<name> onto <folder><name>; folder ends in "/". Each copy
// is logged. Returns the number of files copied.
int InstallHotfixFiles(const std::string& fileGroup, const std::string& folder,
                       const std::vector<std::string>& files);
// <name> -> <name>_1 in folder for every listed name, and the <name>_1
// files deleted again.
void RenameAllDlls(const std::string& folder);
void RemoveAllRenamedDlls(const std::string& folder);
// <install>/program/latest, a symbolic link holding target as given.
void CreateLink(const std::string& install, const std::string& target);
// Mode 0775 and group zrngroup for path and everything below it (links
// are given the group but never followed). Without the group the files
// keep their group and the log says so. Failures are logged.
void _ChangeOwner(const std::string& path);
// The copy of the installer the administrator runs later as root:
// root-owned, 0755.
void CopyKVPatch(const std::string& from, const std::string& to);
void CopyHotFixFiles(const std::string& from, const std::string& to);
void CopyReadMe(const std::string& fileGroup, const std::string& install);
void ChangeZRNGroup();

// Partition walk callbacks; both return 1.
int updateZRNExt(const ZRKQParInfo& partition, void* unused);
int UpdateLoader(const ZRKQParInfo& partition, void* unused);

// After the checks have passed: the update of the current instance
// (g_iCurIns) from the package in packageFolder.
InstanceOutcome UpdateInstance(const ZRKQInsInfo& instance, const _PatchSetting& setting,
                               const std::string& packageFolder);
// The rollback of the newest hotfix of the current instance, described
// by the zrnpatch.ini that setting was read from.
InstanceOutcome RollbackInstance(const ZRKQInsInfo& instance, const _PatchSetting& setting);

#endif  // INSTALL_FIXDEPLOY_HOTFIXUPDATE_H

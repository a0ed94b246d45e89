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

// The file steps work on descriptors of folders that were opened without
// following a link (SafeFiles); each returns false, logged with the name
// of the step and why, when it fails, and the instance then fails.

// The files of szDlls, each <from>/<name> onto <to>/<name>; a name the
// folder from does not hold is logged and passed over (a file a hotfix
// adds has no old copy), a link is made again as a link. Anything else
// that fails ends the step.
bool CopyAllDlls(int from, int to);
// Every name of the package's file list (all of them, not only the first
// 64), from the descriptors the check opened onto <folder>/<name>.
bool InstallHotfixFiles(const PackageFiles& package, int folder, const std::vector<std::string>& files);
// <name> -> <name>_1 in folder for every listed name, and the <name>_1
// files deleted again.
bool RenameAllDlls(int folder);
bool RemoveAllRenamedDlls(int folder);
// <install>/program/latest, a symbolic link holding target as given,
// replaced in one rename.
bool CreateLink(int install, const std::string& target);
// The copy of the installer the administrator runs later as root:
// root-owned, 0755, in the root-owned 0755 folder hotfix.
bool CopyKVPatch(const PackageFiles& package, int install);
// The package's description kept for a rollback in hotfix/B<build>/FileGroup1.
bool CopyHotFixFiles(const PackageFiles& package, int backup);
bool CopyReadMe(const PackageFiles& package, int install);
void ChangeZRNGroup();

// Partition walk callbacks; both return 1. A step that fails sets the
// bool the argument points to (when not null).
int updateZRNExt(const ZRKQParInfo& partition, void* failed);
int UpdateLoader(const ZRKQParInfo& partition, void* failed);

// After the checks have passed: the update of the current instance
// (g_iCurIns) from the checked package.
InstanceOutcome UpdateInstance(const ZRKQInsInfo& instance, const _PatchSetting& setting,
                               const PackageFiles& package);
// The rollback of the newest hotfix of the current instance, described
// by the zrnpatch.ini that setting was read from.
InstanceOutcome RollbackInstance(const ZRKQInsInfo& instance, const _PatchSetting& setting);

#endif  // INSTALL_FIXDEPLOY_HOTFIXUPDATE_H

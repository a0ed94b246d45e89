// HotfixPackage - the hotfix package's description (zrnpatch.ini of its
// FileGroup1 folder), the builds an instance already has, and the checks
// that decide whether an instance may be updated.
#ifndef INSTALL_FIXDEPLOY_HOTFIXPACKAGE_H
#define INSTALL_FIXDEPLOY_HOTFIXPACKAGE_H

#include <array>
#include <string>
#include <vector>

#include "InstanceList.h"
#include "SafeFiles.h"

struct _PatchSetting {
  std::vector<std::string> Files;
  std::vector<std::string> Databases;
  int BuildNumber = 0;
  int DepentBuild = 0;
  int ServicePack = 0;
  int PreviousBuild = 0;
  int CreateNewFolder = 1;
  int UpdateExt = 0;
  int UpdateLoader = 0;
};

// The program files the file steps work on: the first 64 names of Files;
// the rest of the table holds empty names, which every step passes over.
extern std::array<std::string, 64> szDlls;

// The product databases every partition must hold before an update.
extern const char* const zrn55GmNtfList[7];

// Reads <fileGroup>/zrnpatch.ini: 0 when Files and BuildNumber were read.
int ReadConfiguration(const std::string& fileGroup, _PatchSetting& setting);
void ReadFileList(const _PatchSetting& setting);
// The newest directory <base>/<sub>/B<n> (numbers compared), or null.
char* GetLatestHFPathN(const char* base, const char* sub, char* buffer, size_t size);
bool CheckNsfExistInDBList(const ZRKQInsInfo& instance);

// The names of Files are relative paths without a ".." step: false (logged)
// otherwise. A rollback takes them from a saved description.
bool CheckFileNames(const _PatchSetting& setting);
// The package's files are plain relative paths inside its FileGroup1
// folder (no absolute path, no ".." step, no link leading out) and all
// exist: false (logged) otherwise, before anything changes.
bool CheckPackageFiles(const std::string& fileGroup, const _PatchSetting& setting);

// The package as it was checked: its folder and FileGroup1 held open, and
// each listed file open for reading. The update copies from these
// descriptors only: a name changed after the check is never read.
struct PackageFiles {
  FileDescriptor folder;     // the package folder (FixDeploy)
  FileDescriptor fileGroup;  // its FileGroup1
  std::vector<std::pair<std::string, FileDescriptor>> files;
  // The checked file of that name, or -1.
  int Find(const std::string& name) const;
};
// The check above, keeping what it opened in *package.
bool CheckPackageFiles(const std::string& packageFolder, const std::string& fileGroup, const _PatchSetting& setting,
                       PackageFiles* package);

enum class UpdateCheck { kProceed, kSkip, kFail };
// The checks of one instance before an update, in their order.
UpdateCheck CheckInstanceBeforeUpdate(const ZRKQInsInfo& instance, const _PatchSetting& setting);

#endif  // INSTALL_FIXDEPLOY_HOTFIXPACKAGE_H

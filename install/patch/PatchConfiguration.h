// PatchConfiguration - reading zrnpatch.ini of the newest program folder
// and working out the builds of the running program and databases.
#ifndef INSTALL_PATCH_PATCHCONFIGURATION_H
#define INSTALL_PATCH_PATCHCONFIGURATION_H

#include "PatchSetting.h"

// Reads zrnpatch.ini of the newest program folder into setting: 0 when
// Files and BuildNumber were read, 1 otherwise (also without a program
// folder or a readable file).
int ReadConfiguration(PatchSetting& setting);
// The same for the file at path.
int ReadPatchFile(const char* path, PatchSetting& setting);
// RunningBuild from the newest program folder's name and RunningDbBuild
// from the stamp of zrn/zrmsg.nsf: 0, or 1 without a program folder or a
// build in its name.
int GetRunningZRNVer(PatchSetting& setting);
// The leading number after the last dot of a folder path (one trailing
// separator dropped): 0 with *build set, 1 when the name holds no dot.
int BuildOfProgramFolder(const char* path, int* build);

#endif  // INSTALL_PATCH_PATCHCONFIGURATION_H

// PatchSetting - the state of one run of the database patch library: what
// zrnpatch.ini of the newest program folder asks for, and the builds of the
// running program and databases.
#ifndef INSTALL_PATCH_PATCHSETTING_H
#define INSTALL_PATCH_PATCHSETTING_H

#include <string>
#include <vector>

struct PatchSetting {
  std::vector<std::string> Files;      // key Files, as written; kept, not acted on
  int BuildNumber = 0;                 // the hotfix build, key BuildNumber
  std::vector<std::string> Databases;  // key Databases: the files to deploy, in order
  int RunningBuild = 0;                // build of the newest program folder's name
  int RunningDbBuild = 0;              // build stamped into zrn/zrmsg.nsf; 0 when unreadable
  unsigned UpdateExt = 0;              // key UpdateExt (0 or 1); kept, not acted on
  unsigned SkipDbSign = 0;             // key SkipDbSign (0 or 1): deployed files go unsigned
};

// The build text stamped into the databases: "5.6.1.<hotfix build>".
extern char g_szKvZRNBuildVersion[128];

#endif  // INSTALL_PATCH_PATCHSETTING_H

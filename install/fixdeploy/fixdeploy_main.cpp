// fixdeploy_main.cpp - the hotfix installer program (shipped as FixDeploy).
#include <cstdio>
#include <cstring>

#include "FixdeployProgram.h"

int main(int argc, char** argv) {
  // Asked for help, the installer says how it is run and touches nothing:
  // no log, no configuration read, no server stopped.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(
        "usage: fixdeploy             install the hotfix of the package folder it is run from\n"
        "       fixdeploy /u <folder> take the hotfix off again (<install folder>/hotfix/B<build>)\n"
        "  Run as root from an unpacked hotfix package folder (FixDeploy, FileGroup1).\n"
        "  It reads /etc/zrnsysV3.ini and logs to /var/log/fixdeploy_<YYYYmmdd>.dbg.\n",
        stdout);
    return 0;
  }
  return FixdeployProgram::Run(argc, argv);
}

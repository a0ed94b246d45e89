// FixdeployProgram - the hotfix installer's run: the mode from the command
// line, the instance list, the package description, and the update or
// rollback of every instance in turn.
#ifndef INSTALL_FIXDEPLOY_FIXDEPLOYPROGRAM_H
#define INSTALL_FIXDEPLOY_FIXDEPLOYPROGRAM_H

#include <string>

class FixdeployProgram {
 public:
  static constexpr int kFailed = -300;

  // The exit status: 0 when at least one instance was updated or rolled
  // back and none failed, -300 otherwise.
  static int Run(int argc, const char* const* argv);
  // True for exactly the two arguments "/u" and a hotfix folder.
  static bool IsRollback(int argc, const char* const* argv);
  // Tests only: called after the package's files were checked and opened
  // and before the update uses them.
  static void SetAfterPackageCheckHook(void (*hook)());
};

#endif  // INSTALL_FIXDEPLOY_FIXDEPLOYPROGRAM_H

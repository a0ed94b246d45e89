// FixdeployProgram.cpp - the entry of the hotfix installer.
#include "FixdeployProgram.h"

#include <string.h>

#include "FixdeployLog.h"
#include "HotfixPackage.h"
#include "HotfixUpdate.h"
#include "InstanceList.h"
#include "KvBoundedText.h"

namespace {

// The package is the working folder: FixDeploy and FileGroup1 in it.
const char kPackageFolder[] = ".";

void (*g_afterPackageCheck)() = nullptr;

InstanceOutcome UpdateOne(const ZRKQInsInfo& instance, const _PatchSetting& setting, const std::string& fileGroup) {
  switch (CheckInstanceBeforeUpdate(instance, setting)) {
    case UpdateCheck::kSkip:
      return InstanceOutcome::kSkip;
    case UpdateCheck::kFail:
      return InstanceOutcome::kFail;
    case UpdateCheck::kProceed:
      break;
  }
  // A file list naming a missing file or a path out of the package
  // changes nothing.
  PackageFiles package;
  if (!CheckPackageFiles(kPackageFolder, fileGroup, setting, &package)) return InstanceOutcome::kFail;
  if (g_afterPackageCheck != nullptr) g_afterPackageCheck();
  return UpdateInstance(instance, setting, package);
}

// The saved description a rollback reads is group-writable like every
// installed file: its names must not lead out of the program folder.
InstanceOutcome RollbackOne(const ZRKQInsInfo& instance, const _PatchSetting& setting) {
  if (!CheckFileNames(setting)) return InstanceOutcome::kFail;
  return RollbackInstance(instance, setting);
}

}  // namespace

void FixdeployProgram::SetAfterPackageCheckHook(void (*hook)()) { g_afterPackageCheck = hook; }

bool FixdeployProgram::IsRollback(int argc, const char* const* argv) {
  return argc == 3 && strcmp(argv[1], "/u") == 0;
}

int FixdeployProgram::Run(int argc, const char* const* argv) {
  bool rollback = IsRollback(argc, argv);
  LogDebugMessage(1, rollback ? "=============================Rollback ZRN======================="
                              : "=============================Update ZRN=======================");
  std::string fileGroup = rollback ? std::string(argv[2]) + "/FileGroup1" : std::string(kPackageFolder) + "/FileGroup1";
  if (ParseZRNInsINI(nullptr, nullptr) != 0) {
    LogDebugMessage(1, "Parsing zrnsys.ini error.");
    return kFailed;
  }
  if (g_lstZRKQIns.empty()) {
    LogDebugMessage(1, "No %s ZRN 5.6 installed.", "64-bit");
    return kFailed;
  }
  LogDebugMessage(1, "There is %d ZRN installed in current system!", static_cast<int>(g_lstZRKQIns.size()));
  _PatchSetting setting;
  ReadConfiguration(fileGroup, setting);
  ReadFileList(setting);
  int succeeded = 0;
  bool failed = false;
  for (size_t i = 0; i < g_lstZRKQIns.size(); ++i) {
    const ZRKQInsInfo& instance = g_lstZRKQIns[i];
    g_iCurIns = static_cast<int>(i);
    kv_snprintf(g_szZRNPatch, sizeof g_szZRNPatch, "%s", instance.productPath.c_str());
    InstanceOutcome outcome = rollback ? RollbackOne(instance, setting) : UpdateOne(instance, setting, fileGroup);
    if (outcome == InstanceOutcome::kSuccess) ++succeeded;
    if (outcome == InstanceOutcome::kFail) failed = true;
  }
  return succeeded > 0 && !failed ? 0 : kFailed;
}

// PatchEntry.cpp - the entry of the database patch library libupdzrn that
// the monitor task calls once at each of its starts.
#include <stdlib.h>

#include "KvBoundedText.h"
#include "PatchConfiguration.h"
#include "PatchLog.h"
#include "UpgradeSequence.h"

char g_szKvZRNBuildVersion[128] = "5.6.1.3001";

namespace {

// The Extension Manager hook registers nothing in a process whose
// environment holds KV_DISABLE_EM: set when the library is loaded, before
// any of its functions runs (programs started afterwards inherit it).
struct DisableExtensionManager {
  DisableExtensionManager() { setenv("KV_DISABLE_EM", "1", 1); }
} g_disableExtensionManager;

}  // namespace

// Always 0: no failure of the upgrade reaches the monitor. The monitor's
// arguments are not used.
extern "C" __attribute__((visibility("default"))) unsigned short MainEntryPoint(void*, int, char**) {
  LogDebugMessage(kPatchLogProgress, "===============Begin update database========");
  PatchSetting setting;
  if (ReadConfiguration(setting) != 0) {
    LogDebugMessage(kPatchLogProgress, "Error, Cannot get the running ZRN version");
    return 0;
  }
  kv_snprintf(g_szKvZRNBuildVersion, sizeof g_szKvZRNBuildVersion, "5.6.1.%d", setting.BuildNumber);
  LogDebugMessage(kPatchLogProgress, "Info: The new database build number is %s", g_szKvZRNBuildVersion);
  if (GetRunningZRNVer(setting) != 0) {
    LogDebugMessage(kPatchLogProgress, "Error, Cannot get the running ZRN version");
    return 0;
  }
  UpdateDatabase(setting);
  return 0;
}

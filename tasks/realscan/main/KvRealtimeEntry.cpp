// Start-up chores of the real-time task: the hook check, the removal of a
// stale list backup, and the clean-up of outdated entries in the scan temp
// folders.
//
// The temp folders come from settings, so the clean-up refuses any folder
// whose real path is the data directory, one of its ancestors, the zrn
// folder or the installation folder: "." or a trailing "/" must not turn a
// clean-up into the deletion of the server's data.
#include "KvRealtimeEntry.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvFileLock.h"
#include "KvLMBCS.h"
#include "KvServerTaskContext.h"
#include "KvTaskGlobals.h"
#include "KvZRNFileOpUtil.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

namespace {

std::string NativeDataDirectory() {
  char lmbcs[256];
  OSGetDataDirectory(lmbcs);
  char native[256];
  WORD length =
      OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), native, sizeof native - 1);
  native[length] = 0;
  return native;
}

// The resolved path of folder (relative ones below the data directory), ""
// when it does not resolve.
std::string RealPathOf(const std::string& folder) {
  if (folder.empty()) return "";
  std::string full = folder[0] == '/' ? folder : NativeDataDirectory() + "/" + folder;
  char resolved[PATH_MAX];
  if (realpath(full.c_str(), resolved) == nullptr) return "";
  return resolved;
}

// True when ancestor is path or a folder above it.
bool IsSameOrAncestor(const std::string& ancestor, const std::string& path) {
  if (ancestor.empty() || path.empty()) return false;
  if (ancestor == "/" || ancestor == path) return true;
  return path.compare(0, ancestor.size(), ancestor) == 0 && path[ancestor.size()] == '/';
}

}  // namespace

int IsExtmgrHooked() {
  char value[256] = {0};
  if (!OSGetEnvironmentString("EXTMGR_ADDINS", value, sizeof value)) return 0;
  char upper[256] = {0};
  _LMBCS_toUpperString(value, upper, sizeof upper);
  return strstr(upper, "ZRNEXT") != nullptr ? 1 : 0;
}

void checkZrlistBak() {
  std::string directory = NativeDataDirectory();
  if (directory.empty() || directory.back() != '/') directory += '/';
  std::string path = directory + "zrn/zrlistsbak.nsf";
  KVLOG2("about to unlink zrlistsbak.nsf: %s", path.c_str());
  KvZRNFileOpUtil::unlink(path.c_str());
}

long OutdatedTempSeconds() {
  if (g_mEnableQATest) return 600;
  long hours = OSGetEnvironmentLong("ZRN_OUTDATED_HOUR");
  if (hours <= 0) hours = 10;
  return hours * 3600;
}

int IsCleanableTempFolder(const char* folder) {
  if (folder == nullptr || folder[0] == 0) return 0;
  std::string real = RealPathOf(folder);
  if (real.empty()) return 0;
  std::string dataDirectory = RealPathOf(NativeDataDirectory());
  if (IsSameOrAncestor(real, dataDirectory)) return 0;
  if (real == RealPathOf(NativeDataDirectory() + "/zrn")) return 0;
  char install[512] = {0};
  if (OSGetEnvironmentString("PostsiftInstallPath", install, sizeof install) && install[0] != 0) {
    std::string installReal = RealPathOf(install);
    if (IsSameOrAncestor(real, installReal) || IsSameOrAncestor(installReal, real)) return 0;
  }
  return 1;
}

int FileOutdate(const char* path) {
  try {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0) return KV_TEMP_KEEP;
    // File times come from the file system's real clock.
    time_t now = time(nullptr);
    KVLOG3("current time: %ld, mtime: %ld", static_cast<long>(now), static_cast<long>(info.st_mtime));
    long age = static_cast<long>(now - info.st_mtime);
    if (age < 0) age = -age;
    if (age <= OutdatedTempSeconds()) return KV_TEMP_KEEP;
    return S_ISDIR(info.st_mode) ? KV_TEMP_DELETE_TREE : KV_TEMP_DELETE_FILE;
  } catch (...) {
    KVLOG0("catch excepton in FileOutdate, return KEEP");
    return KV_TEMP_KEEP;
  }
}

void RomoveOutdateTempFolder(const char* folder, int (*filter)(const char* path)) {
  if (folder == nullptr || folder[0] == 0 || filter == nullptr) return;
  try {
    std::string base = folder;
    if (base.back() != '/') base += '/';
    KvZRNDirList list(base.c_str());
    while (list.hasNext()) {
      std::string entry = list.getNext();
      int result = filter(entry.c_str());
      KVLOG3("filterResult: %d for: %s", result, entry.c_str());
      if (result == KV_TEMP_DELETE_FILE) {
        KvZRNFileOpUtil::unlink(entry.c_str());
      } else if (result == KV_TEMP_DELETE_TREE) {
        KvZRNFileOpUtil::xunlink(entry.c_str());
      } else if (result != KV_TEMP_KEEP) {
        KVLOG0("filter file return result error!");
      }
    }
  } catch (...) {
    KVLOG0("remove outdate temp folder error!");
  }
}

void cleanTempFolder(KvServerTaskContext& context) {
  if (OSGetEnvironmentInt("ZRN_ENABLE_CLEAN_OUTDATED_TEMP") != 1) return;
  KvDeleteTempFolderLock lock;
  if (!lock.Lock(1, 0)) {
    KVLOG0("cannot get removeTempFolder lock, other zrnreal are deleting temp");
    return;
  }
  std::vector<std::string> folders;
  context.GetTempFolder(folders);
  for (const std::string& folder : folders) {
    if (!IsCleanableTempFolder(folder.c_str())) {
      KVLOG0("temp folder %s is the data directory, above it, or a product folder: not cleaned", folder.c_str());
      continue;
    }
    RomoveOutdateTempFolder(RealPathOf(folder).c_str(), FileOutdate);
  }
  lock.UnLock();
}

// Path helpers of the data directory and the component folders of the
// installation (the version folders themselves: KvVersionFolders.cpp).
#include "KvPathUtil.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KvBoundedText.h"
#include "KvCommonUtil.h"
#include "KvZRNFileOpUtil.h"
#include "notes/nls.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

namespace {

// Turns paths as configured into absolute ones and finds the folder of an installed component.
// Paths arrive in LMBCS, are translated to the native character set for the file system calls, and
// _MakeFullPath translates its result back, while KvGetLatestPath leaves its result native.
// Component kinds map to fixed subfolders of the installation, and except for one pattern kind the
// choice of the version folder is left to GetLatestPathN.
const char* ComponentFolder(int kind) {
  switch (kind) {
    case KV_COMPONENT_PROGRAM:
      return "program";
    case KV_COMPONENT_ENGINE_NOKSI:
      return "engine/noksi";
    case KV_COMPONENT_ENGINE_KORVI:
      return "engine/korvi";
    case KV_COMPONENT_ENGINE_DELVA:
      return "engine/delva";
    case KV_COMPONENT_PATTERN_NOKSI:
      return "pattern/noksi";
    case KV_COMPONENT_PATTERN_KORVI:
      return "pattern/korvi";
    case KV_COMPONENT_ENGINE_PLOM:
      return "engine/plom";
    default:
      return nullptr;
  }
}

}  // namespace

bool _IsAbsolutePath(const char* path) { return path != nullptr && path[0] == '/'; }

void MkCanonicalPath(char* path, bool) {
  if (path == nullptr) return;
  for (char* p = path; *p; ++p) {
    if (*p == '\\') *p = '/';
  }
  size_t n = strlen(path);
  if (n > 0 && path[n - 1] == '/') path[n - 1] = 0;
}

// Returns out in every case; an empty out is the only sign of failure. A relative path is taken
// from the data directory.
char* _MakeFullPath(const char* path, char* out, unsigned size) {
  if (out == nullptr || size == 0) return out;
  out[0] = 0;
  if (path == nullptr) return out;
  char joined[512];
  if (_IsAbsolutePath(path)) {
    kv_strncpy(joined, path, sizeof(joined), (size_t)-1);
  } else {
    char dataDir[256] = {0};
    OSGetDataDirectory(dataDir);
    kv_snprintf(joined, sizeof(joined), "%s/%s", dataDir, path);
  }
  char native[512];
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, joined, static_cast<WORD>(strlen(joined)), native, sizeof(native));
  // The translation returns a length, so the terminator is set here, held inside the buffer when
  // the result fills it.
  native[n < sizeof(native) ? n : sizeof(native) - 1] = 0;
  size_t length = strlen(native);
  // The semicolon goes before the slash is looked at: "/data/x/;" becomes "/data/x/" and then
  // "/data/x".
  if (length > 0 && native[length - 1] == ';') native[length - 1] = 0;
  MkCanonicalPath(native);

  char resolved[PATH_MAX];
  const char* used = native;
  if (realpath(native, resolved) != nullptr) {
    used = resolved;
    KvCommonUtil::LogDebugMessage(3, "p: %s", resolved);
  } else if (errno == ENOENT) {
    KvCommonUtil::LogDebugMessage(3, "p: %s", "(null)");
  } else {
    KvCommonUtil::LogDebugMessage(3, "p: %s", "(null)");
    return out;
  }
  // The size parameter is a 16-bit WORD, so a larger buffer is announced as 0xFFFF bytes instead
  // of wrapping to a small number.
  n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, used, static_cast<WORD>(strlen(used)), out,
                  static_cast<WORD>(size > 0xFFFF ? 0xFFFF : size));
  out[n < size ? n : size - 1] = 0;
  return out;
}

char* KvGetLatestPath(int kind, char* out, size_t size) {
  const char* sub = ComponentFolder(kind);
  if (sub == nullptr || out == nullptr || size == 0) return nullptr;
  char lmbcs[1024];
  if (!OSGetEnvironmentString("PostsiftInstallPath", lmbcs, sizeof(lmbcs))) return nullptr;
  char install[1024];
  WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs, static_cast<WORD>(strlen(lmbcs)), install, sizeof(install));
  install[n < sizeof(install) ? n : sizeof(install) - 1] = 0;
  // This kind has no version lookup: with the installation in "/opt/x" the answer is
  // "/opt/x/pattern/noksi".
  if (kind == KV_COMPONENT_PATTERN_NOKSI) {
    kv_snprintf(out, size, "%s%s%s", install, "/", sub);
    return out;
  }
  return GetLatestPathN(install, sub, out, size);
}

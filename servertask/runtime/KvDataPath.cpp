// _CreateFullDataPath: a name below the Domino data directory (kept apart
// from the bounded-text helpers, which need no Notes runtime).
#include "KvBoundedText.h"
#include "notes/runtime.h"

int _CreateFullDataPath(char* out, const char* name) {
  char dataDir[256] = {0};
  OSGetDataDirectory(dataDir);
  kv_snprintf(out, 256, "%s/%s", dataDir, name ? name : "");
  return 0;
}

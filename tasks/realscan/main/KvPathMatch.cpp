// Path matching and base names shared by the scan tasks.
#include "KvPathMatch.h"

extern "C" int IsInFolder(const char*, const char*) { return 0; }
extern "C" int IsSamePath(const char*, const char*, unsigned) { return 0; }
extern "C" int IsInFileList(const char*, const char*) { return 0; }
extern "C" void lmbcs_GetBaseName(const char*, char* out, unsigned outSize) {
  if (out != nullptr && outSize > 0) out[0] = 0;
}

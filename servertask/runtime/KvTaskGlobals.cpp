// Process-wide settings a scan task publishes to the mail model.
#include "KvTaskGlobals.h"

#include "StringPool.h"
#include "notes/osenv.h"

char g_szNativeMailTempDir[512] = {0};
int g_mEnableQATest = 0;

int EnableQAEnvironment() {
  g_mEnableQATest = OSGetEnvironmentLong(KV_ZRN_EnableQATEST) != 0 ? 1 : 0;
  return g_mEnableQATest;
}

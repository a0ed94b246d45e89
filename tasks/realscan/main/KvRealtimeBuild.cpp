// Build identity of the scan tasks and the engine version texts.
#include "KvRealtimeBuild.h"

#include "NOKSIScanEngine.h"
#include "PLOMScanEngine.h"

// Holds the build texts of the tasks and collects the engine version texts for display.
const char* const g_szZrnBuildVersion = "1.0.0.1015";
const char* const g_szZrnBuildDate = __DATE__;
const char* const g_szZrnBuildTime = __TIME__;

void GetScanEngineVersions(char* engine, size_t engineSize, char* pattern, size_t patternSize) {
  if (engineSize > 0) engine[0] = 0;
  if (patternSize > 0) pattern[0] = 0;
  NOKSIScanEngine::GetEngineVersion(engine, engineSize);
  NOKSIScanEngine::GetPatternVersion(pattern, patternSize);
  // An empty pattern text alone decides: PLOM is then asked for both texts, even if NOKSI gave an
  // engine version.
  if (patternSize > 0 && pattern[0] == 0) {
    PLOMScanEngine::GetEngineVersion(engine, engineSize);
    PLOMScanEngine::GetPatternVersion(pattern, patternSize);
  }
}

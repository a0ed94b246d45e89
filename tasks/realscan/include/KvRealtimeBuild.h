// The build identity of the scan tasks: version text, date and time, shown in
// the banner, the status display, the hourly debug line and the statistics.
#ifndef REALSCAN_KVREALTIMEBUILD_H
#define REALSCAN_KVREALTIMEBUILD_H

#include <stddef.h>

extern const char* const g_szZrnBuildVersion;
extern const char* const g_szZrnBuildDate;
extern const char* const g_szZrnBuildTime;

// The virus engine's engine and pattern versions; both from the
// advanced-threat engine when the virus engine has no pattern version.
void GetScanEngineVersions(char* engine, size_t engineSize, char* pattern, size_t patternSize);

#endif  // REALSCAN_KVREALTIMEBUILD_H

// lb_state.h - the library's process-wide state and its start and stop.
//
// Start-up (lb_InitializeGlobalVar) copies the host's global settings,
// creates the scan-section manager and the dispatcher, binds the virus-scan
// engine, starts the DLP engine library and reads the lists and separators
// the scan needs from the options; teardown releases all of it. Both run
// under the write side of the host's state lock while no scan runs; scans
// read the state under its read side (handle look-ups) or without a lock
// (settings, lists), which the host keeps unchanged while it scans.
#ifndef LUMBRIN_API_LB_STATE_H
#define LUMBRIN_API_LB_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "lumbrin/api/kvlb.h"
#include "lumbrin/common/lb_string.h"

class CHandleMgr;
class CFilterDispatcher;
struct LbScanOption;

// A list of file names with its enabled flag.
struct LbFileNameList {
  bool enabled = false;
  std::vector<std::string> names;
};

extern LbSGlobalSettingInfo* g_pGlobalSettingInfo;  // the library's copy, null before start-up
extern CHandleMgr* g_pGlobalHandleMgr;
extern CFilterDispatcher* g_pGlobalDisp;
extern LbFileNameList* g_pGlobalSkippedAsciiFileList;
extern LbFileNameList* g_pGlobalSkippedAsciiFileListEx;
extern bool g_bUseInclude;
extern int g_nMaxNumOfExtraction;
extern std::vector<std::string> g_TextFileExtList;
extern std::string defaultPolicyXML;

// Start-up of the plain and of the per-scan-option mode: true, or a thrown
// CLbError (0x1302 home folder missing, 0x130B virus engine, 0x131A DLP
// engine, 5 no memory).
bool lb_InitializeGlobalVar(const LbSGlobalSettingInfo* settings);
bool lb_InitializeGlobalVar4SaaS(const LbSGlobalSettingInfo* settings);
// Replaces the settings copy; false only when memory runs out.
bool lb_InitializeGlobalSettingInfo(const LbSGlobalSettingInfo* settings);
bool lb_UninitializeGlobalVar();
bool lb_UninitializeGlobalVar4SaaS();
bool initDLP();
bool initDLP4SaaS();
// Deletes a temporary file; one that cannot be deleted is kept for a later try.
void lb_unlink_KQD_tempfile(const cString& path);
size_t lb_PendingTempFileCount();

// Readers of the settings with a scan option's overrides of five of them.
std::string lb_GetDefaultCharset(LbScanOption* option);
uint32_t lb_GetMaxDecomposeDepth(LbScanOption* option);
uint32_t lb_GetExtractFileSizeLimit(LbScanOption* option);

// Traces the settings record at level 60.
void lb_TraceGlobalSettings(const LbSGlobalSettingInfo* settings);

// Splits a ";" list, trimming blanks, tabs, CR and LF, keeping non-empty pieces.
std::vector<std::string> lb_SplitNameList(const char* text);

#endif

// api_unsupported.cpp - entry points of the engine interface that this engine
// does not offer. Each answers NK_ERR_NOT_SUPPORTED (or a null pointer), never
// a success that did nothing, so a caller can tell it apart from real work.
#include "noksi/nkapi.h"

extern "C" {

// The parameters have no names because nothing reads them. The handle is not looked up either, so
// a null or stale NKCONTEXT gets NK_ERR_NOT_SUPPORTED here, not NK_ERR_BAD_HANDLE. The bodies only
// return a constant, so they cannot throw and need no Guard.
int NKSetNKCInfo(NKCInfo*) { return NK_ERR_NOT_SUPPORTED; }
// The void** target is not written: whatever the caller's variable held before the call is still
// there afterwards.
int NKGetPatternHandle(NKCONTEXT, void**) { return NK_ERR_NOT_SUPPORTED; }
int NKReadPattern(NKCONTEXT, const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKReadPatternInFile(NKCONTEXT, const char*, const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKDisablePattern(NKCONTEXT, const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKSetDefaultPatternFile(const char*) { return NK_ERR_NOT_SUPPORTED; }
// The buffer stays untouched, without even a terminating zero, and its size is not checked. A
// caller must look at the result before it reads the text. The same holds for the other functions
// here that take a char* and a size.
int NKGetDefaultPatternFile(char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKSetDefaultPatternPath(const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKGetDefaultPatternPath(char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKSetDefaultTempPath(const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKGetDefaultTempPath(char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKSetExtractPath(NKCONTEXT, const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKGetExtractPath(NKCONTEXT, char*, int) { return NK_ERR_NOT_SUPPORTED; }
// The limit is dropped, not stored, so no later call can be bounded by a value passed here.
int NKSetExtractFileRatioLimit(NKCONTEXT, uint32_t) { return NK_ERR_NOT_SUPPORTED; }
// The error code comes back through the same int that would carry the setting. A caller has to
// compare it with NK_ERR_NOT_SUPPORTED before using it as a number; the flag, layer and level
// getters below work the same way.
int NKGetExtractFileRatioLimit(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetProcessAllSubDirFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetProcessAllSubDirFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetMsgScanLayer(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetMsgScanLayer(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetRTFScanLayer(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetRTFScanLayer(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
// Testing this result for plain true or false would mix up the error code with a flag value, so
// compare it with the code first.
int NKGetConfChangeFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKResetConfChangeFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetScanMemoryFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetScanMemoryFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetScanBPFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetScanBPFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetScanJavaFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetScanJavaFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetScriptTrapFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetScriptTrapFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetRedAlertFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetRedAlertFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetBrandelFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetBrandelFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetExpandLiteFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetExpandLiteFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetExtractAmgFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetExtractAmgFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetEncryptTempFileFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetEncryptTempFileFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetDecodeFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetDecodeFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetCleanBackupFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetCleanBackupFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetBackupEncodeFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetBackupEncodeFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetEncodeAction(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
// Setter and getter share no state: a value passed to the setter cannot be read back through the
// getter, which gives the error code whatever was set before.
int NKSetLogFlag(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetLogFlag(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetLogFilePath(NKCONTEXT, const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKGetLogFilePath(NKCONTEXT, char*, int) { return NK_ERR_NOT_SUPPORTED; }
// This one and NKGetDebug take no context, and there is no process-wide variable behind them, so
// calling them from several threads at once has no effect to order.
int NKSetDebug(int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetDebug(void) { return NK_ERR_NOT_SUPPORTED; }
int NKSetNKDebug(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetNKDebug(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetVerboseLevel(int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetVerboseLevel(void) { return NK_ERR_NOT_SUPPORTED; }
int NKSetNKVerboseLevel(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetNKVerboseLevel(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetVirusHospitalPath(NKCONTEXT, const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKGetVirusHospitalPath(NKCONTEXT, char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKSetDefaultHospitalPath(const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKGetDefaultHospitalPath(char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKSetVolume(NKCONTEXT, const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKGetVolume(NKCONTEXT, char*, int) { return NK_ERR_NOT_SUPPORTED; }
// Neither the NKDTYPE pointer nor the count is looked at, so a null pointer or a negative count
// gives the same answer as a valid pair.
int NKSetDataTypeInfo(NKCONTEXT, const NKDTYPE*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetDataTypeInfo(NKCONTEXT, const NKDTYPE*, char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKAddDataType(NKCONTEXT, const NKDTYPE*) { return NK_ERR_NOT_SUPPORTED; }
int NKDelDataType(NKCONTEXT, const NKDTYPE*) { return NK_ERR_NOT_SUPPORTED; }
// The callback is not kept, so it will not be called because of this registration, and the caller
// need not keep its data alive for it. The same goes for the other functions here that take an
// NKGENERICCB.
int NKSetAskActionFunc(NKCONTEXT, NKGENERICCB) { return NK_ERR_NOT_SUPPORTED; }
int NKSetRenameFileNameFunc(NKCONTEXT, NKGENERICCB) { return NK_ERR_NOT_SUPPORTED; }
int NKSetUserDecodeFunc(NKCONTEXT, NKGENERICCB) { return NK_ERR_NOT_SUPPORTED; }
int NKDelUserDecodeFunc(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKSetUserLogFunc(NKCONTEXT, NKGENERICCB) { return NK_ERR_NOT_SUPPORTED; }
int NKSetLogFilePathFunc(NKCONTEXT, NKGENERICCB) { return NK_ERR_NOT_SUPPORTED; }
// Nothing is written and the uint32_t* counter is not set, so a caller must not read a byte count
// from it after this answer.
int NKWriteResource(NKHANDLE*, const void*, uint32_t, uint32_t*) { return NK_ERR_NOT_SUPPORTED; }
// The descriptor is neither read, moved nor closed: it stays the caller's, at the same offset.
int NKScanFileFD(NKCONTEXT, int, const char*, void*) { return NK_ERR_NOT_SUPPORTED; }
// No file is opened, so the answer says nothing about the content of the path. Callers must treat
// it as "not scanned" and not as a result without findings. This holds for the scan functions that
// follow too.
int NKVirusScan(NKCONTEXT, const char*, void*) { return NK_ERR_NOT_SUPPORTED; }
int NKVirusScanFile(NKCONTEXT, const char*, void*) { return NK_ERR_NOT_SUPPORTED; }
int NKVirusScanFileWithoutFNFilter(NKCONTEXT, const char*, void*) { return NK_ERR_NOT_SUPPORTED; }
int NKScanDir(NKCONTEXT, const char*, void*) { return NK_ERR_NOT_SUPPORTED; }
int NKProcessDir(NKCONTEXT, const char*, void*) { return NK_ERR_NOT_SUPPORTED; }
int NKScanBP(NKCONTEXT, const char*, void*) { return NK_ERR_NOT_SUPPORTED; }
// The file on disk is left as it was, whatever action is passed.
int NKActOnFile(NKCONTEXT, const char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKCleanVirus(NKCONTEXT, const char*, const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKCleanEncryptedVirus(NKCONTEXT, const char*, const char*) { return NK_ERR_NOT_SUPPORTED; }
// None of the three paths is opened, so the archive keeps its old bytes.
int NKUpdateZip(NKCONTEXT, const char*, const char*, const char*) { return NK_ERR_NOT_SUPPORTED; }
// The pointer is not set, not even to null, so a caller should not test it to learn whether there
// is a task; only the return value tells.
int NKGetScanTask(NKCONTEXT, void**) { return NK_ERR_NOT_SUPPORTED; }
int NKGetScanTaskStatus(NKCONTEXT, int*) { return NK_ERR_NOT_SUPPORTED; }
int NKResetScanCounter(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKRemoveAllTempFile(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
// No copy is made and no backup name is written to the buffer. Code that alters the original
// afterwards must check this result first, since there is nothing to restore from.
int NKBackupFile(NKCONTEXT, const char*, char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKEncBackupFile(NKCONTEXT, const char*, char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKRestoreFile(NKCONTEXT, const char*, const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKGetBackupFileInfo(NKCONTEXT, const char*, char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKBackupNKCData(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKStoreNKCData(NKCONTEXT) { return NK_ERR_NOT_SUPPORTED; }
int NKGetGenericVirusReport(NKCONTEXT, char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKLog(NKCONTEXT, const char*) { return NK_ERR_NOT_SUPPORTED; }
int NKReadLog(NKCONTEXT, char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKSigEnable(NKCONTEXT, int) { return NK_ERR_NOT_SUPPORTED; }
int NKSigGetDetectionInfo(NKCONTEXT, const char*, char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKSigGetDetectionInfoEx(NKCONTEXT, const char*, uint32_t, char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetDefaultExtList(char*, int) { return NK_ERR_NOT_SUPPORTED; }
// A caller that asks for the size first and then allocates must check for the error code, as the
// result is not a length. NKGetDefaultExcludeExtListSize answers in the same way.
int NKGetDefaultExtListSize(void) { return NK_ERR_NOT_SUPPORTED; }
int NKGetDefaultExcludeExtList(char*, int) { return NK_ERR_NOT_SUPPORTED; }
int NKGetDefaultExcludeExtListSize(void) { return NK_ERR_NOT_SUPPORTED; }
// The output gets no unconverted copy of the input as a fallback, so a caller that wants the
// original text has to keep using its own.
int NKConvertCharacter(const char*, char*, int) { return NK_ERR_NOT_SUPPORTED; }

}  // extern "C"

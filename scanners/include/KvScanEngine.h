// KvScanEngine.h - the interface through which the virus filter drives a scan
// engine without knowing which one it is.
//
// Two classes implement it: NOKSIScanEngine (the virus-scan engine libnoksi)
// and PLOMScanEngine (the advanced-threat engine libplom). Each object owns
// one engine handle of its own ("instance handle"); operations marked
// "instance" call the engine with that handle as first argument, those that
// take a handle pass the caller's on. Every operation but the first two
// returns the engine's result unchanged (0 success, negative engine codes of
// noksi/nkapi.h). An object is used by one thread at a time; objects on
// different threads scan in parallel.
//
// The interface has no data members; the virtual operations keep this order.
#ifndef SCANNERS_KVSCANENGINE_H
#define SCANNERS_KVSCANENGINE_H

#include "noksi/nkapi.h"

class KvScanEngine {
 public:
  virtual ~KvScanEngine() {}

  // The instance handle; 0 while the object is not ready.
  virtual long GetRunningHandle() = 0;
  // True once the instance handle exists and is prepared.
  virtual bool IsInstanceInitSuccess() = 0;
  // NKGetVirusInfo on the given handle (selector -1 action, -2 count, -3 categories).
  virtual int GetVirusInfo(long handle, int selector, NKVirusInfo* records, int reserved) = 0;
  // NKReadVirusPattern into newHandle, sharing sharedHandle's patterns when not 0.
  virtual int ReadVirusPattern(long newHandle, long sharedHandle, const char* namePrefix, long* out) = 0;
  // NKGetLastPattern: the newest file of a pattern in folder.
  virtual int GetLastPattern(const char* folder, const char* namePrefix, NKPtnCheckInfo* info, int reserved) = 0;
  virtual int SetPatternPath(long handle, const char* folder) = 0;
  virtual int SetProcessFileCallBackFunc(long handle, NKPROCESSFILECB callback) = 0;
  virtual int SetProcessAllFileInArcFlag(long handle, int flag) = 0;
  virtual int SetProcessAllFileFlag(long handle, int flag) = 0;
  // Process-wide in the engine: every handle of the library.
  virtual int SetCharacterEnvType(int type) = 0;
  // Instance: NKSetConfig(id, value, out).
  virtual int SetConfig(unsigned id, unsigned value, unsigned* out) = 0;
  // Ends the given handle.
  virtual int Quit(long handle) = 0;
  // Instance (the handle argument is not used): the folder for extracted files.
  virtual int SetTempPath(long handle, const char* folder) = 0;
  // Instance settings of the next scans.
  virtual int SetExtractFileSizeLimit(unsigned bytes) = 0;
  virtual int SetDecompressLayer(int layers) = 0;
  virtual int SetExtractArchiveFlag(int flag) = 0;
  virtual int SetSmartDecompressFlag(int flag) = 0;
  virtual int SetCleanZipFlag(int /*flag*/) { return 0; }
  virtual int SetStripMacroFlag(int flag) = 0;
  virtual int SetScanMacroFlag(int flag) = 0;
  virtual int SetScanGenericMacroFlag(int flag) = 0;
  // NKOpenResource (no engine handle): a file path or bytes in memory.
  virtual int OpenResource(const void* data, short kind, short reserved1, long reserved2, long length,
                           _NKHANDLE** out) = 0;
  virtual int SetVirusAction(int action) = 0;
  // Instance: scans res; parameter reaches the per-file callback as NKPFCB.userData.
  virtual int ScanResource(RESOURCE* res, void* parameter) = 0;
  virtual int CloseResource(_NKHANDLE* res) = 0;
  // Instance: a property of a detection name (display name, category ...).
  virtual int GetVirusPropertyByName(const char* name, unsigned id, void* reserved, NKPropertyBuffer* out) = 0;
  // True file type of bytes / of a file or memory resource, on the given handle.
  virtual int DataType(long handle, const void* data, int length, NKDTYPE* out) = 0;
  virtual int ResourceDataType(long handle, const char* path, int kind, long reserved, long length, NKDTYPE* out) = 0;
  virtual int GetVersion(NKVERSION* out) = 0;
  // On the process-wide static handle.
  virtual int GetCurrentPatternFileInternalVersion(unsigned long* out) = 0;
  virtual int GetPatternProperty(unsigned id, const char* namePrefix, unsigned* out) = 0;
  // Instance.
  virtual int SetHeuristicLevel(unsigned short level) = 0;
};

#endif  // SCANNERS_KVSCANENGINE_H

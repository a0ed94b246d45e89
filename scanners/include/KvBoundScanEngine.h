// KvBoundScanEngine.h - what the two engine wrappers do alike, written once:
// a KvScanEngine over one run-time binding's entry-point table.
//
// NOKSIScanEngine (libnoksi, the dynamic_ pointers) and PLOMScanEngine
// (libplom, the plom_ pointers) have the same calls: each forwarding
// operation, the object's own handle, the process-wide static handle and
// the steps that make a handle (NKInit, the patterns, the scan settings)
// live here; each wrapper keeps what is its own (where its library is, how
// strict its handle preparation is, its extra calls and version texts).
//
// Table names one binding (see the wrappers' .cpp files):
//   static bool IsLoaded();                 the library is open
//   static decltype(&::NKxxx) NKxxx();      one accessor per entry point of
//                                           KV_BOUND_SCAN_ENGINE_CALLS
//   static const char* ReadPatternName();   the pattern read's name in logs
//   static bool PatternsReady();            the static handle holds the patterns
// An entry point that is not bound (library never loaded, or unloaded: the
// pointers then point into a closed library) answers NK_ERR_BAD_HANDLE
// instead of being called.
//
// The member definitions are in engine/KvBoundScanEngineCalls.h and are
// instantiated once per binding by its wrapper.
#ifndef SCANNERS_KVBOUNDSCANENGINE_H
#define SCANNERS_KVBOUNDSCANENGINE_H

#include "KvScanEngine.h"

// The entry points the template calls, for a binding's table.
#define KV_BOUND_SCAN_ENGINE_CALLS(X)                                                                           \
  X(NKInit) X(NKQuit) X(NKGetVirusInfo) X(NKReadVirusPattern) X(NKGetLastPattern) X(NKSetPatternPath)           \
  X(NKSetProcessFileCallBackFunc) X(NKSetProcessAllFileInArcFlag) X(NKSetProcessAllFileFlag)                     \
  X(NKSetCharacterEnvType) X(NKSetConfig) X(NKSetTempPath) X(NKSetExtractFileSizeLimit) X(NKSetDecompressLayer) \
  X(NKSetExtractArchiveFlag) X(NKSetSmartDecompressFlag) X(NKSetCleanZipFlag) X(NKSetStripMacroFlag)            \
  X(NKSetScanMacroFlag) X(NKSetScanGenericMacroFlag) X(NKOpenResource) X(NKSetVirusAction) X(NKScanResource)     \
  X(NKCloseResource) X(NKGetVirusPropertyByName) X(NKDataType) X(NKResourceDataType) X(NKGetVersion)            \
  X(NKGetCurrentPatternFileInternalVersion) X(NKGetPatternProperty) X(NKSetHeuristicLevel)

template <typename Table>
class KvBoundScanEngine : public KvScanEngine {
 public:
  ~KvBoundScanEngine() override = default;

  // Process-wide state, for status and tests.
  static long StaticHandle() { return msVhdl; }
  static bool IsStaticInitSuccess() { return m_bStaticInitSuccess; }

  // Zero-terminated LMBCS version texts of at most len-1 bytes, from the
  // static handle; an empty text when there is none (for the pattern
  // texts: when it holds no patterns) or the engine call fails; always 0.
  static int GetEngineVersion(char* buf, unsigned long len);
  static int GetPatternVersion(char* buf, unsigned long len);
  static int GetKVAPatternVersion(char* buf, unsigned long len);
  static int GetKVBlackPatternVersion(char* buf, unsigned long len);
  static int GetKVWhitePatternVersion(char* buf, unsigned long len);

  long GetRunningHandle() override;
  bool IsInstanceInitSuccess() override;
  int GetVirusInfo(long handle, int selector, NKVirusInfo* records, int reserved) override;
  // Under SimpleMutex::nk_lock, as every pattern read.
  int ReadVirusPattern(long newHandle, long sharedHandle, const char* namePrefix, long* out) override;
  int GetLastPattern(const char* folder, const char* namePrefix, NKPtnCheckInfo* info, int reserved) override;
  int SetPatternPath(long handle, const char* folder) override;
  int SetProcessFileCallBackFunc(long handle, NKPROCESSFILECB callback) override;
  int SetProcessAllFileInArcFlag(long handle, int flag) override;
  int SetProcessAllFileFlag(long handle, int flag) override;
  int SetCharacterEnvType(int type) override;
  int SetConfig(unsigned id, unsigned value, unsigned* out) override;
  int Quit(long handle) override;
  int SetTempPath(long handle, const char* folder) override;
  int SetExtractFileSizeLimit(unsigned bytes) override;
  int SetDecompressLayer(int layers) override;
  int SetExtractArchiveFlag(int flag) override;
  int SetSmartDecompressFlag(int flag) override;
  int SetCleanZipFlag(int flag) override;
  int SetStripMacroFlag(int flag) override;
  int SetScanMacroFlag(int flag) override;
  int SetScanGenericMacroFlag(int flag) override;
  int OpenResource(const void* data, short kind, short reserved1, long reserved2, long length,
                   _NKHANDLE** out) override;
  int SetVirusAction(int action) override;
  int ScanResource(RESOURCE* res, void* parameter) override;
  int CloseResource(_NKHANDLE* res) override;
  int GetVirusPropertyByName(const char* name, unsigned id, void* reserved, NKPropertyBuffer* out) override;
  int DataType(long handle, const void* data, int length, NKDTYPE* out) override;
  int ResourceDataType(long handle, const char* path, int kind, long reserved, long length, NKDTYPE* out) override;
  int GetVersion(NKVERSION* out) override;
  int GetCurrentPatternFileInternalVersion(unsigned long* out) override;
  int GetPatternProperty(unsigned id, const char* namePrefix, unsigned* out) override;
  int SetHeuristicLevel(unsigned short level) override;

 protected:
  KvBoundScanEngine() = default;

  // NKInit of a new handle under SimpleMutex::nk_lock; 0 or the engine's
  // error (handle 0 then).
  static int InitHandle(long& handle);
  // NKQuit under SimpleMutex::nk_lock; the engine's result.
  static int QuitHandle(long handle);
  // The pattern folder into handle and its main pattern (shared from
  // oldHandle when not 0) with the corrupt-file recovery; the static handle
  // (while msVhdl is not yet made) also reads the further patterns. 0 or
  // the pattern read's error.
  static int LoadPatterns(long oldHandle, long handle, const char* folder);
  // The per-file callback, every file and archive member processed, the
  // character environment, every layer. With requireCallback a callback
  // that cannot be set is the result (and the caller ends the handle);
  // otherwise every step is only logged and the result is 0.
  static int ConfigureScan(long handle, unsigned short charEnvType, bool requireCallback);
  // A further pattern's version text (prefix "xwaptn.", "kvblack.", "kvwhite.").
  static int GetFurtherPatternVersion(const char* namePrefix, char* buf, unsigned long len);
  // An engine call through the binding (see the top of the file).
  template <typename Entry, typename... Args>
  static int Call(Entry entry, Args... args) {
    if (!Table::IsLoaded() || entry == nullptr) return NK_ERR_BAD_HANDLE;
    return entry(args...);
  }

  bool m_bInstanceInitSuccess = false;  // the instance handle exists and is prepared
  long m_hInstance = 0;                 // this object's engine handle; 0 when not ready

  static long msVhdl;                // the static engine handle; 0 when none
  static bool m_bStaticInitSuccess;  // msVhdl exists
};

#endif  // SCANNERS_KVBOUNDSCANENGINE_H

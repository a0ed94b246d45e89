// PLOMScanEngine.h - KvScanEngine over the advanced-threat engine libplom,
// reached only through the run-time binding dynPLOM.h (plom_ pointers).
//
// Built like NOKSIScanEngine (one static handle per process, one handle per
// object sharing its patterns, the same calling order and locking), with
// these differences: the patterns are always loaded; every handle also gets
// the registered advanced-file-information callback and the layer-begin
// record (AFI_LAYER_BGN_ID) enabled, and a failure of either callback or of
// that setting ends the handle; the class adds SetConfigEx; the version texts
// depend on the static handle only.
//
// NKInit, NKQuit and NKReadVirusPattern of libplom are called only under
// SimpleMutex::nk_lock, the same lock that guards libnoksi.
#ifndef SCANNERS_PLOMSCANENGINE_H
#define SCANNERS_PLOMSCANENGINE_H

#include <string>

#include "KvScanEngine.h"

class PLOMScanEngine : public KvScanEngine {
 public:
  // Results of StaticInit.
  enum { kEngineNotBound = 44006, kNoStaticHandle = 44003 };

  explicit PLOMScanEngine(unsigned short charEnvType);
  ~PLOMScanEngine() override;
  PLOMScanEngine(const PLOMScanEngine&) = delete;
  PLOMScanEngine& operator=(const PLOMScanEngine&) = delete;

  // 0; 44006 libplom cannot be bound; 44003 no static handle (patterns,
  // callbacks or the layer-begin setting failed).
  static unsigned short StaticInit(unsigned short charEnvType);
  // Ends the static handle and unbinds libplom; 0.
  static unsigned short StaticCleanup();

  // Zero-terminated LMBCS version texts of at most len-1 bytes; empty when
  // there is no static handle or the engine call fails; always 0.
  static int GetEngineVersion(char* buf, unsigned long len);
  static int GetPatternVersion(char* buf, unsigned long len);
  static int GetKVAPatternVersion(char* buf, unsigned long len);
  static int GetKVBlackPatternVersion(char* buf, unsigned long len);
  static int GetKVWhitePatternVersion(char* buf, unsigned long len);

  // Newest "engine/plom" version folder / the shared pattern folder.
  static std::string GetLatestEnginePath();
  static std::string GetLatestPatternPath();

  static long StaticHandle() { return msVhdl; }
  static bool IsStaticInitSuccess() { return m_bStaticInitSuccess; }

  long GetRunningHandle() override;
  bool IsInstanceInitSuccess() override;
  int GetVirusInfo(long handle, int selector, NKVirusInfo* records, int reserved) override;
  // Here under SimpleMutex::nk_lock.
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
  // Instance: NKSetConfigEx(id, value, out).
  virtual int SetConfigEx(unsigned id, void* value, void* out);

 private:
  // Makes, loads and configures handle in one step; 0, NKInit's result, or
  // -1 (the handle ended) when a pattern, callback or setting step failed.
  static int LoadScanEngine(long oldHandle, long& handle, unsigned short charEnvType);
  static int _readVirusPattern(long handle, long oldHandle, const char* namePrefix, const char* folder);
  static int QuitHandle(long handle);  // plom_NKQuit under SimpleMutex::nk_lock
  static int GetFurtherPatternVersion(const char* namePrefix, char* buf, unsigned long len);

  bool m_bInstanceInitSuccess;  // the instance handle exists and is prepared
  long m_hInstance;             // this object's engine handle; 0 when not ready

  static long msVhdl;                // the static engine handle; 0 when none
  static bool m_bStaticInitSuccess;  // msVhdl exists (and holds the patterns)
};

#endif  // SCANNERS_PLOMSCANENGINE_H

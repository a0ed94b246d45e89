// PLOMScanEngine.h - KvScanEngine over the advanced-threat engine libplom,
// reached only through the run-time binding dynPLOM.h (plom_ pointers).
//
// Built like NOKSIScanEngine (one static handle per process, one handle per
// object sharing its patterns, the same calling order and locking; the
// calls are KvBoundScanEngine's, over the plom_ pointers), with these
// differences: the patterns are always loaded; the per-file callback must
// be set; every handle also gets the registered advanced-file-information
// callback and the layer-begin record (AFI_LAYER_BGN_ID) enabled, and a
// failure of either callback or of that setting ends the handle; the class
// adds SetConfigEx; the version texts depend on the static handle only.
//
// NKInit, NKQuit and NKReadVirusPattern of libplom are called only under
// SimpleMutex::nk_lock, the same lock that guards libnoksi.
#ifndef SCANNERS_PLOMSCANENGINE_H
#define SCANNERS_PLOMSCANENGINE_H

#include <string>

#include "KvBoundScanEngine.h"

struct PlomEntryTable;  // the plom_ pointers (PLOMScanEngine.cpp)
extern template class KvBoundScanEngine<PlomEntryTable>;

class PLOMScanEngine : public KvBoundScanEngine<PlomEntryTable> {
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


  // Newest "engine/plom" version folder / the shared pattern folder.
  static std::string GetLatestEnginePath();
  static std::string GetLatestPatternPath();

  // Instance: NKSetConfigEx(id, value, out).
  virtual int SetConfigEx(unsigned id, void* value, void* out);

 private:
  // Makes, loads and configures handle in one step; 0, NKInit's result, or
  // -1 (the handle ended) when a pattern, callback or setting step failed.
  static int LoadScanEngine(long oldHandle, long& handle, unsigned short charEnvType);
};

#endif  // SCANNERS_PLOMSCANENGINE_H

// KvScanEngineCallbacks.h - the callbacks the engine wrappers register on
// every engine handle they create.
//
// The virus filter owns the callbacks (its per-file callback that records
// what the engine found, and for libplom its advanced-file-information
// callback); the wrappers only hand them to the engine. The filter registers
// them once, before NOKSIScanEngine::StaticInit / PLOMScanEngine::StaticInit;
// handles created afterwards get them. Nothing registered: the engine gets
// null callbacks and reports no per-file results.
#ifndef SCANNERS_KVSCANENGINECALLBACKS_H
#define SCANNERS_KVSCANENGINECALLBACKS_H

#include "noksi/nkapi.h"

class KvScanEngineCallbacks {
 public:
  // Replaces both callbacks (either may be null). Call while no engine
  // handle is being created.
  static void Register(NKPROCESSFILECB processFile, NKAFICB advancedFileInfo);
  static NKPROCESSFILECB ProcessFile();
  static NKAFICB AdvancedFileInfo();
};

#endif  // SCANNERS_KVSCANENGINECALLBACKS_H

// NOKSIScanEngine.h - KvScanEngine over the virus-scan engine libnoksi, which
// is reached only through the run-time binding dynNOKSI.h.
//
// Two levels:
// - process-wide (static): StaticInit binds libnoksi from the newest
//   "engine/noksi" version folder and creates one static engine handle,
//   optionally loaded with the patterns of the shared pattern folder (the
//   main pattern, then "xwaptn." spyware, "kvblack." and "kvwhite."); the
//   version getters answer from it; StaticCleanup ends it and unbinds.
// - per object: the constructor creates the object's own handle, which
//   shares the static handle's patterns, and configures it (the registered
//   per-file callback, every file and archive member processed, character
//   environment). The destructor ends it.
//
// The calls themselves are KvBoundScanEngine's, over the dynamic_ pointers.
//
// Calling order: StaticInit before any object is constructed; every object
// destroyed before StaticCleanup; StaticInit/StaticCleanup only while no
// other thread uses an object. NKInit, NKQuit and NKReadVirusPattern are
// called only under SimpleMutex::nk_lock; nothing else takes it.
//
// A corrupt newest pattern file is moved aside as "<file>.corrupted" and the
// next older file of that pattern is read instead.
#ifndef SCANNERS_NOKSISCANENGINE_H
#define SCANNERS_NOKSISCANENGINE_H

#include <string>

#include "KvBoundScanEngine.h"

struct NoksiEntryTable;  // the dynamic_ pointers (NOKSIScanEngine.cpp)
extern template class KvBoundScanEngine<NoksiEntryTable>;

class NOKSIScanEngine : public KvBoundScanEngine<NoksiEntryTable> {
 public:
  // Results of StaticInit.
  enum { kEngineNotBound = 44006, kNoStaticHandle = 44003 };

  // charEnvType: 0 default, 1 Chinese, 2 Japanese (NKSetCharacterEnvType).
  // Not ready (IsInstanceInitSuccess false) when StaticInit has not
  // succeeded or the handle cannot be made.
  explicit NOKSIScanEngine(unsigned short charEnvType);
  ~NOKSIScanEngine() override;
  NOKSIScanEngine(const NOKSIScanEngine&) = delete;
  NOKSIScanEngine& operator=(const NOKSIScanEngine&) = delete;

  // 0; 44006 libnoksi cannot be bound (nothing changed); 44003 the static
  // handle cannot be made or its main pattern not loaded (the library stays
  // bound until StaticCleanup). loadPatterns false: handles without patterns
  // (file types and detection details only).
  static unsigned short StaticInit(unsigned short charEnvType, bool loadPatterns);
  // Ends the static handle and unbinds libnoksi; 0.
  static unsigned short StaticCleanup();


  // Newest "engine/noksi" version folder / the shared pattern folder; empty
  // when not found.
  static std::string GetLatestEnginePath();
  static std::string GetLatestPatternPath();

  // Ends an engine handle under SimpleMutex::nk_lock; the engine's result.
  static int NKQuit(long handle);

  // Whether the static handle holds the patterns.
  static bool IsPatternLoaded() { return m_bPatternLoaded; }

 private:
  // Makes handle (shared patterns from oldHandle when not 0) and configures
  // it; 0, NKInit's result, or -1 when the patterns could not be loaded.
  static int LoadScanEngine(long oldHandle, long& handle, unsigned short charEnvType, bool loadPatterns);

  static bool m_bNeedLoadPattern;  // loadPatterns of the last StaticInit
  static bool m_bPatternLoaded;    // msVhdl holds the patterns
};

#endif  // SCANNERS_NOKSISCANENGINE_H

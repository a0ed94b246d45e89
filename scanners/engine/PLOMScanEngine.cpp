// PLOMScanEngine.cpp - the advanced-threat engine wrapper: libplom bound at
// run time, one static handle with the patterns and both callbacks, one
// handle per object sharing the patterns. See PLOMScanEngine.h.
#include "PLOMScanEngine.h"

#include <string.h>

#include "KvBoundScanEngineCalls.h"
#include "KvPathUtil.h"
#include "KvScanEngineSupport.h"
#include "dynPLOM.h"

// The plom_ pointers as KvBoundScanEngine's entry-point table.
struct PlomEntryTable {
  static bool IsLoaded() { return PLOM_is_loaded(); }
  // The start flag is enough here: LoadScanEngine has no way to skip the patterns, so a successful
  // start implies that they were loaded.
  static bool PatternsReady() { return KvBoundScanEngine<PlomEntryTable>::IsStaticInitSuccess(); }
  static const char* ReadPatternName() { return "PLOM_ReadVirusPattern"; }
// As the pointer is read on each call, the table follows every load and unload of the library.
#define KV_PLOM_ENTRY(name) \
  static decltype(&::name) name() { return plom_##name; }
  KV_BOUND_SCAN_ENGINE_CALLS(KV_PLOM_ENTRY)
#undef KV_PLOM_ENTRY
};
template class KvBoundScanEngine<PlomEntryTable>;

namespace {

// With "/libplom.so" added, a folder of the full 992 bytes makes a path of 1003 bytes.
const size_t kEngineFolderRoom = 992;
const size_t kPatternFolderRoom = 1024;

}  // namespace

// ---- process-wide level ----------------------------------------------------

std::string PLOMScanEngine::GetLatestEnginePath() {
  return KvScanEngineSupport::LatestPath(KV_COMPONENT_ENGINE_PLOM, kEngineFolderRoom);
}

std::string PLOMScanEngine::GetLatestPatternPath() {
  // Asks for the NOKSI pattern kind: both wrappers read the same folder, so a file renamed there
  // as corrupt is out of use for both.
  return KvScanEngineSupport::LatestPath(KV_COMPONENT_PATTERN_NOKSI, kPatternFolderRoom);
}

unsigned short PLOMScanEngine::StaticInit(unsigned short charEnvType) {
  std::string path = GetLatestEnginePath() + "/libplom.so";
  if (PLOM_load(path.c_str()) != 0) return kEngineNotBound;

  // The static handle has nothing to share from, hence old handle 0. On failure the library
  // remains bound until StaticCleanup.
  if (LoadScanEngine(0, msVhdl, charEnvType) != 0) {
    SCANENGINE_LOG(0, "failed to load Scan Engine handle");
    m_bStaticInitSuccess = false;
    msVhdl = 0;
    return kNoStaticHandle;
  }
  m_bStaticInitSuccess = true;
  SCANENGINE_LOG(3, "Initialize PLOM scan engine success");
  return 0;
}

unsigned short PLOMScanEngine::StaticCleanup() {
  if (m_bStaticInitSuccess) {
    SCANENGINE_LOG(0, "Before NKQuit in StaticCleanup msVhdl = %p", reinterpret_cast<void*>(msVhdl));
    // Must come before PLOM_unload, while the engine's code is still there to end the handle.
    if (msVhdl != 0) QuitHandle(msVhdl);
    m_bStaticInitSuccess = false;
    SCANENGINE_LOG(0, "After NKQuit in StaticCleanup");
  }
  msVhdl = 0;
  PLOM_unload();
  SCANENGINE_LOG(3, "Cleanup PLOM scan engine success");
  return 0;
}

// Makes and fully prepares one handle, for the static level (oldHandle 0) or for an object
// (oldHandle msVhdl). An InitHandle error is returned as it is; any later failure becomes -1, with
// the engine's code going to the log at most.
int PLOMScanEngine::LoadScanEngine(long oldHandle, long& handle, unsigned short charEnvType) {
  int result = InitHandle(handle);
  if (result != 0) return result;

  // Every step below that fails ends the new handle.
  bool prepared = false;
  // Runs once; break serves as the jump to the shared clean-up after the loop, with prepared still
  // false.
  do {
    if (LoadPatterns(oldHandle, handle, GetLatestPatternPath().c_str()) != 0) break;
    if (ConfigureScan(handle, charEnvType, true) != 0) break;
    result = plom_NKSetAdvFileInfoCallBackFunc(handle, KvScanEngineCallbacks::AdvancedFileInfo());
    // Only negative results count as failure, here and for the setting below; a positive result
    // lets the preparation go on.
    if (result < 0) {
      SCANENGINE_LOG(2, "PLOM_SetAdvFileInfoCallBackFunc returned error: %d", result);
      break;
    }
    result = plom_NKSetConfig(handle, NKCFG_AFI_ENABLE, AFI_LAYER_BGN_ID, nullptr);
    if (result < 0) {
      SCANENGINE_LOG(2, "enable AFI_LAYER_BGN_ID failed. returned error: %d", result);
      break;
    }
    // Reached only when all four steps passed, so a half-configured handle is never handed out.
    prepared = true;
  } while (false);
  if (prepared) return 0;

  SCANENGINE_LOG(0, "_loadScanEngine ERROR_QUIT PLOMQuit() handle= %u", static_cast<unsigned>(handle));
  if (handle != 0) QuitHandle(handle);
  // Cleared so that the caller is not left with the number of an ended handle.
  handle = 0;
  return -1;
}

// ---- per object --------------------------------------------------------------

PLOMScanEngine::PLOMScanEngine(unsigned short charEnvType) {
  if (!m_bStaticInitSuccess) {
    SCANENGINE_LOG(0, "invalid statically initialized handle");
    return;
  }
  // Runs the same steps as for the static handle, so each object's handle gets its own callback
  // registration and layer setting.
  if (LoadScanEngine(msVhdl, m_hInstance, charEnvType) != 0) {
    SCANENGINE_LOG(0, "failed to load(share) Scan Engine handle");
    m_hInstance = 0;
    return;
  }
  m_bInstanceInitSuccess = true;
}

PLOMScanEngine::~PLOMScanEngine() {
  if (m_bInstanceInitSuccess && m_hInstance != 0) {
    QuitHandle(m_hInstance);
    m_hInstance = 0;
  }
  m_bInstanceInitSuccess = false;
}

// Takes no handle from the caller: the call is made with the object's own one.
int PLOMScanEngine::SetConfigEx(unsigned id, void* value, void* out) {
  return Call(plom_NKSetConfigEx, m_hInstance, id, value, out);
}

// NOKSIScanEngine.cpp - the virus-scan engine wrapper: libnoksi bound at run
// time, one static handle holding the patterns, one handle per object
// sharing them. See NOKSIScanEngine.h for the calling order and locking.
#include "NOKSIScanEngine.h"

#include <string.h>

#include "KvBoundScanEngineCalls.h"
#include "KvPathUtil.h"
#include "KvScanEngineSupport.h"
#include "dynNOKSI.h"

// The dynamic_ pointers as KvBoundScanEngine's entry-point table.
struct NoksiEntryTable {
  static bool IsLoaded() { return NOKSI_is_loaded(); }
  // Reads the pattern flag, not the start flag, because StaticInit with loadPatterns false
  // succeeds while no patterns are loaded.
  static bool PatternsReady() { return NOKSIScanEngine::IsPatternLoaded(); }
  static const char* ReadPatternName() { return "NKReadVirusPattern"; }
// Each generated function reads its dynamic_ pointer at the moment of the call, so a pointer
// changed by a later load or unload is seen; a table of copied pointers would go stale.
#define KV_NOKSI_ENTRY(name) \
  static decltype(&::name) name() { return dynamic_##name; }
  KV_BOUND_SCAN_ENGINE_CALLS(KV_NOKSI_ENTRY)
#undef KV_NOKSI_ENTRY
};
template class KvBoundScanEngine<NoksiEntryTable>;

bool NOKSIScanEngine::m_bNeedLoadPattern = false;
bool NOKSIScanEngine::m_bPatternLoaded = false;

namespace {

// Room for the engine folder, so that "/libnoksi.so" still fits.
const size_t kEngineFolderRoom = 992;
const size_t kPatternFolderRoom = 1024;

}  // namespace

// ---- process-wide level ----------------------------------------------------

std::string NOKSIScanEngine::GetLatestEnginePath() {
  // A folder that fills all 992 bytes gives a path of 1004 bytes once "/libnoksi.so" is added.
  return KvScanEngineSupport::LatestPath(KV_COMPONENT_ENGINE_NOKSI, kEngineFolderRoom);
}

std::string NOKSIScanEngine::GetLatestPatternPath() {
  return KvScanEngineSupport::LatestPath(KV_COMPONENT_PATTERN_NOKSI, kPatternFolderRoom);
}

// Binds the library, makes the static handle, then sets the flags. When the handle fails, the
// library stays bound and StaticCleanup is what unloads it.
unsigned short NOKSIScanEngine::StaticInit(unsigned short charEnvType, bool loadPatterns) {
  std::string path = GetLatestEnginePath() + "/libnoksi.so";
  if (NOKSI_dynamic_load(path.c_str()) != 0) return kEngineNotBound;

  // Kept for the constructor, so that later objects ask for patterns exactly when the static
  // handle did.
  m_bNeedLoadPattern = loadPatterns;
  // Old handle 0: there is no earlier handle whose patterns could be shared.
  if (LoadScanEngine(0, msVhdl, charEnvType, loadPatterns) != 0) {
    SCANENGINE_LOG(0, "failed to load NOKSI Scan Engine handle");
    m_bStaticInitSuccess = false;
    msVhdl = 0;
    return kNoStaticHandle;
  }
  m_bStaticInitSuccess = true;
  if (loadPatterns) m_bPatternLoaded = true;
  return 0;
}

unsigned short NOKSIScanEngine::StaticCleanup() {
  if (m_bStaticInitSuccess) {
    SCANENGINE_LOG(0, "Before NKQuit in StaticCleanup msVhdl = %p", reinterpret_cast<void*>(msVhdl));
    // The handle must end before the unload below, as ending it needs the engine's code.
    if (msVhdl != 0) NKQuit(msVhdl);
    m_bStaticInitSuccess = false;
    SCANENGINE_LOG(0, "After NKQuit in StaticCleanup");
  }
  msVhdl = 0;
  m_bPatternLoaded = false;
  SCANENGINE_LOG(0, "Before _unloadNOKSI");
  // Runs even when no start succeeded, since a start that failed at the handle leaves the library
  // bound.
  NOKSI_dynamic_unload();
  SCANENGINE_LOG(0, "After _unloadNOKSI");
  return 0;
}

int NOKSIScanEngine::NKQuit(long handle) { return QuitHandle(handle); }

// Returns InitHandle's error unchanged, or -1 when the patterns fail; in that second case the new
// handle is ended and set to 0 here.
int NOKSIScanEngine::LoadScanEngine(long oldHandle, long& handle, unsigned short charEnvType, bool loadPatterns) {
  int result = InitHandle(handle);
  if (result != 0) return result;
  if (loadPatterns && LoadPatterns(oldHandle, handle, GetLatestPatternPath().c_str()) != 0) {
    SCANENGINE_LOG(0, "_loadScanEngine ERROR_QUIT NKQuit() handle= %u", static_cast<unsigned>(handle));
    if (handle != 0) NKQuit(handle);
    handle = 0;
    return -1;
  }
  ConfigureScan(handle, charEnvType, false);
  return 0;
}

// ---- per object --------------------------------------------------------------

NOKSIScanEngine::NOKSIScanEngine(unsigned short charEnvType) {
  // Tested at construction and not again, so a later StaticInit does not make this object ready.
  if (!m_bStaticInitSuccess) {
    SCANENGINE_LOG(0, "invalid statically initialized handle");
    return;
  }
  if (LoadScanEngine(msVhdl, m_hInstance, charEnvType, m_bNeedLoadPattern) != 0) {
    SCANENGINE_LOG(0, "failed to load(share) Scan Engine handle");
    m_hInstance = 0;
    return;
  }
  m_bInstanceInitSuccess = true;
}

NOKSIScanEngine::~NOKSIScanEngine() {
  // Ends the object's own handle; the static one stays for other objects until StaticCleanup.
  if (m_bInstanceInitSuccess && m_hInstance != 0) {
    NKQuit(m_hInstance);
    m_hInstance = 0;
  }
  m_bInstanceInitSuccess = false;
}

// PLOMScanEngine.cpp - the advanced-threat engine wrapper: libplom bound at
// run time, one static handle with the patterns and both callbacks, one
// handle per object sharing the patterns. See PLOMScanEngine.h.
#include "PLOMScanEngine.h"

#include <string.h>

#include "KvPathUtil.h"
#include "KvRWLock.h"
#include "KvScanEngineCallbacks.h"
#include "KvScanEngineSupport.h"
#include "dynPLOM.h"

long PLOMScanEngine::msVhdl = 0;
bool PLOMScanEngine::m_bStaticInitSuccess = false;

namespace {

const char kProductId[] = "ZRN3.0";
const size_t kEngineFolderRoom = 992;
const size_t kPatternFolderRoom = 1024;

KvPatternReader PlomReader() { return {plom_NKReadVirusPattern, plom_NKGetLastPattern, "PLOM_ReadVirusPattern"}; }

// An engine call through the binding. An engine that is not bound (never
// started, or cleaned up: the pointers then point into a closed library)
// answers NK_ERR_BAD_HANDLE instead of being called.
template <typename Entry, typename... Args>
int CallBound(Entry entry, Args... args) {
  if (!PLOM_is_loaded() || entry == nullptr) return NK_ERR_BAD_HANDLE;
  return entry(args...);
}

}  // namespace

// ---- process-wide level ----------------------------------------------------

std::string PLOMScanEngine::GetLatestEnginePath() {
  return KvScanEngineSupport::LatestPath(KV_COMPONENT_ENGINE_PLOM, kEngineFolderRoom);
}

std::string PLOMScanEngine::GetLatestPatternPath() {
  return KvScanEngineSupport::LatestPath(KV_COMPONENT_PATTERN_NOKSI, kPatternFolderRoom);
}

unsigned short PLOMScanEngine::StaticInit(unsigned short charEnvType) {
  std::string path = GetLatestEnginePath() + "/libplom.so";
  if (PLOM_load(path.c_str()) != 0) return kEngineNotBound;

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
    if (msVhdl != 0) QuitHandle(msVhdl);
    m_bStaticInitSuccess = false;
    SCANENGINE_LOG(0, "After NKQuit in StaticCleanup");
  }
  msVhdl = 0;
  PLOM_unload();
  SCANENGINE_LOG(3, "Cleanup PLOM scan engine success");
  return 0;
}

int PLOMScanEngine::QuitHandle(long handle) {
  KvMutexGuard guard(SimpleMutex::nk_lock);
  return plom_NKQuit(handle);
}

int PLOMScanEngine::LoadScanEngine(long oldHandle, long& handle, unsigned short charEnvType) {
  int result;
  {
    KvMutexGuard guard(SimpleMutex::nk_lock);
    result = plom_NKInit(0, kProductId, 0, &handle);
  }
  if (result != 0) {
    SCANENGINE_LOG(0, "NKInit returned error: %d", result);
    handle = 0;
    return result;
  }

  // Every step below that fails ends the new handle.
  bool prepared = false;
  do {
    SCANENGINE_LOG(3, "OldVhdl = %d, NewVhdl = %d", static_cast<int>(oldHandle), static_cast<int>(handle));
    std::string folder = GetLatestPatternPath();
    result = plom_NKSetPatternPath(handle, folder.c_str());
    if (result != 0) SCANENGINE_LOG(0, "NKSetPatternPath returned error: %d", result);

    result = _readVirusPattern(handle, oldHandle, nullptr, folder.c_str());
    if (result != 0) {
      SCANENGINE_LOG(0, "_readVirusPattern returned error: %d", result);
      break;
    }
    if (!m_bStaticInitSuccess) KvScanEngineSupport::ReadFurtherPatterns(PlomReader(), handle, folder.c_str());

    result = plom_NKSetProcessFileCallBackFunc(handle, KvScanEngineCallbacks::ProcessFile());
    if (result != 0) {
      SCANENGINE_LOG(0, "NKSetProcessFileCallBackFunc returned error: %d", result);
      break;
    }
    result = plom_NKSetProcessAllFileInArcFlag(handle, 1);
    if (result < 0) SCANENGINE_LOG(2, "NKSetProcessAllFileInArcFlag(1) returned error: %d", result);
    result = plom_NKSetProcessAllFileFlag(handle, 1);
    if (result < 0) SCANENGINE_LOG(2, "NKSetProcessAllFileFlag(1) returned error: %d", result);
    result = plom_NKSetCharacterEnvType(charEnvType);
    if (result < 0) SCANENGINE_LOG(2, "NKSetCharacterEnvType(%d) returned error: %d", charEnvType, result);
    plom_NKSetConfig(handle, NKCFG_PROCESS_ALL_LAYERS, 1, nullptr);

    result = plom_NKSetAdvFileInfoCallBackFunc(handle, KvScanEngineCallbacks::AdvancedFileInfo());
    if (result < 0) {
      SCANENGINE_LOG(2, "PLOM_SetAdvFileInfoCallBackFunc returned error: %d", result);
      break;
    }
    result = plom_NKSetConfig(handle, NKCFG_AFI_ENABLE, AFI_LAYER_BGN_ID, nullptr);
    if (result < 0) {
      SCANENGINE_LOG(2, "enable AFI_LAYER_BGN_ID failed. returned error: %d", result);
      break;
    }
    prepared = true;
  } while (false);
  if (prepared) return 0;

  SCANENGINE_LOG(0, "_loadScanEngine ERROR_QUIT PLOMQuit() handle= %u", static_cast<unsigned>(handle));
  if (handle != 0) QuitHandle(handle);
  handle = 0;
  return -1;
}

int PLOMScanEngine::_readVirusPattern(long handle, long oldHandle, const char* namePrefix, const char* folder) {
  SCANENGINE_LOG(3, "PLOMScanEngine::_readVirusPattern");
  return KvScanEngineSupport::ReadPattern(PlomReader(), handle, oldHandle, namePrefix, folder);
}

// ---- version texts: empty only without a static handle or on an engine error --

int PLOMScanEngine::GetEngineVersion(char* buf, unsigned long len) {
  NKVERSION version;
  memset(&version, 0, sizeof(version));
  if (!m_bStaticInitSuccess || plom_NKGetVersion(&version) != 0) {
    KvScanEngineSupport::EmptyText(buf, len);
    return 0;
  }
  KvScanEngineSupport::EngineVersionText(version, buf, len);
  return 0;
}

int PLOMScanEngine::GetPatternVersion(char* buf, unsigned long len) {
  unsigned long version = 0;
  if (!m_bStaticInitSuccess || plom_NKGetCurrentPatternFileInternalVersion(msVhdl, &version) != 0) {
    KvScanEngineSupport::EmptyText(buf, len);
    return 0;
  }
  KvScanEngineSupport::PatternVersionText(static_cast<unsigned>(version), buf, len);
  return 0;
}

int PLOMScanEngine::GetFurtherPatternVersion(const char* namePrefix, char* buf, unsigned long len) {
  uint32_t version = 0;
  if (!m_bStaticInitSuccess || plom_NKGetPatternProperty(msVhdl, NK_PTNPROP_VERSION, namePrefix, &version) < 0) {
    KvScanEngineSupport::EmptyText(buf, len);
    return 0;
  }
  KvScanEngineSupport::PatternVersionText(version, buf, len);
  return 0;
}

int PLOMScanEngine::GetKVAPatternVersion(char* buf, unsigned long len) {
  return GetFurtherPatternVersion("xwaptn.", buf, len);
}
int PLOMScanEngine::GetKVBlackPatternVersion(char* buf, unsigned long len) {
  return GetFurtherPatternVersion("kvblack.", buf, len);
}
int PLOMScanEngine::GetKVWhitePatternVersion(char* buf, unsigned long len) {
  return GetFurtherPatternVersion("kvwhite.", buf, len);
}

// ---- per object --------------------------------------------------------------

PLOMScanEngine::PLOMScanEngine(unsigned short charEnvType) : m_bInstanceInitSuccess(false), m_hInstance(0) {
  if (!m_bStaticInitSuccess) {
    SCANENGINE_LOG(0, "invalid statically initialized handle");
    return;
  }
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

long PLOMScanEngine::GetRunningHandle() { return m_hInstance; }
bool PLOMScanEngine::IsInstanceInitSuccess() { return m_bInstanceInitSuccess; }

int PLOMScanEngine::GetVirusInfo(long handle, int selector, NKVirusInfo* records, int reserved) {
  return CallBound(plom_NKGetVirusInfo, handle, selector, records, reserved);
}
int PLOMScanEngine::ReadVirusPattern(long newHandle, long sharedHandle, const char* namePrefix, long* out) {
  KvMutexGuard guard(SimpleMutex::nk_lock);
  return CallBound(plom_NKReadVirusPattern, newHandle, sharedHandle, namePrefix, out);
}
int PLOMScanEngine::GetLastPattern(const char* folder, const char* namePrefix, NKPtnCheckInfo* info, int reserved) {
  return CallBound(plom_NKGetLastPattern, folder, namePrefix, info, reserved);
}
int PLOMScanEngine::SetPatternPath(long handle, const char* folder) {
  return CallBound(plom_NKSetPatternPath, handle, folder);
}
int PLOMScanEngine::SetProcessFileCallBackFunc(long handle, NKPROCESSFILECB callback) {
  return CallBound(plom_NKSetProcessFileCallBackFunc, handle, callback);
}
int PLOMScanEngine::SetProcessAllFileInArcFlag(long handle, int flag) {
  return CallBound(plom_NKSetProcessAllFileInArcFlag, handle, flag);
}
int PLOMScanEngine::SetProcessAllFileFlag(long handle, int flag) {
  return CallBound(plom_NKSetProcessAllFileFlag, handle, flag);
}
int PLOMScanEngine::SetCharacterEnvType(int type) { return CallBound(plom_NKSetCharacterEnvType, type); }
int PLOMScanEngine::SetConfig(unsigned id, unsigned value, unsigned* out) {
  return CallBound(plom_NKSetConfig, m_hInstance, id, value, out);
}
int PLOMScanEngine::Quit(long handle) { return CallBound(plom_NKQuit, handle); }
int PLOMScanEngine::SetTempPath(long /*handle*/, const char* folder) {
  return CallBound(plom_NKSetTempPath, m_hInstance, folder);
}
int PLOMScanEngine::SetExtractFileSizeLimit(unsigned bytes) {
  return CallBound(plom_NKSetExtractFileSizeLimit, m_hInstance, bytes);
}
int PLOMScanEngine::SetDecompressLayer(int layers) { return CallBound(plom_NKSetDecompressLayer, m_hInstance, layers); }
int PLOMScanEngine::SetExtractArchiveFlag(int flag) {
  return CallBound(plom_NKSetExtractArchiveFlag, m_hInstance, flag);
}
int PLOMScanEngine::SetSmartDecompressFlag(int flag) {
  return CallBound(plom_NKSetSmartDecompressFlag, m_hInstance, flag);
}
int PLOMScanEngine::SetCleanZipFlag(int flag) { return CallBound(plom_NKSetCleanZipFlag, m_hInstance, flag); }
int PLOMScanEngine::SetStripMacroFlag(int flag) { return CallBound(plom_NKSetStripMacroFlag, m_hInstance, flag); }
int PLOMScanEngine::SetScanMacroFlag(int flag) { return CallBound(plom_NKSetScanMacroFlag, m_hInstance, flag); }
int PLOMScanEngine::SetScanGenericMacroFlag(int flag) {
  return CallBound(plom_NKSetScanGenericMacroFlag, m_hInstance, flag);
}
int PLOMScanEngine::OpenResource(const void* data, short kind, short reserved1, long reserved2, long length,
                                 _NKHANDLE** out) {
  return CallBound(plom_NKOpenResource, data, kind, reserved1, reserved2, length, out);
}
int PLOMScanEngine::SetVirusAction(int action) { return CallBound(plom_NKSetVirusAction, m_hInstance, action); }
int PLOMScanEngine::ScanResource(RESOURCE* res, void* parameter) {
  return CallBound(plom_NKScanResource, m_hInstance, res, parameter);
}
int PLOMScanEngine::CloseResource(_NKHANDLE* res) { return CallBound(plom_NKCloseResource, res); }
int PLOMScanEngine::GetVirusPropertyByName(const char* name, unsigned id, void* reserved, NKPropertyBuffer* out) {
  return CallBound(plom_NKGetVirusPropertyByName, m_hInstance, name, id, reserved, out);
}
int PLOMScanEngine::DataType(long handle, const void* data, int length, NKDTYPE* out) {
  return CallBound(plom_NKDataType, handle, data, length, out);
}
int PLOMScanEngine::ResourceDataType(long handle, const char* path, int kind, long reserved, long length,
                                     NKDTYPE* out) {
  return CallBound(plom_NKResourceDataType, handle, path, kind, reserved, length, out);
}
int PLOMScanEngine::GetVersion(NKVERSION* out) { return CallBound(plom_NKGetVersion, out); }
int PLOMScanEngine::GetCurrentPatternFileInternalVersion(unsigned long* out) {
  return CallBound(plom_NKGetCurrentPatternFileInternalVersion, msVhdl, out);
}
int PLOMScanEngine::GetPatternProperty(unsigned id, const char* namePrefix, unsigned* out) {
  return CallBound(plom_NKGetPatternProperty, msVhdl, id, namePrefix, out);
}
int PLOMScanEngine::SetHeuristicLevel(unsigned short level) {
  return CallBound(plom_NKSetHeuristicLevel, m_hInstance, level);
}
int PLOMScanEngine::SetConfigEx(unsigned id, void* value, void* out) {
  return CallBound(plom_NKSetConfigEx, m_hInstance, id, value, out);
}

// NOKSIScanEngine.cpp - the virus-scan engine wrapper: libnoksi bound at run
// time, one static handle holding the patterns, one handle per object
// sharing them. See NOKSIScanEngine.h for the calling order and locking.
#include "NOKSIScanEngine.h"

#include <string.h>

#include "KvPathUtil.h"
#include "KvRWLock.h"
#include "KvScanEngineCallbacks.h"
#include "KvScanEngineSupport.h"
#include "dynNOKSI.h"

long NOKSIScanEngine::msVhdl = 0;
bool NOKSIScanEngine::m_bStaticInitSuccess = false;
bool NOKSIScanEngine::m_bNeedLoadPattern = false;
bool NOKSIScanEngine::m_bPatternLoaded = false;

namespace {

const char kProductId[] = "ZRN3.0";
// Room for the engine folder, so that "/libnoksi.so" still fits.
const size_t kEngineFolderRoom = 992;
const size_t kPatternFolderRoom = 1024;

KvPatternReader NoksiReader() { return {dynamic_NKReadVirusPattern, dynamic_NKGetLastPattern, "NKReadVirusPattern"}; }

// An engine call through the binding. An engine that is not bound (never
// started, or cleaned up: the pointers then point into a closed library)
// answers NK_ERR_BAD_HANDLE instead of being called.
template <typename Entry, typename... Args>
int CallBound(Entry entry, Args... args) {
  if (!NOKSI_is_loaded() || entry == nullptr) return NK_ERR_BAD_HANDLE;
  return entry(args...);
}

}  // namespace

// ---- process-wide level ----------------------------------------------------

std::string NOKSIScanEngine::GetLatestEnginePath() {
  return KvScanEngineSupport::LatestPath(KV_COMPONENT_ENGINE_NOKSI, kEngineFolderRoom);
}

std::string NOKSIScanEngine::GetLatestPatternPath() {
  return KvScanEngineSupport::LatestPath(KV_COMPONENT_PATTERN_NOKSI, kPatternFolderRoom);
}

unsigned short NOKSIScanEngine::StaticInit(unsigned short charEnvType, bool loadPatterns) {
  std::string path = GetLatestEnginePath() + "/libnoksi.so";
  if (NOKSI_dynamic_load(path.c_str()) != 0) return kEngineNotBound;

  m_bNeedLoadPattern = loadPatterns;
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
    if (msVhdl != 0) NKQuit(msVhdl);
    m_bStaticInitSuccess = false;
    SCANENGINE_LOG(0, "After NKQuit in StaticCleanup");
  }
  msVhdl = 0;
  m_bPatternLoaded = false;
  SCANENGINE_LOG(0, "Before _unloadNOKSI");
  NOKSI_dynamic_unload();
  SCANENGINE_LOG(0, "After _unloadNOKSI");
  return 0;
}

int NOKSIScanEngine::NKQuit(long handle) {
  KvMutexGuard guard(SimpleMutex::nk_lock);
  return dynamic_NKQuit(handle);
}

int NOKSIScanEngine::LoadScanEngine(long oldHandle, long& handle, unsigned short charEnvType, bool loadPatterns) {
  int result;
  {
    KvMutexGuard guard(SimpleMutex::nk_lock);
    result = dynamic_NKInit(0, kProductId, 0, &handle);
  }
  if (result != 0) {
    SCANENGINE_LOG(0, "NKInit returned error: %d", result);
    handle = 0;
    return result;
  }
  if (loadPatterns && LoadPatterns(oldHandle, handle) != 0) {
    SCANENGINE_LOG(0, "_loadScanEngine ERROR_QUIT NKQuit() handle= %u", static_cast<unsigned>(handle));
    if (handle != 0) NKQuit(handle);
    handle = 0;
    return -1;
  }
  SetScanConfiguration(handle, charEnvType);
  return 0;
}

int NOKSIScanEngine::LoadPatterns(long oldHandle, long& handle) {
  SCANENGINE_LOG(3, "OldVhdl = %d, NewVhdl = %d", static_cast<int>(oldHandle), static_cast<int>(handle));
  std::string folder = GetLatestPatternPath();
  int result = dynamic_NKSetPatternPath(handle, folder.c_str());
  if (result != 0) SCANENGINE_LOG(0, "NKSetPatternPath returned error: %d", result);

  result = _readVirusPattern(handle, oldHandle, nullptr, folder.c_str());
  if (result != 0) {
    SCANENGINE_LOG(0, "_readVirusPattern returned error: %d", result);
    return result;
  }
  // Only the static handle reads the further patterns; object handles get
  // them through the sharing above.
  if (!m_bStaticInitSuccess) KvScanEngineSupport::ReadFurtherPatterns(NoksiReader(), handle, folder.c_str());
  return 0;
}

int NOKSIScanEngine::SetScanConfiguration(long& handle, unsigned short charEnvType) {
  int result = dynamic_NKSetProcessFileCallBackFunc(handle, KvScanEngineCallbacks::ProcessFile());
  if (result != 0) SCANENGINE_LOG(0, "NKSetProcessFileCallBackFunc returned error: %d", result);
  result = dynamic_NKSetProcessAllFileInArcFlag(handle, 1);
  if (result < 0) SCANENGINE_LOG(2, "NKSetProcessAllFileInArcFlag(1) returned error: %d", result);
  result = dynamic_NKSetProcessAllFileFlag(handle, 1);
  if (result < 0) SCANENGINE_LOG(2, "NKSetProcessAllFileFlag(1) returned error: %d", result);
  result = dynamic_NKSetCharacterEnvType(charEnvType);
  if (result < 0) SCANENGINE_LOG(2, "NKSetCharacterEnvType(%d) returned error: %d", charEnvType, result);
  dynamic_NKSetConfig(handle, NKCFG_PROCESS_ALL_LAYERS, 1, nullptr);
  return 0;
}

int NOKSIScanEngine::_readVirusPattern(long handle, long oldHandle, const char* namePrefix, const char* folder) {
  SCANENGINE_LOG(3, "NOKSIScanEngine::_readVirusPattern");
  return KvScanEngineSupport::ReadPattern(NoksiReader(), handle, oldHandle, namePrefix, folder);
}

// ---- version texts ---------------------------------------------------------

int NOKSIScanEngine::GetEngineVersion(char* buf, unsigned long len) {
  // A failing engine call gives an empty text too, as every other getter
  // does, rather than leaving the caller's buffer unset.
  NKVERSION version;
  memset(&version, 0, sizeof(version));
  if (!m_bStaticInitSuccess || dynamic_NKGetVersion(&version) != 0) {
    KvScanEngineSupport::EmptyText(buf, len);
    return 0;
  }
  KvScanEngineSupport::EngineVersionText(version, buf, len);
  return 0;
}

int NOKSIScanEngine::GetPatternVersion(char* buf, unsigned long len) {
  unsigned long version = 0;
  if (!m_bPatternLoaded || dynamic_NKGetCurrentPatternFileInternalVersion(msVhdl, &version) != 0) {
    KvScanEngineSupport::EmptyText(buf, len);
    return 0;
  }
  KvScanEngineSupport::PatternVersionText(static_cast<unsigned>(version), buf, len);
  return 0;
}

int NOKSIScanEngine::GetFurtherPatternVersion(const char* namePrefix, char* buf, unsigned long len) {
  uint32_t version = 0;
  if (!m_bPatternLoaded || dynamic_NKGetPatternProperty(msVhdl, NK_PTNPROP_VERSION, namePrefix, &version) < 0) {
    KvScanEngineSupport::EmptyText(buf, len);
    return 0;
  }
  KvScanEngineSupport::PatternVersionText(version, buf, len);
  return 0;
}

int NOKSIScanEngine::GetKVAPatternVersion(char* buf, unsigned long len) {
  return GetFurtherPatternVersion("xwaptn.", buf, len);
}
int NOKSIScanEngine::GetKVBlackPatternVersion(char* buf, unsigned long len) {
  return GetFurtherPatternVersion("kvblack.", buf, len);
}
int NOKSIScanEngine::GetKVWhitePatternVersion(char* buf, unsigned long len) {
  return GetFurtherPatternVersion("kvwhite.", buf, len);
}

// ---- per object --------------------------------------------------------------

NOKSIScanEngine::NOKSIScanEngine(unsigned short charEnvType) : m_bInstanceInitSuccess(false), m_hInstance(0) {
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
  if (m_bInstanceInitSuccess && m_hInstance != 0) {
    NKQuit(m_hInstance);
    m_hInstance = 0;
  }
  m_bInstanceInitSuccess = false;
}

long NOKSIScanEngine::GetRunningHandle() { return m_hInstance; }
bool NOKSIScanEngine::IsInstanceInitSuccess() { return m_bInstanceInitSuccess; }

int NOKSIScanEngine::GetVirusInfo(long handle, int selector, NKVirusInfo* records, int reserved) {
  return CallBound(dynamic_NKGetVirusInfo, handle, selector, records, reserved);
}
int NOKSIScanEngine::ReadVirusPattern(long newHandle, long sharedHandle, const char* namePrefix, long* out) {
  return CallBound(dynamic_NKReadVirusPattern, newHandle, sharedHandle, namePrefix, out);
}
int NOKSIScanEngine::GetLastPattern(const char* folder, const char* namePrefix, NKPtnCheckInfo* info, int reserved) {
  return CallBound(dynamic_NKGetLastPattern, folder, namePrefix, info, reserved);
}
int NOKSIScanEngine::SetPatternPath(long handle, const char* folder) {
  return CallBound(dynamic_NKSetPatternPath, handle, folder);
}
int NOKSIScanEngine::SetProcessFileCallBackFunc(long handle, NKPROCESSFILECB callback) {
  return CallBound(dynamic_NKSetProcessFileCallBackFunc, handle, callback);
}
int NOKSIScanEngine::SetProcessAllFileInArcFlag(long handle, int flag) {
  return CallBound(dynamic_NKSetProcessAllFileInArcFlag, handle, flag);
}
int NOKSIScanEngine::SetProcessAllFileFlag(long handle, int flag) {
  return CallBound(dynamic_NKSetProcessAllFileFlag, handle, flag);
}
int NOKSIScanEngine::SetCharacterEnvType(int type) { return CallBound(dynamic_NKSetCharacterEnvType, type); }
int NOKSIScanEngine::SetConfig(unsigned id, unsigned value, unsigned* out) {
  return CallBound(dynamic_NKSetConfig, m_hInstance, id, value, out);
}
int NOKSIScanEngine::Quit(long handle) { return CallBound(dynamic_NKQuit, handle); }
int NOKSIScanEngine::SetTempPath(long /*handle*/, const char* folder) {
  return CallBound(dynamic_NKSetTempPath, m_hInstance, folder);
}
int NOKSIScanEngine::SetExtractFileSizeLimit(unsigned bytes) {
  return CallBound(dynamic_NKSetExtractFileSizeLimit, m_hInstance, bytes);
}
int NOKSIScanEngine::SetDecompressLayer(int layers) {
  return CallBound(dynamic_NKSetDecompressLayer, m_hInstance, layers);
}
int NOKSIScanEngine::SetExtractArchiveFlag(int flag) {
  return CallBound(dynamic_NKSetExtractArchiveFlag, m_hInstance, flag);
}
int NOKSIScanEngine::SetSmartDecompressFlag(int flag) {
  return CallBound(dynamic_NKSetSmartDecompressFlag, m_hInstance, flag);
}
int NOKSIScanEngine::SetCleanZipFlag(int flag) { return CallBound(dynamic_NKSetCleanZipFlag, m_hInstance, flag); }
int NOKSIScanEngine::SetStripMacroFlag(int flag) { return CallBound(dynamic_NKSetStripMacroFlag, m_hInstance, flag); }
int NOKSIScanEngine::SetScanMacroFlag(int flag) { return CallBound(dynamic_NKSetScanMacroFlag, m_hInstance, flag); }
int NOKSIScanEngine::SetScanGenericMacroFlag(int flag) {
  return CallBound(dynamic_NKSetScanGenericMacroFlag, m_hInstance, flag);
}
int NOKSIScanEngine::OpenResource(const void* data, short kind, short reserved1, long reserved2, long length,
                                  _NKHANDLE** out) {
  return CallBound(dynamic_NKOpenResource, data, kind, reserved1, reserved2, length, out);
}
int NOKSIScanEngine::SetVirusAction(int action) { return CallBound(dynamic_NKSetVirusAction, m_hInstance, action); }
int NOKSIScanEngine::ScanResource(RESOURCE* res, void* parameter) {
  return CallBound(dynamic_NKScanResource, m_hInstance, res, parameter);
}
int NOKSIScanEngine::CloseResource(_NKHANDLE* res) { return CallBound(dynamic_NKCloseResource, res); }
int NOKSIScanEngine::GetVirusPropertyByName(const char* name, unsigned id, void* reserved, NKPropertyBuffer* out) {
  return CallBound(dynamic_NKGetVirusPropertyByName, m_hInstance, name, id, reserved, out);
}
int NOKSIScanEngine::DataType(long handle, const void* data, int length, NKDTYPE* out) {
  return CallBound(dynamic_NKDataType, handle, data, length, out);
}
int NOKSIScanEngine::ResourceDataType(long handle, const char* path, int kind, long reserved, long length,
                                      NKDTYPE* out) {
  return CallBound(dynamic_NKResourceDataType, handle, path, kind, reserved, length, out);
}
int NOKSIScanEngine::GetVersion(NKVERSION* out) { return CallBound(dynamic_NKGetVersion, out); }
int NOKSIScanEngine::GetCurrentPatternFileInternalVersion(unsigned long* out) {
  return CallBound(dynamic_NKGetCurrentPatternFileInternalVersion, msVhdl, out);
}
int NOKSIScanEngine::GetPatternProperty(unsigned id, const char* namePrefix, unsigned* out) {
  return CallBound(dynamic_NKGetPatternProperty, msVhdl, id, namePrefix, out);
}
int NOKSIScanEngine::SetHeuristicLevel(unsigned short level) {
  return CallBound(dynamic_NKSetHeuristicLevel, m_hInstance, level);
}

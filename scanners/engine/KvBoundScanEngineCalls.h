// KvBoundScanEngineCalls.h - the member definitions of KvBoundScanEngine,
// included by the two wrappers' .cpp files, each of which instantiates the
// template once for its own binding.
#ifndef SCANNERS_ENGINE_KVBOUNDSCANENGINECALLS_H
#define SCANNERS_ENGINE_KVBOUNDSCANENGINECALLS_H

#include <stdint.h>
#include <string.h>

#include "KvBoundScanEngine.h"
#include "KvPartTypeCache.h"
#include "KvRWLock.h"
#include "KvScanEngineCallbacks.h"
#include "KvScanEngineSupport.h"

// Routes engine operations through function pointers fetched from Table's static accessors.
// InitHandle has to produce a handle before LoadPatterns and ConfigureScan can work on it; these
// three and QuitHandle invoke the engine entries without Call, while the forwarding methods hand
// an entry and its arguments to Call. Many settings, and ScanResource, act on the object's
// m_hInstance, whereas the pattern version queries ask the static msVhdl. The version text methods
// build on those queries and leave the formatting to KvScanEngineSupport.
template <typename Table>
long KvBoundScanEngine<Table>::msVhdl = 0;
// As a static member of a template, this exists once per Table, so the two bindings do not share
// it. It has to stay false until LoadPatterns has finished for the static handle: set earlier, it
// would make that call skip the further patterns.
template <typename Table>
bool KvBoundScanEngine<Table>::m_bStaticInitSuccess = false;

namespace kv_bound_scan_engine {
const char kProductId[] = "ZRN3.0";
}  // namespace kv_bound_scan_engine

// ---- making a handle -------------------------------------------------------

template <typename Table>
int KvBoundScanEngine<Table>::InitHandle(long& handle) {
  // Declared outside the block so that the result outlives the guard; nk_lock is released before
  // anything is logged.
  int result;
  {
    KvMutexGuard guard(SimpleMutex::nk_lock);
    result = Table::NKInit()(0, kv_bound_scan_engine::kProductId, 0, &handle);
  }
  if (result != 0) {
    SCANENGINE_LOG(0, "NKInit returned error: %d", result);
    // Whatever the failed call may have written is replaced, so a caller sees 0 and not a
    // half-made handle.
    handle = 0;
  }
  return result;
}

// Ends a handle under the same nk_lock that InitHandle takes, so starting and ending handles
// through these two methods never overlap. It goes straight to the engine entry, where Quit goes
// through Call.
template <typename Table>
int KvBoundScanEngine<Table>::QuitHandle(long handle) {
  KvMutexGuard guard(SimpleMutex::nk_lock);
  return Table::NKQuit()(handle);
}

// Sets the pattern folder, reads the main pattern (null name prefix), then reads the further
// patterns while the static handle is still being set up. A failed folder call is logged and the
// read is tried anyway; a failed main read ends the method with its error. Further patterns that
// fail are logged inside ReadFurtherPatterns and do not change the 0 returned here.
template <typename Table>
int KvBoundScanEngine<Table>::LoadPatterns(long oldHandle, long handle, const char* folder) {
  SCANENGINE_LOG(3, "OldVhdl = %d, NewVhdl = %d", static_cast<int>(oldHandle), static_cast<int>(handle));
  int result = Table::NKSetPatternPath()(handle, folder);
  if (result != 0) SCANENGINE_LOG(0, "NKSetPatternPath returned error: %d", result);
  // Bundles the binding's entries so that the recovery code in KvScanEngineSupport need not be a
  // template. The initializer is positional, so its order must follow the members of
  // KvPatternReader. ReadPattern takes nk_lock around each read, which is why no guard is held
  // here.
  const KvPatternReader reader = {Table::NKReadVirusPattern(), Table::NKGetLastPattern(), Table::ReadPatternName()};
  result = KvScanEngineSupport::ReadPattern(reader, handle, oldHandle, nullptr, folder);
  if (result != 0) {
    SCANENGINE_LOG(0, "_readVirusPattern returned error: %d", result);
    return result;
  }
  // Only the static handle reads the further patterns; object handles get
  // them through the sharing above.
  if (!m_bStaticInitSuccess) KvScanEngineSupport::ReadFurtherPatterns(reader, handle, folder);
  return 0;
}

// Applies the scan settings to a new handle. With requireCallback true, a failed callback
// registration is returned at once and the later settings are not made; with false it is logged
// and the set-up goes on. Errors from the other settings never reach the caller, who then gets 0.
template <typename Table>
int KvBoundScanEngine<Table>::ConfigureScan(long handle, unsigned short charEnvType, bool requireCallback) {
  // The callback is whatever KvScanEngineCallbacks holds at this moment, so Register has to run
  // first; before that the pointer passed is null. A later Register does not change the pointer
  // already passed for this handle.
  int result = Table::NKSetProcessFileCallBackFunc()(handle, KvScanEngineCallbacks::ProcessFile());
  if (result != 0) {
    SCANENGINE_LOG(0, "NKSetProcessFileCallBackFunc returned error: %d", result);
    if (requireCallback) return result;
  }
  result = Table::NKSetProcessAllFileInArcFlag()(handle, 1);
  // From here on just negative results are logged as errors; a positive one passes silently,
  // unlike the callback check above.
  if (result < 0) SCANENGINE_LOG(2, "NKSetProcessAllFileInArcFlag(1) returned error: %d", result);
  result = Table::NKSetProcessAllFileFlag()(handle, 1);
  if (result < 0) SCANENGINE_LOG(2, "NKSetProcessAllFileFlag(1) returned error: %d", result);
  // This call takes no handle, so the setting is not addressed to the handle being configured,
  // unlike those around it.
  result = Table::NKSetCharacterEnvType()(charEnvType);
  if (result < 0) SCANENGINE_LOG(2, "NKSetCharacterEnvType(%d) returned error: %d", charEnvType, result);
  Table::NKSetConfig()(handle, NKCFG_PROCESS_ALL_LAYERS, 1, nullptr);
  return 0;
}

// ---- forwarding --------------------------------------------------------------

template <typename Table>
long KvBoundScanEngine<Table>::GetRunningHandle() {
  return m_hInstance;
}
template <typename Table>
bool KvBoundScanEngine<Table>::IsInstanceInitSuccess() {
  return m_bInstanceInitSuccess;
}
template <typename Table>
int KvBoundScanEngine<Table>::GetVirusInfo(long handle, int selector, NKVirusInfo* records, int reserved) {
  return Call(Table::NKGetVirusInfo(), handle, selector, records, reserved);
}
// Holds nk_lock for the whole call, the same mutex used by InitHandle, QuitHandle and
// KvScanEngineSupport::ReadPattern, so a pattern read made here cannot run alongside any of those.
template <typename Table>
int KvBoundScanEngine<Table>::ReadVirusPattern(long newHandle, long sharedHandle, const char* namePrefix, long* out) {
  KvMutexGuard guard(SimpleMutex::nk_lock);
  return Call(Table::NKReadVirusPattern(), newHandle, sharedHandle, namePrefix, out);
}
template <typename Table>
int KvBoundScanEngine<Table>::GetLastPattern(const char* folder, const char* namePrefix, NKPtnCheckInfo* info,
                                             int reserved) {
  return Call(Table::NKGetLastPattern(), folder, namePrefix, info, reserved);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetPatternPath(long handle, const char* folder) {
  return Call(Table::NKSetPatternPath(), handle, folder);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetProcessFileCallBackFunc(long handle, NKPROCESSFILECB callback) {
  return Call(Table::NKSetProcessFileCallBackFunc(), handle, callback);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetProcessAllFileInArcFlag(long handle, int flag) {
  return Call(Table::NKSetProcessAllFileInArcFlag(), handle, flag);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetProcessAllFileFlag(long handle, int flag) {
  return Call(Table::NKSetProcessAllFileFlag(), handle, flag);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetCharacterEnvType(int type) {
  return Call(Table::NKSetCharacterEnvType(), type);
}
// Acts on m_hInstance. ConfigureScan calls the engine entry itself because it has to address the
// handle passed to it.
template <typename Table>
int KvBoundScanEngine<Table>::SetConfig(unsigned id, unsigned value, unsigned* out) {
  return Call(Table::NKSetConfig(), m_hInstance, id, value, out);
}
template <typename Table>
int KvBoundScanEngine<Table>::Quit(long handle) {
  return Call(Table::NKQuit(), handle);
}
// The handle argument is ignored: the folder is set on m_hInstance whichever handle the caller
// names.
template <typename Table>
int KvBoundScanEngine<Table>::SetTempPath(long /*handle*/, const char* folder) {
  return Call(Table::NKSetTempPath(), m_hInstance, folder);
}
// This setter and the flag and layer setters after it take no handle and change m_hInstance, so
// the object's handle must be in place before they are called.
template <typename Table>
int KvBoundScanEngine<Table>::SetExtractFileSizeLimit(unsigned bytes) {
  return Call(Table::NKSetExtractFileSizeLimit(), m_hInstance, bytes);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetDecompressLayer(int layers) {
  return Call(Table::NKSetDecompressLayer(), m_hInstance, layers);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetExtractArchiveFlag(int flag) {
  return Call(Table::NKSetExtractArchiveFlag(), m_hInstance, flag);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetSmartDecompressFlag(int flag) {
  return Call(Table::NKSetSmartDecompressFlag(), m_hInstance, flag);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetCleanZipFlag(int flag) {
  return Call(Table::NKSetCleanZipFlag(), m_hInstance, flag);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetStripMacroFlag(int flag) {
  return Call(Table::NKSetStripMacroFlag(), m_hInstance, flag);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetScanMacroFlag(int flag) {
  return Call(Table::NKSetScanMacroFlag(), m_hInstance, flag);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetScanGenericMacroFlag(int flag) {
  return Call(Table::NKSetScanGenericMacroFlag(), m_hInstance, flag);
}
// No engine handle is involved. The _NKHANDLE pointer delivered through out is of the type that
// CloseResource takes.
template <typename Table>
int KvBoundScanEngine<Table>::OpenResource(const void* data, short kind, short reserved1, long reserved2, long length,
                                           _NKHANDLE** out) {
  return Call(Table::NKOpenResource(), data, kind, reserved1, reserved2, length, out);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetVirusAction(int action) {
  return Call(Table::NKSetVirusAction(), m_hInstance, action);
}
template <typename Table>
int KvBoundScanEngine<Table>::ScanResource(RESOURCE* res, void* parameter) {
  return Call(Table::NKScanResource(), m_hInstance, res, parameter);
}
template <typename Table>
int KvBoundScanEngine<Table>::CloseResource(_NKHANDLE* res) {
  return Call(Table::NKCloseResource(), res);
}
template <typename Table>
int KvBoundScanEngine<Table>::GetVirusPropertyByName(const char* name, unsigned id, void* reserved,
                                                     NKPropertyBuffer* out) {
  return Call(Table::NKGetVirusPropertyByName(), m_hInstance, name, id, reserved, out);
}
// Asks the engine for the type of a block of data, going through KvPartTypeCache when the engine
// is loaded and the input is usable. Otherwise the arguments go unchanged to Call, whose result is
// returned.
template <typename Table>
int KvBoundScanEngine<Table>::DataType(long handle, const void* data, int length, NKDTYPE* out) {
  // Once per part and mail (the mail's cache, when its scan installed one).
  auto entry = Table::NKDataType();
  // The length test must come before the cast to size_t below: a length of -1 would turn into the
  // largest size_t value.
  if (!Table::IsLoaded() || entry == nullptr || data == nullptr || length < 0) return Call(entry, handle, data, length, out);
  // The cache is given the entry address, data and length, but not the handle, so it cannot tell
  // two handles apart. The lambda captures by reference and must therefore run before this method
  // returns. It writes to the pointer the cache supplies, not directly to out.
  return KvPartTypeCache::Type(
      reinterpret_cast<const void*>(entry), data, static_cast<size_t>(length),
      [&](NKDTYPE* type) { return Call(entry, handle, data, length, type); }, out);
}
// Goes to the engine on each call; the part type cache is used by DataType alone.
template <typename Table>
int KvBoundScanEngine<Table>::ResourceDataType(long handle, const char* path, int kind, long reserved, long length,
                                               NKDTYPE* out) {
  return Call(Table::NKResourceDataType(), handle, path, kind, reserved, length, out);
}
template <typename Table>
int KvBoundScanEngine<Table>::GetVersion(NKVERSION* out) {
  return Call(Table::NKGetVersion(), out);
}
// Asks msVhdl, the static handle, so the answer does not depend on this object's m_hInstance.
template <typename Table>
int KvBoundScanEngine<Table>::GetCurrentPatternFileInternalVersion(unsigned long* out) {
  return Call(Table::NKGetCurrentPatternFileInternalVersion(), msVhdl, out);
}
template <typename Table>
int KvBoundScanEngine<Table>::GetPatternProperty(unsigned id, const char* namePrefix, unsigned* out) {
  return Call(Table::NKGetPatternProperty(), msVhdl, id, namePrefix, out);
}
template <typename Table>
int KvBoundScanEngine<Table>::SetHeuristicLevel(unsigned short level) {
  return Call(Table::NKSetHeuristicLevel(), m_hInstance, level);
}

// ---- version texts -----------------------------------------------------------

template <typename Table>
int KvBoundScanEngine<Table>::GetEngineVersion(char* buf, unsigned long len) {
  // A failing engine call gives an empty text too, rather than leaving the
  // caller's buffer unset.
  NKVERSION version;
  memset(&version, 0, sizeof(version));
  // The flag is tested first, so the engine is not called before static set-up has succeeded. Both
  // outcomes return 0; a caller recognises failure by the empty text.
  if (!m_bStaticInitSuccess || Call(Table::NKGetVersion(), &version) != 0) {
    KvScanEngineSupport::EmptyText(buf, len);
    return 0;
  }
  KvScanEngineSupport::EngineVersionText(version, buf, len);
  return 0;
}

// Gives the main pattern's version as text. It waits for Table::PatternsReady(), not for
// m_bStaticInitSuccess, since the query needs loaded patterns. As in GetEngineVersion, failure
// shows as empty text with a return of 0.
template <typename Table>
int KvBoundScanEngine<Table>::GetPatternVersion(char* buf, unsigned long len) {
  unsigned long version = 0;
  if (!Table::PatternsReady() || Call(Table::NKGetCurrentPatternFileInternalVersion(), msVhdl, &version) != 0) {
    KvScanEngineSupport::EmptyText(buf, len);
    return 0;
  }
  // Where unsigned long has 64 bits, the cast keeps the low 32.
  KvScanEngineSupport::PatternVersionText(static_cast<unsigned>(version), buf, len);
  return 0;
}

// Shared by the three getters below, which differ just in the prefix. A negative result counts as
// failure here, while GetPatternVersion rejects any nonzero one; a positive result therefore still
// leads to a formatted version.
template <typename Table>
int KvBoundScanEngine<Table>::GetFurtherPatternVersion(const char* namePrefix, char* buf, unsigned long len) {
  uint32_t version = 0;
  if (!Table::PatternsReady() ||
      Call(Table::NKGetPatternProperty(), msVhdl, NK_PTNPROP_VERSION, namePrefix, &version) < 0) {
    KvScanEngineSupport::EmptyText(buf, len);
    return 0;
  }
  KvScanEngineSupport::PatternVersionText(version, buf, len);
  return 0;
}

// The prefix, with its trailing dot, must match the one ReadFurtherPatterns loads by in
// KvScanEngineSupport.cpp. The same holds for the next two getters.
template <typename Table>
int KvBoundScanEngine<Table>::GetKVAPatternVersion(char* buf, unsigned long len) {
  return GetFurtherPatternVersion("xwaptn.", buf, len);
}
template <typename Table>
int KvBoundScanEngine<Table>::GetKVBlackPatternVersion(char* buf, unsigned long len) {
  return GetFurtherPatternVersion("kvblack.", buf, len);
}
template <typename Table>
int KvBoundScanEngine<Table>::GetKVWhitePatternVersion(char* buf, unsigned long len) {
  return GetFurtherPatternVersion("kvwhite.", buf, len);
}

#endif  // SCANNERS_ENGINE_KVBOUNDSCANENGINECALLS_H

// kv_delva_wrapper.cpp - see CDelvaWrapper.h.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "CCloudwellSetting.h"
#include "CDelvaWrapper.h"
#include "KvCommonUtil.h"
#include "KvEngineBinding.h"
#include "KvPathUtil.h"
#include "KvProcessInfo.h"
#include "dynDELVA.h"
#include "notes/osenv.h"
#include "notes/runtime.h"

// Runs one process-wide DELVA engine, loaded at run time, and gives each object its own container
// and context on it. StaticInit loads the library, starts logging and the engine and prepares the
// shared cache; StaticCleanup undoes this when the last reference goes. In between,
// InitScanContext builds the container and context, the setters put options on the container, and
// RateURL and then GetResult work on the context. Engine calls whose result is checked here count
// as failed at zero or below.
int CDelvaWrapper::ms_refCount = 0;
// StaticInit and StaticCleanup take this as writers. InitScanContext takes it as a reader, so the
// engine cannot be torn down while a container is being built.
kv_LOG_CRWLock CDelvaWrapper::ms_lock;
char CDelvaWrapper::ms_version[128] = {0};
// The 32 extra bytes hold the "/zrntemp/Delva.cache" that InitCache appends: 20 characters and the
// final zero, so even the longest data directory fits.
char CDelvaWrapper::ms_cachePath[MAXPATH + 32] = {0};
// Null means there is no cache; scanning goes on without one.
KV_UF_OBJECT CDelvaWrapper::ms_cache = nullptr;
int CDelvaWrapper::ms_logLevel = -1;

namespace {

constexpr uint32_t kCacheBytes = 4u * 1024 * 1024;

// Copies text into a fixed field of `size` bytes (the last one stays zero).
void CopyField(char* field, size_t size, const std::string& text) {
  // Longer text is cut without notice: 300 characters in a field of 257 bytes keep the first 256.
  // The size must be at least 1, as size - 1 would wrap round at 0.
  size_t n = std::min(text.size(), size - 1);
  memcpy(field, text.data(), n);
  field[n] = 0;
}

}  // namespace

bool CDelvaWrapper::LoadDelva() {
  char path[1100] = {0};
  KvEngineBinding::LibraryPath(KV_COMPONENT_ENGINE_DELVA, 1023, "libdelva.so", path, sizeof path);
  // Unlike the engine calls, the loader reports success with zero.
  if (DELVA_dynamic_load(path) != 0) {
    KVLOG(0, "Fail to load the URL-filtering engine %s", path);
    return false;
  }
  return true;
}

bool CDelvaWrapper::InitLog() {
  long value = OSGetEnvironmentLong("DelvaDebug");
  if (value < 1) {
    ms_logLevel = -1;
    return true;
  }
  // Shifts the setting to a level counted from 0 and caps it: 1 gives 0, 3 gives 2, and 9 gives 4.
  ms_logLevel = static_cast<int>(std::min(value, 5L)) - 1;
  dynamic_KV_UF_initLog(1, DelvaDebugLog, DelvaLogCheck);
  return true;
}

bool CDelvaWrapper::InitEngine() {
  KV_UF_ENGINE_INIT init;
  memset(&init, 0, sizeof init);
  init.reserved = 0;
  init.mode = 3;
  int result = dynamic_KV_UF_initEngEx(nullptr, 0, &init);
  if (result <= 0) {
    KVLOG(0, "DELVA Initialize Engine failed: %d", result);
    return false;
  }
  const char* version = nullptr;
  // Emptied first, so a failed query leaves an empty version and not that of an earlier start. The
  // engine counts as started either way.
  ms_version[0] = 0;
  if (dynamic_KV_UF_getEngineVersion(nullptr, 0, 0, &version) > 0 && version != nullptr)
    CopyField(ms_version, sizeof ms_version, version);
  return true;
}

// Runs under the writer lock of StaticInit. It returns nothing because a missing cache does not
// stop the start: the failure is logged and ms_cache stays null.
void CDelvaWrapper::InitCache() {
  char data[MAXPATH] = {0};
  OSGetDataDirectory(data);
  snprintf(ms_cachePath, sizeof ms_cachePath, "%s/zrntemp/Delva.cache", data);
  KV_UF_CACHE_INIT init;
  memset(&init, 0, sizeof init);
  init.size_bytes = kCacheBytes;
  int result = dynamic_KV_UF_initObject(&ms_cache, 0, &init, sizeof init);
  if (result <= 0) {
    KVLOG(0, "Fail to init cache object: %d", result);
    ms_cache = nullptr;
    return;
  }
  KV_UF_CACHE_FILE file = {ms_cachePath};
  result = dynamic_KV_UF_manipulateObject(ms_cache, KV_UF_OBJECT_LOAD, &file, sizeof file);
  // The cache object is kept after a failed load and is still written to the file by CleanCache.
  if (result <= 0) KVLOG(1, "Fail to load cache file: %d", result);
}

void CDelvaWrapper::CleanCache() {
  if (ms_cache == nullptr) return;
  KV_UF_CACHE_FILE file = {ms_cachePath};
  // Saving has to come before the un-init, which gives up the object that holds the data. A failed
  // save does not keep the object alive.
  int result = dynamic_KV_UF_manipulateObject(ms_cache, KV_UF_OBJECT_SAVE, &file, sizeof file);
  if (result <= 0) KVLOG(0, "DELVA dump cache failed: %d", result);
  result = dynamic_KV_UF_uninitObject(&ms_cache);
  if (result <= 0) KVLOG(0, "DELVA un-init object failed: %d", result);
  // Cleared even when the un-init failed, so that no later InitScanContext loads a dead handle.
  ms_cache = nullptr;
}

// Each call that returns true must be matched by one StaticCleanup. Only the call that finds the
// count at 0 does the work; later ones just raise it, for example from 1 to 2.
bool CDelvaWrapper::StaticInit() {
  kv_LOG_CWriterSentry guard(ms_lock);
  if (ms_refCount > 0) {
    ++ms_refCount;
    KVLOG(2, "CDelvaWrapper reference count increase to %d", ms_refCount);
    return true;
  }
  if (!LoadDelva()) return false;
  if (!InitLog() || !InitEngine()) {
    // Gives back the library loaded just above. The count is still 0, so the next call starts
    // again from the beginning.
    DELVA_dynamic_unload();
    return false;
  }
  InitCache();
  ms_refCount = 1;
  KVLOG(1, "CDelvaWrapper::StaticInit successfully");
  return true;
}

void CDelvaWrapper::StaticCleanup() {
  kv_LOG_CWriterSentry guard(ms_lock);
  if (ms_refCount == 0) return;
  if (ms_refCount > 1) {
    --ms_refCount;
    KVLOG(2, "CDelvaWrapper reference count decrease to %d", ms_refCount);
    return;
  }
  // The order matters: the cache is saved and released while the engine is up, then the engine is
  // ended, and the library goes last because both steps call into it.
  CleanCache();
  int result = dynamic_KV_UF_uninitEngEx();
  if (result <= 0) KVLOG(0, "DELVA Uninitialize Engine failed: %d", result);
  DELVA_dynamic_unload();
  ms_refCount = 0;
  KVLOG(1, "CDelvaWrapper::StaticCleanup successfully");
}

std::string CDelvaWrapper::GetEngineVer() {
  kv_LOG_CReaderSentry guard(ms_lock);
  return ms_version;
}

int CDelvaWrapper::ReferenceCount() {
  kv_LOG_CReaderSentry guard(ms_lock);
  return ms_refCount;
}

bool CDelvaWrapper::InitScanContext(bool withCache) {
  kv_LOG_CReaderSentry guard(ms_lock);
  if (ms_refCount == 0) return false;
  // Drops what an earlier call left, so an object can be initialised again without leaking its old
  // container and context.
  CleanScanContext();
  KV_UF_CONTAINER_INIT init = {".", "ZRKQ50", "ZQJ"};
  int result = dynamic_KV_UF_initContainer(&m_container, &init, sizeof init);
  if (result <= 0) {
    KVLOG(0, "DELVA init container failed:%d", result);
    m_container = nullptr;
    return false;
  }
  // The cache is optional: if it is absent or cannot be loaded, the container is used without it.
  if (withCache && ms_cache != nullptr) {
    result = dynamic_KV_UF_loadObject(m_container, ms_cache);
    if (result <= 0) KVLOG(1, "Fail to load cache into container: %d", result);
  }
  result = dynamic_KV_UF_initCtx2(m_container, &m_context);
  if (result <= 0) {
    KVLOG(0, "DELVA init context failed:%d", result);
    m_context = nullptr;
    // Undoes the container, so a failed call leaves both handles null and the setters and RateURL
    // refuse to work.
    dynamic_KV_UF_uninitContainer(&m_container);
    m_container = nullptr;
    return false;
  }
  uint32_t flags = 1;
  // The result is not looked at; a refused flag is logged by SetOption and the context stays
  // usable.
  SetOption(KV_UF_OPTION_CONTEXT_FLAGS, &flags, sizeof flags, "context flags");
  return true;
}

bool CDelvaWrapper::CleanScanContext() {
  // The context was made from the container, so it is released first. Null handles are skipped,
  // which makes repeated calls harmless.
  if (m_context != nullptr) {
    int result = dynamic_KV_UF_uninitCtx2(&m_context);
    if (result <= 0) KVLOG(1, "DELVA un-init context failed: %d", result);
  }
  if (m_container != nullptr) {
    int result = dynamic_KV_UF_uninitContainer(&m_container);
    if (result <= 0) KVLOG(1, "DELVA un-init container failed: %d", result);
  }
  m_context = nullptr;
  m_container = nullptr;
  return true;
}

// All setters but the extra headers go through here. Without a container it returns false and logs
// nothing; name serves only the log line.
bool CDelvaWrapper::SetOption(int option, const void* value, int size, const char* name) {
  if (m_container == nullptr) return false;
  int result = dynamic_KV_UF_setContainerOpt(m_container, option, value, size);
  if (result <= 0) {
    KVLOG(1, "Set %s failed: %d", name, result);
    return false;
  }
  return true;
}

bool CDelvaWrapper::SetRatingServer(const CCloudwellServer& server) {
  KV_UF_RS_INFO info;
  memset(&info, 0, sizeof info);
  info.port = server.GetPort();
  CopyField(info.host, 257, server.GetIdentity());
  return SetOption(KV_UF_OPTION_RS_INFO, &info, sizeof info, "KV_UF_OPTION_RS_INFO");
}

bool CDelvaWrapper::SetProxyOption(const CCloudwellServer& server) {
  const CProxy& proxy = server.GetProxy();
  KV_UF_PROXY_INFO info;
  memset(&info, 0, sizeof info);
  // With the proxy off, the record is still sent, all zero and with type 0, rather than the call
  // being left out.
  if (proxy.IsEnable()) {
    switch (proxy.GetPrototol()) {
      case CProxy::kHttp: info.type = 1; break;
      case CProxy::kSocks4: info.type = 2; break;
      case CProxy::kSocks5: info.type = 3; break;
      default: info.type = 0; break;
    }
    info.port = proxy.GetPort();
    CopyField(info.host, sizeof info.host, proxy.GetIdentity());
    // Credentials only for a proxy in use: they are never handed on idle.
    CopyField(info.user, sizeof info.user, proxy.GetUserName());
    CopyField(info.password, sizeof info.password, proxy.GetPassword());
  }
  return SetOption(KV_UF_OPTION_PROXY_INFO, &info, sizeof info, "KV_UF_OPTION_PROXY_INFO");
}

bool CDelvaWrapper::SetRatingType(unsigned type) {
  uint32_t value = type;
  return SetOption(KV_UF_OPTION_RATING_TYPE, &value, sizeof value, "rating type");
}

bool CDelvaWrapper::SetRetryFlag(bool retry) {
  uint8_t value = retry ? 1 : 0;
  return SetOption(KV_UF_OPTION_RETRY, &value, sizeof value, "retry flag");
}

// Both results are ignored, so true does not mean that the engine accepted the options.
bool CDelvaWrapper::SetCommonOption() {
  uint32_t protocol = 1;
  SetOption(KV_UF_OPTION_RATING_PROTOCOL, &protocol, sizeof protocol, "KV_UF_OPTION_RATING_PROTOCOL");
  uint32_t timeout = 5;
  SetOption(KV_UF_OPTION_RS_TIMEOUT, &timeout, sizeof timeout, "KV_UF_OPTION_RS_TIMEOUT");
  return true;
}

bool CDelvaWrapper::SetQRPXExtraHeader(int queryMode) {
  char address[128] = {0};
  char isIPv6 = 0;
  if (!GetFirstIPAddress(address, sizeof address, &isIPv6)) address[0] = 0;
  // The array owns the value strings, so the pointers taken with c_str() below stay valid during
  // each engine call.
  const std::pair<const char*, std::string> headers[] = {
      {"A", queryMode == 1 ? "1" : "0"},
      {isIPv6 ? "C" : "B", address},
      {"D", kProductGuid},
      {"E", kProductGuid},
      {"F", "ZRKQ"},
      {"G", "5.5"},
      {"H", ""},
      {"I", ""},
      {"J", ""},
  };
  for (const auto& header : headers) {
    KV_UF_EXTRA_HEADER record;
    memset(&record, 0, sizeof record);
    record.kind = 1;
    record.name = header.first;
    record.value = header.second.c_str();
    // No container gives 0 and so takes the failure path. The loop stops at the first failure, and
    // headers set before it stay set.
    int result =
        m_container ? dynamic_KV_UF_setContainerOpt(m_container, KV_UF_OPTION_EXTRA_HEADER, &record, sizeof record) : 0;
    if (result <= 0) {
      KVLOG(1, "Fail to set extra header(%s, %s), Error Code:%d", header.first, header.second.c_str(), result);
      return false;
    }
    KVLOG(3, "Success to set extra header(%s, %s)", header.first, header.second.c_str());
  }
  return true;
}

// Returns true even without a container, when nothing is set, and ignores the result of each
// setter. Global servers get rating type 514 with retry; others get type 3, no retry and the extra
// headers.
bool CDelvaWrapper::SetSmartServer(const CCloudwellServer& server) {
  if (m_container == nullptr) return true;
  SetRatingServer(server);
  SetProxyOption(server);
  SetCommonOption();
  if (server.IsGlobalCWN()) {
    SetRatingType(514);
    SetRetryFlag(true);
  } else {
    SetRatingType(3);
    SetRetryFlag(false);
    SetQRPXExtraHeader(server.GetQueryMode());
  }
  return true;
}

// Needs a successful InitScanContext. GetResult reads from the same context, so it belongs after
// the rating on the same object.
bool CDelvaWrapper::RateURL(KV_UF_URLREQ_INFO& request) {
  if (m_context == nullptr) return false;
  int result = dynamic_KV_UF_rateURLCtx(m_context, 0, &request, sizeof request);
  if (result <= 0) {
    KVLOG(1, "DELVA rate URL failed:%d", result);
    return false;
  }
  return true;
}

bool CDelvaWrapper::GetResult(KV_UF_RATING_DATA_EX& result) {
  if (m_context == nullptr) return false;
  int rc = dynamic_KV_UF_getResult(m_context, 0, &result, sizeof result);
  if (rc <= 0) {
    KVLOG(1, "DELVA Get Result failed:%d", rc);
    return false;
  }
  return true;
}

int CDelvaWrapper::DelvaDebugLog(int level, const char*, const char* file, int line, const char*, unsigned long,
                                 const char* text) {
  // The text goes through "%s", so percent signs in it are not read as formats. Levels above 3 are
  // logged as 3.
  KvCommonUtil::LogDebugMessage(file ? file : "delva", line, std::min(level, 3), "%s", text ? text : "");
  return 1;
}

// With ms_logLevel at 2, levels 0 to 2 pass and 3 is refused; at -1 everything is refused.
int CDelvaWrapper::DelvaLogCheck(int level) { return ms_logLevel >= 0 && level <= ms_logLevel ? 1 : 0; }

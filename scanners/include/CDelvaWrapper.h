// CDelvaWrapper.h - the only code that talks to the URL-filtering engine
// (libdelva, loaded at run time from the newest engine/delva version folder).
//
// The engine is started once per process behind a reference count: the URL
// scanner's StaticInit takes one reference, every status checker one for its
// life; the last StaticCleanup saves the shared 4 MB rating cache into
// zrntemp/Delva.cache and unloads the engine. Each owner (the URL scanner of
// a scan thread, a status checker) has its own container and rating context,
// configured for one cloud protection server at a time (SetSmartServer), and
// rates one URL at a time. While the engine is not started no entry point is
// called: an object then has no container and rates nothing.
//
// Proxy credentials are handed to the engine only when the proxy is on, and
// are never written to the debug log.
#ifndef SCANNERS_CDELVAWRAPPER_H
#define SCANNERS_CDELVAWRAPPER_H

#include <string>

#include "KvRWLock.h"
#include "delva/delva_api.h"
#include "notes/oslib.h"

class CCloudwellServer;

class CDelvaWrapper {
 public:
  // The product identifier sent to local servers in headers "D" and "E".
  static constexpr const char* kProductGuid = "6f1c2a9e-4b7d-4e35-9a06-2d8b51c7e0f4";

  CDelvaWrapper() = default;
  ~CDelvaWrapper() { CleanScanContext(); }
  CDelvaWrapper(const CDelvaWrapper&) = delete;
  CDelvaWrapper& operator=(const CDelvaWrapper&) = delete;

  // Takes one reference; the first loads and starts the engine. False (and
  // nothing counted) when the library, its log or the engine cannot start.
  static bool StaticInit();
  // Returns one reference; the last saves the cache and unloads.
  static void StaticCleanup();
  static std::string GetEngineVer();
  static int ReferenceCount();
  // The engine log level of notes.ini DelvaDebug (-1: off).
  static int EngineLogLevel() { return ms_logLevel; }

  // Container and rating context (with the shared cache when withCache);
  // false while the engine is not started or when they cannot be made.
  bool InitScanContext(bool withCache);
  // Frees context and container; true.
  bool CleanScanContext();
  bool HasContext() const { return m_context != nullptr; }

  // Configures the container for a server; true (does nothing without one).
  bool SetSmartServer(const CCloudwellServer& server);
  bool RateURL(KV_UF_URLREQ_INFO& request);
  bool GetResult(KV_UF_RATING_DATA_EX& result);

  bool SetRatingServer(const CCloudwellServer& server);
  bool SetProxyOption(const CCloudwellServer& server);
  bool SetRatingType(unsigned type);
  bool SetRetryFlag(bool retry);
  bool SetCommonOption();
  // The nine extra headers of a local server; false at the first refusal.
  bool SetQRPXExtraHeader(int queryMode);

  // The engine's log callbacks.
  static int DelvaDebugLog(int level, const char* module, const char* file, int line, const char* function,
                           unsigned long thread, const char* text);
  static int DelvaLogCheck(int level);

 private:
  static bool LoadDelva();
  static bool InitLog();
  static bool InitEngine();
  static void InitCache();
  static void CleanCache();
  bool SetOption(int option, const void* value, int size, const char* name);

  static int ms_refCount;
  static kv_LOG_CRWLock ms_lock;
  static char ms_version[128];
  static char ms_cachePath[MAXPATH + 32];  // the data directory and "/zrntemp/Delva.cache"
  static KV_UF_OBJECT ms_cache;
  static int ms_logLevel;

  KV_UF_CONTAINER m_container = nullptr;
  KV_UF_CTX m_context = nullptr;
};

#endif  // SCANNERS_CDELVAWRAPPER_H

// Library start and stop, and the per-policy engines.
//
// A factory whose policy cannot be applied returns null and releases the
// engine: an engine without its policy would let every scan through.
#include <cstdio>
#include <new>

#include "kvdlppe/KVDLPPEConstants.h"
#include "kvdlppe/KVDLPPEImplDataTypes.h"
#include "kvdlppe/KVDLPPolicyEngine.h"
#include "qfnvmap/QFNVMap.h"
#include "qfnvmap/QFNVMapFactory.h"
#include "varnexapi/ApiState.h"
#include "varnexapi/IdentifierTables.h"
#include "varnexapi/VarnexApi.h"

namespace {

const char kEngineApiFile[] = "VarnexEngineApi.cpp";

// The library's remote fingerprint searcher: engines never reach a remote
// repository.
class KVDLPPERemoteSignatureSearcherImpl : public kvdlppe::KVDLPPERemoteSignatureSearcher {
 public:
  // Both overrides refuse without reading their arguments, so an engine given this searcher gets
  // no remote match. The object has no state of its own.
  bool validate() const override { return false; }
  bool search(std::string&, const std::string&, long long, long) override {
    VARNEX_DEBUG(kEngineApiFile, "Do remote signature search.\n");
    return false;
  }
};

// One static instance serves the global engine and each engine from InitPolicyEngine. Engines
// built over a collection get the library's own invalid searcher instead.
KVDLPPERemoteSignatureSearcherImpl NullSignatureSearcher;

// Stores the address of the map that the factory hands out by reference. A map that turns out
// invalid stays in g_pPolicyNVMap, so the caller must run releaseNVMap after a failure, as
// InitVarnex does. A null path fails before the global is touched.
bool _initNVMap(const char* path) {
  if (path == nullptr) return false;
  g_pPolicyNVMap = &qfbasic::QFNVMapFactory::createDefaultNVMap(path, false, true);
  if (!g_pPolicyNVMap->valid()) {
    VARNEX_ERROR(kEngineApiFile, "failed to create nvMap for (%s)", path);
    return false;
  }
  return true;
}

// The map came from the factory and has to go back through it, not through delete. Clearing the
// pointer makes a second call do nothing. Delete the global engine first, because it was
// constructed over this map.
void releaseNVMap() {
  if (g_pPolicyNVMap != nullptr) qfbasic::QFNVMapFactory::destroy(*g_pPolicyNVMap);
  g_pPolicyNVMap = nullptr;
}

// Loads the enum text into g_strPolicyEnum and parses it into g_pSAPolicyEnum. A null path skips
// the read and then fails on the empty text, so a start without an enum file ends in false here.
bool _initPolicyColl(const char* path) {
  g_strPolicyEnum.clear();
  if (path != nullptr) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
      VARNEX_ERROR(kEngineApiFile, "Failed to read policy enum file: %s!", path);
      return false;
    }
    char buffer[4096];
    size_t got = 0;
    // One byte of the buffer is held back for the terminator: at most 4095 bytes are read, so
    // buffer[4095] is the last place the zero can land.
    while ((got = fread(buffer, 1, sizeof buffer - 1, file)) > 0) {
      buffer[got] = '\0';
      g_strPolicyEnum.append(buffer);  // up to the first zero byte of the piece
    }
    fclose(file);
  }
  // Catches a null path and an empty file alike, and also a file whose pieces all begin with a
  // zero byte, since append then adds nothing.
  if (g_strPolicyEnum.empty()) {
    VARNEX_ERROR(kEngineApiFile, "Empty policy enum file: %s!", path ? path : "");
    return false;
  }
  // An enum that is already parsed is kept, and the text just read is not parsed again.
  if (g_pSAPolicyEnum != nullptr) return true;
  kvdlpxmlpolicy::_KVSAPolicyEnum* parsed = new kvdlpxmlpolicy::_KVSAPolicyEnum();
  if (!parsed->deserialize(g_strPolicyEnum)) {
    VARNEX_ERROR(kEngineApiFile, "Error happens during parsing XML policy enum file.");
    // A half-read enum is not kept: the next start parses afresh.
    delete parsed;
    return false;
  }
  // Published only after a successful parse, so a non-null g_pSAPolicyEnum is a completely read
  // one.
  g_pSAPolicyEnum = parsed;
  return true;
}

// Builds the argument map for the matching core. Of the caller's arguments only the entity match
// mode passes through; other keys are dropped. The three path keys are always present, and hold an
// empty string where the caller gave a null path.
VarnexArgs engineInitArgs(const std::string& nameFile, const std::string& entityFile, const std::string& searchConfig,
                          const VarnexArgs& args) {
  VarnexArgs init;
  init["KVDLPPE_EV_AMERICA_NAME_FILEPATH"] = nameFile;
  init["KVDLPPE_EV_DEF_FILEPATH"] = entityFile;
  init["KVDLPPE_SIG_SEARCHER_CFG_FILEPATH"] = searchConfig;
  auto mode = args.find("KVDLPPE_ENTITY_MATCH_MODE");
  if (mode != args.end()) init[mode->first] = mode->second;
  return init;
}

// Starts the process-wide part of the engine library, which both start functions need before an
// engine is built. Each stop function pairs it with deinit.
bool startMatchingCore(const std::string& nameFile, const std::string& entityFile, const std::string& searchConfig,
                       const VarnexArgs& args) {
  if (kvdlppe::KVDLPPolicyEngine::init(engineInitArgs(nameFile, entityFile, searchConfig, args))) return true;
  VARNEX_ERROR(kEngineApiFile,
               "cannot initialize policy engine americaNameFilepath(%s) entityValFilepath(%s) or cannot initialize "
               "index search engine with filepath(%s)",
               nameFile.c_str(), entityFile.c_str(), searchConfig.c_str());
  return false;
}

// Checks the map and the enum before starting the matching core, so a failure in either leaves no
// core to shut down. The map is not released here on failure; InitVarnex does that.
bool _initSearchEngine(const char* policyEnumPath, const std::string& nameFile, const std::string& entityFile,
                       const std::string& searchConfig, const VarnexArgs& args) {
  if (g_pPolicyNVMap == nullptr || !g_pPolicyNVMap->valid()) {
    VARNEX_ERROR(kEngineApiFile, " m_policyNVMap doesn't exist. Please create nvmap first! ");
    return false;
  }
  if (!_initPolicyColl(policyEnumPath)) {
    VARNEX_ERROR(kEngineApiFile, " cannot to initial policy enum file ");
    return false;
  }
  if (!startMatchingCore(nameFile, entityFile, searchConfig, args)) return false;
  if (g_pDlpPolicyEngine != nullptr) return true;
  bool fetchFailed = false;
  // The nothrow form only covers the allocation of the object. An exception from the constructor
  // itself travels up to the catch in InitVarnex.
  g_pDlpPolicyEngine = new (std::nothrow) kvdlppe::KVDLPPolicyEngine(*g_pPolicyNVMap, NullSignatureSearcher,
                                                                     kvdlppe::KVDLPPE_DFT_PLUGGER_ARGS, &fetchFailed);
  if (g_pDlpPolicyEngine == nullptr) {
    VARNEX_ERROR(kEngineApiFile, "cannot create KVDLPPolicyEngine!");
    // Undoes the init made by startMatchingCore a few lines above, so that a failed start does not
    // leave the core running.
    kvdlppe::KVDLPPolicyEngine::deinit();
    return false;
  }
  return true;
}

// An engine over a collection, or null (logged) when it cannot be made or
// its policy does not parse.
kvdlppe::KVDLPPolicyEngine* engineOverCollection(kvdlppd::KVDLPPDCollection& collection) {
  kvdlppe::KVDLPPolicyEngine* engine = new (std::nothrow) kvdlppe::KVDLPPolicyEngine(
      collection, kvdlppe::theKVDLPPEInvalidRemoteSignatureSearcher, kvdlppe::KVDLPPE_DFT_PLUGGER_ARGS, nullptr);
  if (engine == nullptr) {
    VARNEX_ERROR(kEngineApiFile, "failed at allocate memory for policy engine!");
    return nullptr;
  }
  // A collection without rules is a valid policy (its scans report that no
  // rule applies); only one that did not parse is refused.
  if (!engine->policyApplied()) {
    VARNEX_ERROR(kEngineApiFile, "the policy collection cannot be applied!");
    delete engine;
    return nullptr;
  }
  return engine;
}

}  // namespace

// InitVarnex creates the map and UnInitVarnex destroys it. InitPolicyEngine needs it, while the
// SaaS start never sets it up.
qfbasic::QFNVMap* g_pPolicyNVMap = nullptr;
// Doubles as the "already started" mark of InitVarnex.
kvdlppe::KVDLPPolicyEngine* g_pDlpPolicyEngine = nullptr;
std::string g_strPolicyEnum;
// Filled by both start functions and deleted by both stop functions.
kvdlpxmlpolicy::_KVSAPolicyEnum* g_pSAPolicyEnum = nullptr;
// The collection InitPolicyEngine4SaaS falls back on when its caller passes none;
// UnInitVarnex4SaaS deletes it.
kvdlppd::KVDLPPDCollection* g_pPredefinedPolicyColl = nullptr;
// Belongs to the SaaS start and stop only; InitVarnex does not look at it.
bool g_bVarnexInitialized = false;

// The function-local static is constructed on first use, and C++ makes that construction
// thread-safe. Code that only reads the identifier tables takes it shared; code that may change
// them takes it exclusively.
std::shared_mutex& varnexapi::tablesMutex() {
  static std::shared_mutex mutex;
  return mutex;
}

// Returns 1 only for a start that this call completed. The map comes first because
// _initSearchEngine refuses to run without a valid one.
extern "C" int InitVarnex(const char* policyEnumPath, const char* policyStorePath, const char* nameFilePath,
                          const char* entityFilePath, const char* searchConfigPath, const VarnexArgs& args) {
  try {
    // A second start leaves the running engine alone and returns 0, the same value as a failure.
    if (g_pDlpPolicyEngine != nullptr) {
      VARNEX_DEBUG(kEngineApiFile, "PolicyEngine reinitialize!");
      return 0;
    }
    if (!_initNVMap(policyStorePath)) {
      VARNEX_ERROR(kEngineApiFile, "Initialize NVMap failed(pPolFile = %s)", policyStorePath ? policyStorePath : "");
      releaseNVMap();
      return 0;
    }
    const std::string nameFile(nameFilePath ? nameFilePath : "");
    const std::string entityFile(entityFilePath ? entityFilePath : "");
    const std::string searchConfig(searchConfigPath ? searchConfigPath : "");
    if (!_initSearchEngine(policyEnumPath, nameFile, entityFile, searchConfig, args)) {
      VARNEX_ERROR(kEngineApiFile, "_initSearchEngine failed");
      releaseNVMap();
      return 0;
    }
    // The lock is taken only now, once the slow loading is over, and exclusively because fill
    // writes the tables.
    std::unique_lock<std::shared_mutex> guard(varnexapi::tablesMutex());
    varnexapi::IdentifierTables::fill();
    return 1;
  } catch (...) {
    VARNEX_ERROR(kEngineApiFile, "Exception happend.");
    return 0;
  }
}

// Starts the matching core without a policy store, whose path parameter is ignored, and without a
// global engine. Engines are then made one at a time from collections.
extern "C" int InitVarnex4SaaS(const char* policyEnumPath, const char*, const char* nameFilePath,
                               const char* entityFilePath, const char* searchConfigPath, const VarnexArgs& args) {
  try {
    if (g_bVarnexInitialized) {
      VARNEX_DEBUG(kEngineApiFile, "reinitialize DLP engine!");
      return 0;
    }
    const std::string nameFile(nameFilePath ? nameFilePath : "");
    const std::string entityFile(entityFilePath ? entityFilePath : "");
    const std::string searchConfig(searchConfigPath ? searchConfigPath : "");
    if (!startMatchingCore(nameFile, entityFile, searchConfig, args)) {
      VARNEX_ERROR(kEngineApiFile, "_initSearchEngine failed");
      return 0;
    }
    if (g_pPredefinedPolicyColl != nullptr) {
      VARNEX_ERROR(kEngineApiFile, "Try to reinitialize KVDLPPDCollection.");
    } else {
      _initPolicyColl(policyEnumPath);  // a missing enum only fails the conversions later
    }
    // Set last, so a start that failed earlier can be tried again.
    g_bVarnexInitialized = true;
    return 1;
  } catch (...) {
    VARNEX_ERROR(kEngineApiFile, "Exception happend.");
    return 0;
  }
}

// The engine goes before the map it was built over, and deinit follows once both are gone. Null
// pointers pass through the delete steps harmlessly. The result is 1 even after an exception.
extern "C" int UnInitVarnex() {
  try {
    delete g_pDlpPolicyEngine;
    g_pDlpPolicyEngine = nullptr;
    delete g_pSAPolicyEnum;
    g_pSAPolicyEnum = nullptr;
    releaseNVMap();
    kvdlppe::KVDLPPolicyEngine::deinit();
    std::unique_lock<std::shared_mutex> guard(varnexapi::tablesMutex());
    varnexapi::IdentifierTables::clearTemplates();
  } catch (...) {
    VARNEX_ERROR(kEngineApiFile, "Exception happend.");
  }
  return 1;
}

extern "C" int UnInitVarnex4SaaS() {
  try {
    delete g_pPredefinedPolicyColl;
    g_pPredefinedPolicyColl = nullptr;
    delete g_pSAPolicyEnum;
    g_pSAPolicyEnum = nullptr;
    kvdlppe::KVDLPPolicyEngine::deinit();
    // Cleared last, so a new start is accepted only after the teardown has gone through.
    g_bVarnexInitialized = false;
  } catch (...) {
    VARNEX_ERROR(kEngineApiFile, "Exception happend.");
  }
  return 1;
}

// Builds an engine over the shared map, then replaces its policy with the serialized one. It needs
// a successful InitVarnex first. The engine belongs to the caller, who gives it back through
// UninitPolicyEngine.
extern "C" kvdlppe::KVDLPPolicyEngine* InitPolicyEngine(const std::string& serializedPolicy, bool storePolicy) {
  try {
    if (g_pPolicyNVMap == nullptr) {
      VARNEX_ERROR(kEngineApiFile, "InitPolicyEngine failed, g_pPolicyNVMap is NULL");
      return nullptr;
    }
    bool fetchFailed = false;
    kvdlppe::KVDLPPolicyEngine* engine = new (std::nothrow) kvdlppe::KVDLPPolicyEngine(
        *g_pPolicyNVMap, NullSignatureSearcher, kvdlppe::KVDLPPE_DFT_PLUGGER_ARGS, &fetchFailed);
    if (engine == nullptr) {
      VARNEX_ERROR(kEngineApiFile, "cannot create KVDLPPolicyEngine!");
      return nullptr;
    }
    if (!engine->updatePolicy(serializedPolicy, storePolicy)) {
      VARNEX_ERROR(kEngineApiFile, "the serialized policy cannot be applied!");
      delete engine;
      return nullptr;
    }
    return engine;
  } catch (...) {
    VARNEX_ERROR(kEngineApiFile, "Exception happend.");
    return nullptr;
  }
}

// Turns any exception into null, so none crosses the C interface. The caller owns the engine.
extern "C" kvdlppe::KVDLPPolicyEngine* InitPolicyEngineEx(kvdlppd::KVDLPPDCollection& collection) {
  try {
    return engineOverCollection(collection);
  } catch (...) {
    VARNEX_ERROR(kEngineApiFile, "Exception happend.");
    return nullptr;
  }
}

// A null collection selects the predefined one, and the call fails if that is not loaded either.
extern "C" kvdlppe::KVDLPPolicyEngine* InitPolicyEngine4SaaS(kvdlppd::KVDLPPDCollection* collection) {
  try {
    if (collection != nullptr) return engineOverCollection(*collection);
    if (g_pPredefinedPolicyColl == nullptr) {
      VARNEX_ERROR(kEngineApiFile, "predefined policy is not inited!");
      return nullptr;
    }
    return engineOverCollection(*g_pPredefinedPolicyColl);
  } catch (...) {
    VARNEX_ERROR(kEngineApiFile, "Exception happend.");
    return nullptr;
  }
}

// Accepts null, since delete does. It returns 1 in every case, so the result says nothing about
// the release.
extern "C" int UninitPolicyEngine(kvdlppe::KVDLPPolicyEngine* engine) {
  try {
    delete engine;
  } catch (...) {
    VARNEX_ERROR(kEngineApiFile, "Exception happend.");
  }
  return 1;
}

int UninitPolicyEngine4SaaS(kvdlppe::KVDLPPolicyEngine* engine) { return UninitPolicyEngine(engine); }

extern "C" long GetTemplateNumber() {
  try {
    // A shared lock is enough, because size() changes nothing.
    std::shared_lock<std::shared_mutex> guard(varnexapi::tablesMutex());
    return static_cast<long>(g_mapTemplateIdName.size());
  } catch (...) {
    VARNEX_ERROR(kEngineApiFile, "Exception happend.");
    return 0;
  }
}

extern "C" int GetEntityNumber() { return 36; }

extern "C" int MergePolicy() { return 1; }

int ExportPolicy2(std::string&) { return 1; }

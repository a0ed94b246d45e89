// KVDLPPEContextImpl: the shared state of everything working for one engine:
// the plugger with the plugged implementations, the storage over the
// engine's store, the parsed policy with its per-environment cache, the
// caller's remote fingerprint searcher, the signature settings, the mutexes
// and the two flags telling that an update is under way.
//
// Engines create and destroy contexts only through createKVDLPPEContextImpl
// and destroyKVDLPPEContextImpl, which keep a register of live contexts.
// The single-argument constructor makes a free-standing context over the
// null store with no implementations plugged (for searchers under test).
#ifndef KVDLPPE_KVDLPPECONTEXTIMPL_H
#define KVDLPPE_KVDLPPECONTEXTIMPL_H

#include <map>
#include <string>

#include "kvdlppe/KVDLPPEImplDataTypes.h"
#include "kvdlppe/KVDLPPERuleObjects.h"
#include "kvdlppe/KVDLPPEStorage.h"
#include "qfbasic/mutex.h"

namespace qfbasic {
class QFNVMap;
}

namespace kvdlppe {

class KVDLPPEPlugger;
class KVDLPPEPluggerImpl;

class KVDLPPEContextImpl : public KVDLPPEContext {
 public:
  KVDLPPEContextImpl(qfbasic::QFNVMap& store, KVDLPPERemoteSignatureSearcher& remoteSearcher,
                     const std::map<std::string, std::string>& pluggerArgs);
  explicit KVDLPPEContextImpl(KVDLPPERemoteSignatureSearcher& remoteSearcher);
  ~KVDLPPEContextImpl() override;
  KVDLPPEContextImpl(const KVDLPPEContextImpl&) = delete;
  KVDLPPEContextImpl& operator=(const KVDLPPEContextImpl&) = delete;

  bool validate() const override { return !sigRepoUpdating && !policyUpdating; }
  bool isReadyToCaller() const { return validate(); }
  KVDLPPERemoteSignatureSearcher& theRemoteSigSearcher() { return remoteSigSearcher; }
  KVDLPPEPluggerImpl& thePlugger() const;

  // The searcher of that kind cached for env, or the null searcher. Each
  // lookup holds optimizedObjectsMutex while it reads the cache.
  KVDLPPEEntitySearcher& theOptimizedEntitySearcherOnDataScan(const _KVDLPPEEnvironment& env);
  KVDLPPEEntitySearcher& theOptimizedEntitySearcherOnDataMotion(const _KVDLPPEEnvironment& env);
  KVDLPPEKeywordSearcher& theOptimizedKeywordSearcherOnDataScan(const _KVDLPPEEnvironment& env);
  KVDLPPEKeywordSearcher& theOptimizedKeywordSearcherOnDataMotion(const _KVDLPPEEnvironment& env);
  // The cache entry of env or null, looked up under optimizedObjectsMutex.
  _KVDLPPEOptimizedObjects* findOptimizedObjects(const _KVDLPPEEnvironment& env);

  // Appends a titled block to the debug dump file (diagnostics only).
  void debugDumpout(const char* function, const char* sourceFile, int line, const std::string& text);

  KVDLPPERemoteSignatureSearcher& remoteSigSearcher;  // the caller's; not owned
  KVDLPPEPlugger* plugger;
  std::string debugDumpFilePath;
  KVDLPPEStorage storage;
  qfbasic::QFMutex optimizedObjectsMutex;  // recursive
  qfbasic::QFMutex signatureMutex;         // recursive
  bool sigRepoUpdating = false;
  bool policyUpdating = false;
  _KVDLPPEPolicy parsedPolicy;
  int sigGenSide = 2;      // SIGNATURE_GENERATOR_SIDE
  int sigSearchType = 16;  // SIGNATURE_SEARCHER_TYPE (strong table)
  int sigGenLevel = 6;     // SIGNATURE_GENERATOR_LEVEL; a started repository sets its own
  bool localSigRepoReady = false;
  // The parse target of the policy parser: parsedPolicy, or during an
  // update the fresh policy that replaces it only when the parse succeeds.
  _KVDLPPEPolicy* parseTarget;
};

KVDLPPEContext& createKVDLPPEContextImpl(qfbasic::QFNVMap& store, KVDLPPERemoteSignatureSearcher& remoteSearcher,
                                         const std::map<std::string, std::string>& pluggerArgs);
void destroyKVDLPPEContextImpl(KVDLPPEContext& ctx);

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPECONTEXTIMPL_H

// KVDLPPolicyEngine: the handle through which the library's exported
// interface works with one DLP policy. Each engine owns one engine context
// holding the plugged parser, optimizer, rule engine and searchers, the
// storage over its name-value store and the parsed policy.
//
// Process-wide: init() starts the matching core and registers the
// serializers once before any engine exists; deinit() stops it after the
// last engine is gone. Every operation of every engine runs under the one
// re-entrant reader/writer lock rwLock: changes take it for writing, queries
// and inference for reading, so any number of threads scan at once while
// engine creation, policy updates and destruction wait for them.
//
// A policy update parses into a fresh policy and swaps it in only when it
// parsed: a bad update leaves the engine with the policy it had.
#ifndef KVDLPPE_KVDLPPOLICYENGINE_H
#define KVDLPPE_KVDLPPOLICYENGINE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvdlppe/KVDLPPEDataTypes.h"
#include "kvdlppe/KVDLPPEImplDataTypes.h"

namespace qfbasic {
class QFNVMap;
class QFRWLock;
}  // namespace qfbasic

namespace kvdlppd {
class KVDLPPDCollection;
}

namespace kvdlppe {

class KVDLPPEContextImpl;

class KVDLPPolicyEngine {
 public:
  // Matching core start-up and shutdown (keys: the KVDLPPE_EV_*,
  // KVDLPPE_SIG_SEARCHER_CFG_FILEPATH and KVDLPPE_ENTITY_MATCH_MODE names).
  // init runs every step and answers whether all succeeded.
  static bool init(const std::map<std::string, std::string>& args);
  static bool deinit();

  // An engine over a name-value store: the stored policy, when there is one,
  // is applied; *fetchFailed (may be null) tells that a stored policy could
  // not be read back.
  KVDLPPolicyEngine(qfbasic::QFNVMap& store, KVDLPPERemoteSignatureSearcher& remoteSearcher,
                    const std::map<std::string, std::string>& pluggerArgs, bool* fetchFailed);
  // An engine over an in-memory policy collection; nothing is stored.
  KVDLPPolicyEngine(kvdlppd::KVDLPPDCollection& policy, KVDLPPERemoteSignatureSearcher& remoteSearcher,
                    const std::map<std::string, std::string>& pluggerArgs, bool* fetchFailed);
  ~KVDLPPolicyEngine();
  KVDLPPolicyEngine(const KVDLPPolicyEngine&) = delete;
  KVDLPPolicyEngine& operator=(const KVDLPPolicyEngine&) = delete;

  // True when the engine holds at least one rule (false after a
  // constructor's policy failed to load, or for a policy without rules).
  bool hasPolicy() const;
  // False when the policy given to the collection constructor did not
  // parse; such an engine must not be used, an empty but valid policy may.
  bool policyApplied() const { return constructedPolicyApplied; }

  // Policy updates (write lock). On failure the previous policy stays.
  bool updatePolicy(const std::string& serializedPolicy, bool store);
  bool updatePolicy(kvdlppd::KVDLPPDCollection& policy);
  uint64_t fetchPolicy(std::string& serializedPolicy);
  bool removePolicy();
  bool updateUtilArgs(const std::map<std::string, std::string>& args);

  // Inference and queries (read lock).
  bool inferOnDataMotion(_KVDLPPEResult& result, const _KVDLPPEEnvironment& env, const _KVDLPPEDocInfor& doc,
                         const _KVDLPPEChannelInfor& channel);
  bool inferOnDataScan(_KVDLPPEResult& result, const _KVDLPPEEnvironment& env, const _KVDLPPEDocInfor& doc);
  bool resolveAllPossibleCtrlActionsOnDataMotion(std::set<std::string>& ctrlActions,
                                                 const _KVDLPPEChannelInfor& channel, const _KVDLPPEEnvironment& env);
  bool resolveAllPossibleCtrlActionsOnDataMotion(std::set<std::string>& ctrlActions, const _KVDLPPEEnvironment& env);
  bool resolveAllPossibleChannelsOnDataMotion(std::set<std::string>& channels, const _KVDLPPEEnvironment& env);
  bool getDigitalAssetAttrsOnDataMotion(bool& usingFileAttribute, bool& usingDictionary, bool& usingEntity,
                                        bool& usingSigSearcher, const _KVDLPPEEnvironment& env);
  bool getDigitalAssetAttrsOnDataScan(bool& usingFileAttribute, bool& usingDictionary, bool& usingEntity,
                                      bool& usingSigSearcher, const _KVDLPPEEnvironment& env);
  bool getScanDefsOnDataScan(std::vector<_KVDLPPEScanDef>& scanDefs, const _KVDLPPEEnvironment& env);
  bool getBoundaries(std::vector<_KVDLPPEBoundary>& boundaries, const _KVDLPPEEnvironment& env);
  bool getMinBoundary(_KVDLPPEBoundary& boundary, const _KVDLPPEEnvironment& env);
  bool getEntityID(const std::string& name, long long& id);
  bool getDictionaryID(const std::string& name, long long& id);
  bool genSignature(std::vector<std::string>& signatures, size_t& normalizedTextLen, const char* data, size_t length,
                    bool isBinary);
  bool signatureSearch(std::string& reply, const std::string& request);

  // Fingerprint repository.
  bool updatingSignatureRepository();
  bool signatureRepositoryUpdated(const std::string& dirpath);
  bool removeSignatureRepository();
  bool getRemoteSignatureRepositoryReady(bool& ready);
  bool setRemoteSignatureRepositoryReady(bool ready);
  uint64_t fetchSigRepoDirpath(std::string& dirpath);

  // The engine context (for tests and the implementations).
  KVDLPPEContextImpl& context() { return *ctx; }

  static qfbasic::QFRWLock& rwLock;

 private:
  void applySignatureArgs(const std::map<std::string, std::string>& pluggerArgs);
  bool selectOptimized(const _KVDLPPEEnvironment& env, const char* function, bool& locked);

  KVDLPPEContextImpl* ctx;
  bool constructedPolicyApplied = true;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPOLICYENGINE_H

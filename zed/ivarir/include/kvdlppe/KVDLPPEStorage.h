// KVDLPPEStorage: an engine's persistent state in its name-value store under
// five fixed names: the serialized policy and its FNV-1 checksum (start
// value 0), the fingerprint repository directory and a checksum over its
// files, and the remote-repository-ready flag. A failure on either half of
// a pair deletes the pair. Takes no lock: the engine's lock orders callers.
#ifndef KVDLPPE_KVDLPPESTORAGE_H
#define KVDLPPE_KVDLPPESTORAGE_H

#include <string>

namespace qfbasic {
class QFNVMap;
}

namespace kvdlppe {

class KVDLPPEStorage {
 public:
  explicit KVDLPPEStorage(qfbasic::QFNVMap& store) : store(store) {}
  KVDLPPEStorage(const KVDLPPEStorage& other) : store(other.store) {}
  KVDLPPEStorage& operator=(const KVDLPPEStorage&) { return *this; }

  // FNV-1 64 over the text's bytes, start value 0.
  static unsigned long long policyChecksum(const std::string& text);

  bool hasPolicy() const;
  unsigned long long storePolicy(const std::string& policy);
  unsigned long long fetchPolicy(std::string& policy) const;
  bool removePolicy();

  bool hasSigRepoDirpath() const;
  unsigned long long setSigRepoDirpath(const std::string& dirpath);
  unsigned long long fetchSigRepoDirpath(std::string& dirpath);
  bool removeSigRepo();

  bool setRemoteSigRepoReady(bool ready);
  bool getRemoteSigRepoReady(bool& ready);

  qfbasic::QFNVMap& theStore() const { return store; }

 private:
  void deletePolicyPair() const;
  void deleteRepoPair() const;
  qfbasic::QFNVMap& store;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPESTORAGE_H

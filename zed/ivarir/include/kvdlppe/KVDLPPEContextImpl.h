// KVDLPPEContextImpl: the engine context, as far as the searchers use it:
// the caller's remote fingerprint searcher, the fingerprint generator's
// settings and the mutex that serialises starting, stopping and using the
// process-wide fingerprint generator and search system.
#ifndef KVDLPPE_KVDLPPECONTEXTIMPL_H
#define KVDLPPE_KVDLPPECONTEXTIMPL_H

#include "kvdlppe/KVDLPPEImplDataTypes.h"
#include "qfbasic/mutex.h"

namespace kvdlppe {

class KVDLPPEContextImpl : public KVDLPPEContext {
 public:
  explicit KVDLPPEContextImpl(KVDLPPERemoteSignatureSearcher& remoteSearcher)
      : remoteSigSearcher(remoteSearcher), signatureMutex(true) {}
  KVDLPPEContextImpl(const KVDLPPEContextImpl&) = delete;
  KVDLPPEContextImpl& operator=(const KVDLPPEContextImpl&) = delete;

  bool validate() const override { return !sigRepoUpdating && !policyUpdating; }
  bool isReadyToCaller() const { return validate(); }
  KVDLPPERemoteSignatureSearcher& theRemoteSigSearcher() { return remoteSigSearcher; }

  KVDLPPERemoteSignatureSearcher& remoteSigSearcher;  // the caller's; not owned
  qfbasic::QFMutex signatureMutex;                     // recursive
  bool sigRepoUpdating = false;
  bool policyUpdating = false;
  int sigGenSide = 2;     // SIGNATURE_GENERATOR_SIDE
  int sigSearchType = 16;  // SIGNATURE_SEARCHER_TYPE (strong table)
  int sigGenLevel = 6;    // SIGNATURE_GENERATOR_LEVEL; a started repository sets its own
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPECONTEXTIMPL_H

// The engine interfaces every engine component and caller shares: the
// validator base, the engine context as plugged implementations see it, and
// the remote fingerprint searcher a caller passes in; with the null remote
// searcher.
#ifndef KVDLPPE_KVDLPPEIMPLDATATYPES_H
#define KVDLPPE_KVDLPPEIMPLDATATYPES_H

#include <string>

namespace kvdlppe {

class KVDLPPEImplValidator {
 public:
  virtual ~KVDLPPEImplValidator() {}
  virtual bool validate() const = 0;
};

class KVDLPPEContext : public KVDLPPEImplValidator {
 public:
  ~KVDLPPEContext() override {}
};

// Sends a serialized remote fingerprint search request to the remote side
// and returns its serialized reply. Must accept concurrent calls.
class KVDLPPERemoteSignatureSearcher : public KVDLPPEImplValidator {
 public:
  ~KVDLPPERemoteSignatureSearcher() override {}
  virtual bool search(std::string& reply, const std::string& request, long long origFileId, long timeout) = 0;
};

// Refuses every search, leaving the reply untouched.
class KVDLPPEInvalidRemoteSignatureSearcher : public KVDLPPERemoteSignatureSearcher {
 public:
  bool validate() const override { return false; }
  bool search(std::string&, const std::string&, long long, long) override { return false; }
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEIMPLDATATYPES_H

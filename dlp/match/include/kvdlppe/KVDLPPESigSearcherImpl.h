// KVDLPPESigSearcherImpl: the fingerprint searcher of an engine context.
//
// Given a document's fingerprints it returns the registered documents they
// match, with a match level: locally through the fingerprint search system
// over a repository directory, or, when no local repository is usable,
// through the caller's remote searcher with the remote search message below.
// Starting it also starts the fingerprint generator with the context's side
// and level (the repository's level when one is loaded).
//
// The search system and the generator are process-wide and counted: this
// searcher releases only the starts it holds itself, so one context stopping
// never pulls the tables or the generator from under another.
//
// Remote search message: the QFDataStruct text of one scalar
// "TheDefaultInstanceName" holding the record's own struct text; request
// KVDLPPERemoteSigSearcherParam {timeout, origFileId, signatures,
// normalizedTextLen}; reply KVDLPPERemoteSigSearcherResult {origFileId,
// resultItems of {srcId, docId, matchLevel}}.
#ifndef KVDLPPE_KVDLPPESIGSEARCHERIMPL_H
#define KVDLPPE_KVDLPPESIGSEARCHERIMPL_H

#include <string>
#include <vector>

#include "kvdlppe/KVDLPPEContextImpl.h"
#include "kvdlppe/KVDLPPESearcherInterfaces.h"
#include "qfbasic/QFDataStruct.h"

namespace kvdlppe {

struct KVDLPPERemoteSigSearcherParam {
  long long timeout = -1;
  long long origFileId = -1;
  std::vector<std::string> signatures;
  unsigned long long normalizedTextLen = 0;
};

struct KVDLPPERemoteSigSearcherResultItem {
  long long srcId = -1;
  long long docId = -1;
  int matchLevel = -1;
};

struct KVDLPPERemoteSigSearcherResult {
  long long origFileId = -1;
  std::vector<KVDLPPERemoteSigSearcherResultItem> resultItems;
};

class QFSerdesForKVDLPPERemoteSigSearcherParam : public qfbasic::QFSerdes {
 public:
  void deserialize(const std::string& text, void* record) override;
  void serialize(const void* record, std::string& text) override;
};
class QFSerdesForKVDLPPERemoteSigSearcherResult : public qfbasic::QFSerdes {
 public:
  void deserialize(const std::string& text, void* record) override;
  void serialize(const void* record, std::string& text) override;
};
class QFSerdesForKVDLPPERemoteSigSearcherResultItem : public qfbasic::QFSerdes {
 public:
  void deserialize(const std::string& text, void* record) override;
  void serialize(const void* record, std::string& text) override;
};

// Registers the three message serializers; later calls change nothing.
void pluginSerdes();

// The message texts of a request and a reply (with the instance scalar).
std::string writeRemoteSigRequest(const KVDLPPERemoteSigSearcherParam& param);
bool readRemoteSigRequest(const std::string& text, KVDLPPERemoteSigSearcherParam& param);
std::string writeRemoteSigReply(const KVDLPPERemoteSigSearcherResult& result);
bool readRemoteSigReply(const std::string& text, KVDLPPERemoteSigSearcherResult& result);

class KVDLPPESigSearcherImpl : public KVDLPPESignatureSearcher {
 public:
  // Throws std::bad_cast unless ctx is a KVDLPPEContextImpl.
  explicit KVDLPPESigSearcherImpl(KVDLPPEContext& ctx);
  ~KVDLPPESigSearcherImpl() override;
  KVDLPPESigSearcherImpl(const KVDLPPESigSearcherImpl&) = delete;
  KVDLPPESigSearcherImpl& operator=(const KVDLPPESigSearcherImpl&) = delete;

  bool validate() const override { return true; }
  void setRemoteSigRepoReady(bool ready) override { remoteRepoReady = ready; }
  bool start(const std::string& repositoryDir) override;
  bool stop() override { return dispose(); }
  bool search(_KVDLPPESignatureSearchResult& result, long long origFileId, const std::vector<std::string>& signatures,
              size_t normalizedTextLen, long timeout, bool online) const override;
  bool dispose();
  bool localSearch(_KVDLPPESignatureSearchResult& result, const std::vector<std::string>& signatures,
                   size_t fileSize) const;

 private:
  KVDLPPEContextImpl& ctx;
  bool remoteRepoReady = false;
  std::string sigRepoDirpath;
  bool started = false;
  bool holdsSearchEngine = false;     // one start of the search system is ours
  bool holdsSignatureEngine = false;  // one start of the generator is ours
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPESIGSEARCHERIMPL_H

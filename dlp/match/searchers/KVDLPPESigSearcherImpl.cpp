// Fingerprint searcher and remote search message (see KVDLPPESigSearcherImpl.h).
#include "kvdlppe/KVDLPPESigSearcherImpl.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "qfbasic/QFFileOperation.h"
#include "qfbasic/module_named_logger.h"
#include "qxe/qf_search_system.h"
#include "qxe/qxeSignatureGenerator.h"

namespace kvdlppe {

using qfbasic::QFDataStruct;
using qfbasic::QFSerdeser;

// ---- message serializers ------------------------------------------------------

void QFSerdesForKVDLPPERemoteSigSearcherParam::serialize(const void* record, std::string& text) {
  // The caller passes the record as an untyped pointer, so the cast is right only when this
  // serializer is registered under the record's own type name, as pluginSerdes does.
  const KVDLPPERemoteSigSearcherParam& param = *static_cast<const KVDLPPERemoteSigSearcherParam*>(record);
  QFDataStruct data;
  data.setScalar("timeout", param.timeout);
  data.setScalar("origFileId", param.origFileId);
  for (const std::string& signature : param.signatures)
    if (!data.addVectorElement("signatures", typeid(std::string).name(), &signature)) break;
  data.setScalar("normalizedTextLen", param.normalizedTextLen);
  text = QFDataStruct::serialize(data);
}

// Reads the fields back under the names serialize wrote, so a key changed in one must change in
// the other. Signatures are appended to param, not replaced, so the caller passes a fresh record.
void QFSerdesForKVDLPPERemoteSigSearcherParam::deserialize(const std::string& text, void* record) {
  KVDLPPERemoteSigSearcherParam& param = *static_cast<KVDLPPERemoteSigSearcherParam*>(record);
  const QFDataStruct data = QFDataStruct::deserialize(text);
  data.getScalar("timeout", param.timeout);
  data.getScalar("origFileId", param.origFileId);
  data.getScalar("normalizedTextLen", param.normalizedTextLen);
  if (data.containsVector("signatures")) {
    for (const std::string& element : data.theVector("signatures")) {
      std::string signature;
      // Decoding stops at the first element that cannot be read and keeps those before it: if the
      // second of three is bad, param ends up with one signature.
      if (!QFDataStruct::deserialize(element, typeid(std::string).name(), &signature)) break;
      param.signatures.push_back(signature);
    }
  }
}

// Serves one hit. The reply's serializer reaches it through the item's type name when it adds
// vector elements, not by a direct call.
void QFSerdesForKVDLPPERemoteSigSearcherResultItem::serialize(const void* record, std::string& text) {
  const KVDLPPERemoteSigSearcherResultItem& item = *static_cast<const KVDLPPERemoteSigSearcherResultItem*>(record);
  QFDataStruct data;
  data.setScalar("srcId", item.srcId);
  data.setScalar("docId", item.docId);
  data.setScalar("matchLevel", item.matchLevel);
  text = QFDataStruct::serialize(data);
}

void QFSerdesForKVDLPPERemoteSigSearcherResultItem::deserialize(const std::string& text, void* record) {
  KVDLPPERemoteSigSearcherResultItem& item = *static_cast<KVDLPPERemoteSigSearcherResultItem*>(record);
  const QFDataStruct data = QFDataStruct::deserialize(text);
  data.getScalar("srcId", item.srcId);
  data.getScalar("docId", item.docId);
  data.getScalar("matchLevel", item.matchLevel);
}

// Nests the hits: each item is first turned into text by the serializer registered for its type,
// then stored as one element of "resultItems". The item type must therefore be registered as well
// as the result type.
void QFSerdesForKVDLPPERemoteSigSearcherResult::serialize(const void* record, std::string& text) {
  const KVDLPPERemoteSigSearcherResult& result = *static_cast<const KVDLPPERemoteSigSearcherResult*>(record);
  QFDataStruct data;
  data.setScalar("origFileId", result.origFileId);
  for (const KVDLPPERemoteSigSearcherResultItem& item : result.resultItems)
    if (!data.addVectorElement("resultItems", typeid(KVDLPPERemoteSigSearcherResultItem).name(), &item)) break;
  text = QFDataStruct::serialize(data);
}

// Appends the decoded hits to result.resultItems, so result should start empty. A reply without
// the vector is a valid one with no hits.
void QFSerdesForKVDLPPERemoteSigSearcherResult::deserialize(const std::string& text, void* record) {
  KVDLPPERemoteSigSearcherResult& result = *static_cast<KVDLPPERemoteSigSearcherResult*>(record);
  const QFDataStruct data = QFDataStruct::deserialize(text);
  data.getScalar("origFileId", result.origFileId);
  if (data.containsVector("resultItems")) {
    for (const std::string& element : data.theVector("resultItems")) {
      // A new item for each element, so no field value carries over from the hit before.
      KVDLPPERemoteSigSearcherResultItem item;
      if (!QFDataStruct::deserialize(element, typeid(KVDLPPERemoteSigSearcherResultItem).name(), &item)) break;
      result.resultItems.push_back(item);
    }
  }
}

namespace {
// These live at namespace scope, so they last as long as the program and do not depend on whoever
// calls pluginSerdes.
QFSerdesForKVDLPPERemoteSigSearcherParam paramSerdes;
QFSerdesForKVDLPPERemoteSigSearcherResultItem itemSerdes;
QFSerdesForKVDLPPERemoteSigSearcherResult resultSerdes;

// Wraps the record as the single scalar of an outer structure, under the default instance name.
// The type name selects the serializer, so pluginSerdes has to run before any message is written
// or read.
template <typename Record>
std::string writeMessage(const Record& record) {
  QFDataStruct outer;
  outer.setScalar(QFSerdeser::THE_DEFAULT_INSTANCE_NAME, typeid(Record).name(), &record);
  return QFDataStruct::serialize(outer);
}

// Reverses writeMessage. Returns false when the outer structure has no default instance, otherwise
// whatever decoding the record returns.
template <typename Record>
bool readMessage(const std::string& text, Record& record) {
  const QFDataStruct outer = QFDataStruct::deserialize(text);
  if (!outer.containsScalar(QFSerdeser::THE_DEFAULT_INSTANCE_NAME)) return false;
  return outer.getScalar(QFSerdeser::THE_DEFAULT_INSTANCE_NAME, typeid(Record).name(), &record);
}
}  // namespace

// Registers each serializer under the same typeid name that writeMessage, readMessage and the
// vector calls look up. A new message type needs an entry here too.
void pluginSerdes() {
  QFDataStruct::plugin(typeid(KVDLPPERemoteSigSearcherParam).name(), paramSerdes);
  QFDataStruct::plugin(typeid(KVDLPPERemoteSigSearcherResultItem).name(), itemSerdes);
  QFDataStruct::plugin(typeid(KVDLPPERemoteSigSearcherResult).name(), resultSerdes);
}

// The request pair: search writes with the first function, and the answering side reads with the
// second. The reply pair below runs the other way.
std::string writeRemoteSigRequest(const KVDLPPERemoteSigSearcherParam& param) { return writeMessage(param); }
bool readRemoteSigRequest(const std::string& text, KVDLPPERemoteSigSearcherParam& param) {
  return readMessage(text, param);
}
std::string writeRemoteSigReply(const KVDLPPERemoteSigSearcherResult& result) { return writeMessage(result); }
bool readRemoteSigReply(const std::string& text, KVDLPPERemoteSigSearcherResult& result) {
  return readMessage(text, result);
}

// ---- the searcher -------------------------------------------------------------------

KVDLPPESigSearcherImpl::KVDLPPESigSearcherImpl(KVDLPPEContext& context)
    : ctx(dynamic_cast<KVDLPPEContextImpl&>(context)) {
  QFLOG_DEBUG("");
}

KVDLPPESigSearcherImpl::~KVDLPPESigSearcherImpl() {
  QFLOG_DEBUG("begin...");
  // A destructor has no way to return the result, so a failed shutdown shows only in the log lines
  // dispose writes.
  dispose();
  QFLOG_DEBUG("end.");
}

// Stops only the engines this object holds, so shared engines started by others keep their own
// starts balanced. A failure in one step does not skip the next, and the result is false if either
// failed.
bool KVDLPPESigSearcherImpl::dispose() {
  bool ok = true;
  {
    // The mutex in the context guards the signature engine only. The inner block releases it
    // before the search engine is stopped.
    qfbasic::QFAutoLockedMutex guard(ctx.signatureMutex);
    if (holdsSignatureEngine && shutdownSignatureEngine() != 0) {
      QFLOG_WARN("failed at shutdownSignatureEngine");
      ok = false;
    }
    // Cleared even after a failed shutdown, so a second dispose, for example from the destructor
    // after an explicit call, does not stop the engine twice.
    holdsSignatureEngine = false;
  }
  if (holdsSearchEngine && qfStopSearchEngine() != 0) {
    QFLOG_WARN("FIX QXE: failed at qfStopSearchEngine");
    ok = false;
  }
  holdsSearchEngine = false;
  // With an empty path search goes to the remote side, because it tests the path before it looks
  // at started.
  sigRepoDirpath.clear();
  return ok;
}

// Returns true only when both the local search engine and the signature engine run. False can
// still leave the signature engine running, and later searches then take the remote path.
bool KVDLPPESigSearcherImpl::start(const std::string& dir) {
  // Releases what an earlier start took, so a restart does not hold an engine twice. It comes
  // before any lock here because dispose locks signatureMutex itself.
  dispose();
  started = false;
  sigRepoDirpath = dir;
  if (!dir.empty()) {
    if (access(dir.c_str(), F_OK) != 0) {
      QFLOG_ERR("sigRepoDirpath(%s) does not exist!", dir.c_str());
    } else if (!qfbasic::QFFileOperation::isDir(dir)) {
      QFLOG_ERR("sigRepoDirpath(%s) is not directory!", dir.c_str());
    } else {
      QFLOG_INFO("sigSearchType(%d)", ctx.sigSearchType);
      // A copy goes to the engine by address, and the context takes the value back only after
      // success, so a failed start leaves ctx.sigGenLevel as it was.
      int32_t level = ctx.sigGenLevel;
      if (qfStartSearchEngine(dir.c_str(), ctx.sigSearchType, &level) != 0) {
        QFLOG_ERR("failed at qfStartSearchEngine(%s)", dir.c_str());
      } else {
        holdsSearchEngine = true;
        ctx.sigGenLevel = level;
        QFLOG_INFO("sigGenSid(%d), sigGenLevel(%d)", ctx.sigGenSide, ctx.sigGenLevel);
        qfbasic::QFAutoLockedMutex guard(ctx.signatureMutex);
        // Runs after the level has been written back, so the signature engine uses the same level
        // as the repository just opened.
        started = startSignatureEngine(ctx.sigGenSide, ctx.sigGenLevel) == 0;
        holdsSignatureEngine = started;
        if (!started) QFLOG_ERR("failed at startSignatureEngine");
        return started;
      }
    }
  }
  // Reached for an empty or unusable directory, or when the search engine fails. The signature
  // engine is started all the same, with the level the context already had.
  qfbasic::QFAutoLockedMutex guard(ctx.signatureMutex);
  if (startSignatureEngine(ctx.sigGenSide, ctx.sigGenLevel) != 0)
    QFLOG_ERR("failed at startSignatureEngine");
  else
    holdsSignatureEngine = true;
  return false;
}

// Tries the local repository first and the remote searcher only when the local one cannot be used.
// The file id and timeout matter to the remote path alone. With no signatures it returns false and
// leaves result untouched.
bool KVDLPPESigSearcherImpl::search(_KVDLPPESignatureSearchResult& result, long long origFileId,
                                    const std::vector<std::string>& signatures, size_t normalizedTextLen, long timeout,
                                    bool online) const {
  if (signatures.empty()) {
    QFLOG_WARN("no signatures input");
    return false;
  }
  if (normalizedTextLen == 0) QFLOG_DEBUG("normalizedTextLen == 0, it means binary signatures");
  // The directory is checked again on each search, so a repository that disappears after start
  // sends the search to the remote side.
  if (sigRepoDirpath.empty()) {
    QFLOG_DEBUG("sigRepoDirpath.size() == 0, go remote searcher");
  } else if (access(sigRepoDirpath.c_str(), F_OK) != 0) {
    QFLOG_DEBUG("can not access sigRepoDirpath(%s), go remote searcher", sigRepoDirpath.c_str());
  } else if (!qfbasic::QFFileOperation::isDir(sigRepoDirpath)) {
    QFLOG_DEBUG("sigRepoDirpath(%s) is not directory, go remote searcher", sigRepoDirpath.c_str());
  } else if (started) {
    // The local answer is final: neither an empty nor a failed local search is repeated remotely.
    return localSearch(result, signatures, normalizedTextLen);
  } else {
    QFLOG_DEBUG("local signatrue searcher did not started, go remote searcher");
  }
  // Drops old hits before the checks below, so each false return from here on leaves an empty
  // list.
  result.resultItems.clear();
  if (!online) {
    QFLOG_DEBUG("agent is offline");
    return false;
  }
  if (!remoteRepoReady) {
    QFLOG_DEBUG("remote signature repo is not ready yet");
    return false;
  }
  KVDLPPERemoteSigSearcherParam param;
  param.timeout = timeout;
  param.origFileId = origFileId;
  param.signatures = signatures;
  param.normalizedTextLen = normalizedTextLen;
  const std::string request = writeRemoteSigRequest(param);
  std::string reply;
  // The id and timeout travel twice: inside the request for the peer, and as arguments for the
  // searcher that carries it.
  if (!ctx.theRemoteSigSearcher().search(reply, request, origFileId, timeout)) {
    QFLOG_WARN("faild at remote sig search");
    return false;
  }
  KVDLPPERemoteSigSearcherResult answer;
  readRemoteSigReply(reply, answer);
  for (const KVDLPPERemoteSigSearcherResultItem& item : answer.resultItems)
    result.resultItems.push_back(_KVDLPPESigSearchResultItem{item.srcId, item.docId, item.matchLevel});
  return true;
}

// Packs the signatures into one block of 8-byte cells, searches it, and copies the hits out before
// the engine's arrays are freed.
bool KVDLPPESigSearcherImpl::localSearch(_KVDLPPESignatureSearchResult& result,
                                         const std::vector<std::string>& signatures, size_t fileSize) const {
  result.resultItems.clear();
  // calloc supplies the zero padding: a 5-byte signature at index 2 fills bytes 16 to 20, and 21
  // to 23 stay zero.
  unsigned char* block = static_cast<unsigned char*>(calloc(signatures.size(), 8));
  if (block == nullptr) {
    QFLOG_FATAL("Not enough memory");
    return false;
  }
  // Every byte of a fingerprint counts, zero bytes included; shorter ones
  // are zero-padded.
  for (size_t i = 0; i < signatures.size(); ++i)
    memcpy(block + i * 8, signatures[i].data(), signatures[i].size() < 8 ? signatures[i].size() : 8);
  QFLOG_DEBUG("start qfSearchSignatures...");
  SigSearchFidResult found;
  if (qfSearchSignatures(static_cast<uint32_t>(signatures.size()), block, static_cast<uint32_t>(fileSize), found) !=
      0) {
    QFLOG_FATAL("failed at qfSearchSignatures");
    free(block);
    return false;
  }
  QFLOG_DEBUG("end qfSearchSignatures.");
  bool ok = true;
  // No hits is a success, and the arrays are looked at only when the count is above zero. They run
  // in parallel: index i in all three describes one hit.
  if (found.fid_num != 0) {
    if (found.fileID && found.srcID && found.match_level) {
      for (uint32_t i = 0; i < found.fid_num; ++i)
        result.resultItems.push_back(
            _KVDLPPESigSearchResultItem{static_cast<long long>(found.srcID[i]), found.fileID[i], found.match_level[i]});
    } else {
      QFLOG_ERR("FIX QXE: data not consistent in QXE");
      ok = false;
    }
  }
  // Reached for consistent and inconsistent results alike, so both release the engine's arrays and
  // the block.
  qfFreeSigSearchFidResultStruct(found);
  free(block);
  return ok;
}

}  // namespace kvdlppe

// The engine context and the register of live contexts (KVDLPPEContextImpl.h).
#include "kvdlppe/KVDLPPEContextImpl.h"

#include <set>

#include "kvdlppe/KVDLPPEConstants.h"
#include "kvdlppe/KVDLPPEInterfacesInvalidImpl.h"
#include "kvdlppe/KVDLPPEPlugger.h"
#include "qfbasic/QFFileOperation.h"
#include "qfbasic/module_named_logger.h"

namespace kvdlppe {

namespace {

// Builds engine contexts, keeps a register of the live ones and hands out the searchers optimized
// for an environment. The create function constructs a context and registers its address; the
// destroy function deletes a context only if it finds that address. In between, the searcher
// getters look up the parsed policy's optimized objects and fall back to null objects. The
// register is allocated once and never freed, so it stays usable while other statics are torn down
// at exit.
std::set<KVDLPPEContext*>& liveContexts() {
  static std::set<KVDLPPEContext*>* contexts = new std::set<KVDLPPEContext*>();
  return *contexts;
}
// Never freed, like the register it guards, so a context destroyed late in process exit still
// finds a live mutex.
qfbasic::QFMutex& liveContextsMutex() {
  static qfbasic::QFMutex* mutex = new qfbasic::QFMutex(true);
  return *mutex;
}

// The default is used both when the argument is absent and when it holds the
// default-implementation marker; being relative, it lands in the process's working directory.
std::string dumpPathOf(const std::map<std::string, std::string>& args) {
  auto found = args.find(KVDLPPE_DEBUG_DUMPOUT_FILEPAT_ARG_NAME);
  if (found != args.end() && found->second != KVDLPPE_DEFAULT_IMLEMENTATION) return found->second;
  return "kvdlppe_dbg.txt";
}

}  // namespace

// The plugger receives *this while the constructor is still running, so its creation must not rely
// on members initialised after it.
KVDLPPEContextImpl::KVDLPPEContextImpl(qfbasic::QFNVMap& store, KVDLPPERemoteSignatureSearcher& remoteSearcher,
                                       const std::map<std::string, std::string>& pluggerArgs)
    : remoteSigSearcher(remoteSearcher),
      plugger(&createKVDLPPEPluggerImpl(*this, pluggerArgs)),
      debugDumpFilePath(dumpPathOf(pluggerArgs)),
      storage(store),
      optimizedObjectsMutex(true),
      signatureMutex(true),
      parseTarget(&parsedPolicy) {}

KVDLPPEContextImpl::KVDLPPEContextImpl(KVDLPPERemoteSignatureSearcher& remoteSearcher)
    : KVDLPPEContextImpl(theKVDLPPEInvalidNVMap, remoteSearcher, std::map<std::string, std::string>()) {}

KVDLPPEContextImpl::~KVDLPPEContextImpl() {
  QFLOG_DEBUG("begin...");
  parsedPolicy.dispose();  // searchers go back while the plugger's factories live
  destroyKVDLPPEPluggerImpl(*plugger);
  QFLOG_DEBUG("end.");
}

// The downcast is unchecked and holds only because the constructor takes the plugger from
// createKVDLPPEPluggerImpl.
KVDLPPEPluggerImpl& KVDLPPEContextImpl::thePlugger() const { return static_cast<KVDLPPEPluggerImpl&>(*plugger); }

// The mutex covers the lookup alone. The pointer is used after it is released, so the caller must
// keep the parsed policy from being disposed meanwhile.
_KVDLPPEOptimizedObjects* KVDLPPEContextImpl::findOptimizedObjects(const _KVDLPPEEnvironment& env) {
  qfbasic::QFAutoLockedMutex guard(optimizedObjectsMutex);
  auto found = parsedPolicy.optimizedObjects.find(env);
  return found == parsedPolicy.optimizedObjects.end() ? nullptr : found->second;
}

// An environment that was not optimized yields the null searcher, whose search logs and returns
// false, so callers need no null check but must test the result.
KVDLPPEEntitySearcher& KVDLPPEContextImpl::theOptimizedEntitySearcherOnDataScan(const _KVDLPPEEnvironment& env) {
  _KVDLPPEOptimizedObjects* objects = findOptimizedObjects(env);
  return objects ? objects->entitySearcherOnDataScan : theKVDLPPEInvalidEntitySearcher;
}

KVDLPPEEntitySearcher& KVDLPPEContextImpl::theOptimizedEntitySearcherOnDataMotion(const _KVDLPPEEnvironment& env) {
  _KVDLPPEOptimizedObjects* objects = findOptimizedObjects(env);
  return objects ? objects->entitySearcherOnDataMotion : theKVDLPPEInvalidEntitySearcher;
}

KVDLPPEKeywordSearcher& KVDLPPEContextImpl::theOptimizedKeywordSearcherOnDataScan(const _KVDLPPEEnvironment& env) {
  _KVDLPPEOptimizedObjects* objects = findOptimizedObjects(env);
  return objects ? objects->keywordSearcherOnDataScan : theKVDLPPEInvalidKeywordSearcher;
}

KVDLPPEKeywordSearcher& KVDLPPEContextImpl::theOptimizedKeywordSearcherOnDataMotion(const _KVDLPPEEnvironment& env) {
  _KVDLPPEOptimizedObjects* objects = findOptimizedObjects(env);
  return objects ? objects->keywordSearcherOnDataMotion : theKVDLPPEInvalidKeywordSearcher;
}

void KVDLPPEContextImpl::debugDumpout(const char* function, const char* sourceFile, int line, const std::string& text) {
  std::string block = "---" + std::string(function ? function : "") + "[" + (sourceFile ? sourceFile : "") + "(" +
                      std::to_string(line) + ")]---\n" + text;
  if (text.empty() || text.back() != '\n') block += "\n";
  qfbasic::_QF_FILE_CONTENT content;
  content.length = block.size();
  content.data = &block[0];
  qfbasic::QFFileOperation::appendFile(debugDumpFilePath.c_str(), content);
}

KVDLPPEContext& createKVDLPPEContextImpl(qfbasic::QFNVMap& store, KVDLPPERemoteSignatureSearcher& remoteSearcher,
                                         const std::map<std::string, std::string>& pluggerArgs) {
  KVDLPPEContextImpl* ctx = new KVDLPPEContextImpl(store, remoteSearcher, pluggerArgs);
  qfbasic::QFAutoLockedMutex guard(liveContextsMutex());
  // Two live contexts cannot share an address, so a refused insert means an earlier context was
  // freed without leaving the register.
  if (!liveContexts().insert(ctx).second) QFLOG_ERR("potential memory detected here");
  return *ctx;
}

void destroyKVDLPPEContextImpl(KVDLPPEContext& ctx) {
  qfbasic::QFAutoLockedMutex guard(liveContextsMutex());
  if (liveContexts().empty()) {
    QFLOG_ERR("ctxs is empty, potential memory detected here");
    return;
  }
  // The search compares addresses only and does not touch the object, so an unregistered reference
  // is logged and left alone.
  auto found = liveContexts().find(&ctx);
  if (found == liveContexts().end()) {
    QFLOG_ERR("ctx not found, potential memory detected here");
    return;
  }
  liveContexts().erase(found);
  delete &ctx;
}

}  // namespace kvdlppe

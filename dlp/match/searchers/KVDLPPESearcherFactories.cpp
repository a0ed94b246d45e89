// Built-in searcher factories (see KVDLPPESearcherFactories.h).
#include "kvdlppe/KVDLPPESearcherFactories.h"

#include "kvdlppe/KVDLPPEEntitySearcherImpl.h"
#include "kvdlppe/KVDLPPEKeywordSearcherImpl.h"
#include "kvdlppe/KVDLPPESEKSearcherImpl.h"
#include "qfbasic/module_named_logger.h"

namespace kvdlppe {

namespace {

// Creates and destroys the searchers behind their interfaces. The keyword and entity factories
// record what they create in a set, so that destroy can recognise its own objects and the
// factory's destructor can report those not given back. The condition matcher factory keeps no
// such record and leaves the pointer to the caller. The sets are changed without a lock, so
// callers must not use one factory from several threads at once.
template <typename Searcher, typename Impl>
Searcher& createTracked(std::set<Searcher*>& searchers, KVDLPPEContext& ctx) {
  Searcher* searcher = new Impl(ctx);
  if (!searchers.insert(searcher).second) QFLOG_ERR("potential memory leak detected here");
  return *searcher;
}

// The lookup compares addresses and does not touch the object, so a searcher that this factory
// does not hold is logged and left undeleted. The entry is erased before the delete, so the set
// never holds a dead pointer.
template <typename Searcher>
void destroyTracked(std::set<Searcher*>& searchers, Searcher& searcher) {
  const auto found = searchers.find(&searcher);
  if (found == searchers.end()) {
    QFLOG_ERR("potential memory leak detected here");
    return;
  }
  searchers.erase(found);
  delete &searcher;
}

}  // namespace

KVDLPPEKeywordSearcherFactoryImpl::KVDLPPEKeywordSearcherFactoryImpl() { QFLOG_DEBUG(""); }
// Searchers still in the set are reported but not deleted, since callers may still hold references
// to them.
KVDLPPEKeywordSearcherFactoryImpl::~KVDLPPEKeywordSearcherFactoryImpl() {
  QFLOG_DEBUG("begin...");
  if (!searchers.empty()) QFLOG_ERR("potential memory leak detected here");
  QFLOG_DEBUG("end.");
}
// The reference is to a heap object that lives until it is passed to destroy of this same factory.
KVDLPPEKeywordSearcher& KVDLPPEKeywordSearcherFactoryImpl::create(KVDLPPEContext& ctx) {
  return createTracked<KVDLPPEKeywordSearcher, KVDLPPEKeywordSearcherImpl>(searchers, ctx);
}
void KVDLPPEKeywordSearcherFactoryImpl::destroy(KVDLPPEKeywordSearcher& searcher) {
  destroyTracked(searchers, searcher);
}

KVDLPPEEntitySearcherFactoryImpl::KVDLPPEEntitySearcherFactoryImpl() { QFLOG_DEBUG(""); }
KVDLPPEEntitySearcherFactoryImpl::~KVDLPPEEntitySearcherFactoryImpl() {
  QFLOG_DEBUG("begin...");
  if (!searchers.empty()) QFLOG_ERR("potential memory leak detected here");
  QFLOG_DEBUG("end.");
}
KVDLPPEEntitySearcher& KVDLPPEEntitySearcherFactoryImpl::create(KVDLPPEContext& ctx) {
  return createTracked<KVDLPPEEntitySearcher, KVDLPPEEntitySearcherImpl>(searchers, ctx);
}
void KVDLPPEEntitySearcherFactoryImpl::destroy(KVDLPPEEntitySearcher& searcher) { destroyTracked(searchers, searcher); }

KVDLPPESEKSearcherFactoryImpl::KVDLPPESEKSearcherFactoryImpl() { QFLOG_DEBUG(""); }
KVDLPPESEKSearcherFactoryImpl::~KVDLPPESEKSearcherFactoryImpl() {
  QFLOG_DEBUG("begin...");
  QFLOG_DEBUG("end.");
}
// A parameter of another type throws std::bad_cast before anything is allocated. The caller must
// hand the pointer back through destroy.
KVDLPPESEKSearcher* KVDLPPESEKSearcherFactoryImpl::create(const _KVDLPPESEKSearcherConstructorParameter& parameter) {
  const _KVDLPPESEKSearcherImplConstructorParameter& impl =
      dynamic_cast<const _KVDLPPESEKSearcherImplConstructorParameter&>(parameter);
  return new KVDLPPESEKSearcherImpl(impl);
}
// A null pointer is accepted, as delete ignores it.
void KVDLPPESEKSearcherFactoryImpl::destroy(KVDLPPESEKSearcher* searcher) { delete searcher; }

}  // namespace kvdlppe

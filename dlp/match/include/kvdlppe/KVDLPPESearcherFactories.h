// The built-in factories of keyword, entity and condition searchers. The
// keyword and entity factories own the searchers they made until these come
// back through destroy, and report (never delete) a searcher they do not
// hold. They have no lock: create and destroy run under the context's
// optimized-objects mutex or the engine's write lock. The condition matcher
// factory keeps no state and serves many threads at once.
#ifndef KVDLPPE_KVDLPPESEARCHERFACTORIES_H
#define KVDLPPE_KVDLPPESEARCHERFACTORIES_H

#include <set>

#include "kvdlppe/KVDLPPESearcherInterfaces.h"

namespace kvdlppe {

class KVDLPPEKeywordSearcherFactoryImpl : public KVDLPPEKeywordSearcherFactory {
 public:
  KVDLPPEKeywordSearcherFactoryImpl();
  ~KVDLPPEKeywordSearcherFactoryImpl() override;
  bool validate() const override { return true; }
  KVDLPPEKeywordSearcher& create(KVDLPPEContext& ctx) override;
  void destroy(KVDLPPEKeywordSearcher& searcher) override;
  size_t liveCount() const { return searchers.size(); }

 private:
  std::set<KVDLPPEKeywordSearcher*> searchers;
};

class KVDLPPEEntitySearcherFactoryImpl : public KVDLPPEEntitySearcherFactory {
 public:
  KVDLPPEEntitySearcherFactoryImpl();
  ~KVDLPPEEntitySearcherFactoryImpl() override;
  bool validate() const override { return true; }
  KVDLPPEEntitySearcher& create(KVDLPPEContext& ctx) override;
  void destroy(KVDLPPEEntitySearcher& searcher) override;
  size_t liveCount() const { return searchers.size(); }

 private:
  std::set<KVDLPPEEntitySearcher*> searchers;
};

class KVDLPPESEKSearcherFactoryImpl : public KVDLPPESEKSearcherFactory {
 public:
  KVDLPPESEKSearcherFactoryImpl();
  ~KVDLPPESEKSearcherFactoryImpl() override;
  bool validate() const override { return true; }
  // Throws std::bad_cast for a parameter of another type.
  KVDLPPESEKSearcher* create(const _KVDLPPESEKSearcherConstructorParameter& parameter) override;
  void destroy(KVDLPPESEKSearcher* searcher) override;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPESEARCHERFACTORIES_H

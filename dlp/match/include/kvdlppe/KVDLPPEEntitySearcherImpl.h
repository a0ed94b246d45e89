// KVDLPPEEntitySearcherImpl: the entity searcher of an engine context. start
// turns each entity into an entity template of the matching core and has all
// patterns compiled once; search runs the core's stream matcher once over
// the text and folds its records into one item per entity, sorted by id.
// search is const: many threads may search one started searcher at once.
#ifndef KVDLPPE_KVDLPPEENTITYSEARCHERIMPL_H
#define KVDLPPE_KVDLPPEENTITYSEARCHERIMPL_H

#include "kvdlppe/KVDLPPESearcherInterfaces.h"
#include "qxe/qxeEntityMatch.h"

namespace kvdlppe {

// Order of the template array: the 64-bit ids at the records' start, signed.
int qfEntityCompare(const void* a, const void* b);

class KVDLPPEEntitySearcherImpl : public KVDLPPEEntitySearcher {
 public:
  explicit KVDLPPEEntitySearcherImpl(KVDLPPEContext& ctx);
  ~KVDLPPEEntitySearcherImpl() override;
  KVDLPPEEntitySearcherImpl(const KVDLPPEEntitySearcherImpl&) = delete;
  KVDLPPEEntitySearcherImpl& operator=(const KVDLPPEEntitySearcherImpl&) = delete;

  bool validate() const override { return true; }
  // False for an empty set, no memory, or a pattern that does not compile or
  // does not fit its 1023 bytes; the searcher then finds nothing.
  bool start(const std::set<_KVDLPPEEntity>& entities) override;
  bool stop() override;
  bool search(_KVDLPPEEntitySearchResult& result, const char* text, size_t textLen,
              const std::set<std::string>& extraPatterns) const override;
  void dispose();

 private:
  KVDLPPEContext& ctx;
  uint64_t count = 0;
  EntityDef* entityDefs = nullptr;
  QxeRegex* templates = nullptr;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEENTITYSEARCHERIMPL_H

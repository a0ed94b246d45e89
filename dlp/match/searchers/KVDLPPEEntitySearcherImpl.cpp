// Entity searcher of an engine context (see KVDLPPEEntitySearcherImpl.h).
#include "kvdlppe/KVDLPPEEntitySearcherImpl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "qfbasic/module_named_logger.h"

namespace kvdlppe {

// Matches text against a set of entity patterns and groups the hits by entity id. start turns the
// entity set into an array of EntityDef sorted by id and has the regex templates built from it;
// search needs both and logs an error when start has not succeeded. The array order is shared
// state: the matcher's counts are read by array position, and the sort and the binary search use
// this one comparator, which compares ids as signed numbers. stop, the destructor and a new start
// release everything through dispose.
int qfEntityCompare(const void* a, const void* b) {
  const long long x = static_cast<long long>(static_cast<const EntityDef*>(a)->id);
  const long long y = static_cast<long long>(static_cast<const EntityDef*>(b)->id);
  return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

// Copies text into a fixed field, always terminated; "NULL" for an empty
// text. False when the text does not fit.
bool copyField(char* field, size_t size, const std::string& text) {
  // An empty text yields a temporary string here; binding it to a const reference keeps it alive
  // until the function returns.
  const std::string& value = text.empty() ? std::string("NULL") : text;
  // One byte is kept for the terminator: with a field of 8, the text "abcdefgh" is cut to 7 bytes
  // and the result is false.
  const size_t length = std::min(value.size(), size - 1);
  memcpy(field, value.data(), length);
  field[length] = '\0';
  return value.size() < size;
}

}  // namespace

KVDLPPEEntitySearcherImpl::KVDLPPEEntitySearcherImpl(KVDLPPEContext& ctx) : ctx(ctx) { QFLOG_DEBUG(""); }

KVDLPPEEntitySearcherImpl::~KVDLPPEEntitySearcherImpl() {
  QFLOG_DEBUG("begin...");
  dispose();
  QFLOG_DEBUG("end.");
}

// The templates are released before count is zeroed because freeRegExTemplate needs the number
// they were built for. Pointers are reset too, so a second call does nothing.
void KVDLPPEEntitySearcherImpl::dispose() {
  if (templates) freeRegExTemplate(templates, static_cast<int>(count));
  templates = nullptr;
  free(entityDefs);
  entityDefs = nullptr;
  count = 0;
}

bool KVDLPPEEntitySearcherImpl::start(const std::set<_KVDLPPEEntity>& entities) {
  dispose();
  if (entities.empty()) {
    QFLOG_ERR("faild at entities.size() == 0");
    return false;
  }
  entityDefs = static_cast<EntityDef*>(calloc(entities.size(), sizeof(EntityDef)));
  if (entityDefs == nullptr) {
    QFLOG_FATAL("faild at not enough memory");
    return false;
  }
  size_t i = 0;
  for (const _KVDLPPEEntity& entity : entities) {
    EntityDef& def = entityDefs[i++];
    def.id = static_cast<uint64_t>(entity.entityId);
    // The result is ignored here and for the charset, so an overlong name is cut short silently. A
    // cut pattern would match something else, so that one refuses the whole start.
    copyField(def.name, sizeof def.name, entity.entityName);
    if (!copyField(def.pattern, sizeof def.pattern, entity.entityPattern)) {
      QFLOG_ERR("pattern of entity %lld longer than %u bytes, refused", entity.entityId,
                static_cast<unsigned>(sizeof def.pattern - 1));
      free(entityDefs);
      entityDefs = nullptr;
      return false;
    }
    def.validatorId = entity.validatorId;
    def.patternType = entity.entityType;
    copyField(def.charset, sizeof def.charset, entity.entityAlphaBetaCharset);
    def.minLen = entity.entityParamMinLen;
    def.maxLen = entity.entityParamMaxLen;
    def.suffixLen = entity.entityParamSuffixLen;
    def.maxLeftRadius = entity.entityParamMaxLeftRadius;
    def.maxRightRadius = entity.entityParamMaxRightRadius;
    def.minLeftRadius = entity.entityParamMinLeftRadius;
    def.caseSensitive = entity.caseSensitive ? 1 : 0;
  }
  // Sorting has to come before getRegExTemplate: afterwards the array must keep its order, as
  // search turns a position in it into an index into counts.
  qsort(entityDefs, entities.size(), sizeof(EntityDef), qfEntityCompare);
  if (getRegExTemplate(entityDefs, static_cast<int>(entities.size()), &templates) != 0) {
    free(entityDefs);
    entityDefs = nullptr;
    templates = nullptr;
    QFLOG_ERR("faild at getRegExTemplate");
    return false;
  }
  // count is set last, so it stays 0 after a failed start and search refuses to run.
  count = entities.size();
  return true;
}

bool KVDLPPEEntitySearcherImpl::stop() {
  dispose();
  return true;
}

bool KVDLPPEEntitySearcherImpl::search(_KVDLPPEEntitySearchResult& result, const char* text, size_t textLen,
                                       const std::set<std::string>& extraPatterns) const {
  result.extraPatterns.clear();
  result.resultItems.clear();
  // The test compares addresses, not contents: passing another empty set also logs the warning.
  if (&extraPatterns != &EMPTY_EXTRA_PATTERN) QFLOG_WARN("extra pattern is not supported yet");
  if (text == nullptr || textLen == 0) {
    QFLOG_DEBUG("non-necessary do entity search due to text is NULL or textLen is 0");
    return false;
  }
  if (templates == nullptr || entityDefs == nullptr || count == 0) {
    QFLOG_ERR("FIX CALLER: the searcher not start yet");
    return false;
  }
  QFLOG_DEBUG("start matchPatternByStream...");
  int* counts = nullptr;
  EntityRecord* records = nullptr;
  int total = 0;
  if (matchPatternByStream(text, static_cast<int>(textLen), entityDefs, static_cast<int>(count), templates, &counts,
                           &records, &total) != 0) {
    free(counts);
    if (records) freeEntityRecord(records, total);
    QFLOG_ERR("failed in matchPatternByStream");
    return false;
  }
  QFLOG_DEBUG("end matchPatternByStream.");
  for (int r = 0; r < total; ++r) {
    const EntityRecord& record = records[r];
    _KVDLPPEEntitySearchResultItem item;
    item.entityId = static_cast<long long>(record.id);
    // Setting id is enough, since qfEntityCompare reads no other field.
    EntityDef key;
    key.id = record.id;
    const EntityDef* def =
        static_cast<const EntityDef*>(bsearch(&key, entityDefs, count, sizeof(EntityDef), qfEntityCompare));
    if (def == nullptr) {
      QFLOG_WARN("bsearch failed, try hard searcher");
      // The linear scan does not depend on the sort order, so it can still find an id that the
      // binary search missed.
      for (uint64_t k = 0; k < count && def == nullptr; ++k)
        if (entityDefs[k].id == record.id) def = &entityDefs[k];
      if (def == nullptr) QFLOG_ERR("failed again at hard searcher");
    }
    // The pointer difference is the definition's index: a match on the third definition reads
    // counts[2].
    if (def) item.count = static_cast<size_t>(counts[def - entityDefs]);
    for (int p = 0; p < record.positionCount; ++p)
      if (!item.objPosAndLen.emplace(static_cast<size_t>(record.positions[p]), static_cast<size_t>(record.len)).second)
        QFLOG_ERR("entity find same result");
    // A later record with an id already seen adds its positions to the existing item, whose count
    // stays as it is. This keeps one item per entity id, which lets matchEntity stop at the first
    // one it finds.
    auto same = std::find_if(
        result.resultItems.begin(), result.resultItems.end(),
        [&](const _KVDLPPEEntitySearchResultItem& existing) { return existing.entityId == item.entityId; });
    if (same == result.resultItems.end()) {
      result.resultItems.push_back(item);
      // The sort may move items, so the iterator from find_if is not kept over to the next record.
      std::sort(result.resultItems.begin(), result.resultItems.end());
    } else {
      same->objPosAndLen.insert(item.objPosAndLen.begin(), item.objPosAndLen.end());
    }
  }
  free(counts);
  freeEntityRecord(records, total);
  return true;
}

}  // namespace kvdlppe

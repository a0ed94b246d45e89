// Scan option compilation (see scan_option.h): separator vectors, the
// registration of every keyword node with the pattern manager, the two
// automata and the DLP identifiers of the option's DLP filters.
#include "lumbrin/expr/scan_option.h"

#include <algorithm>
#include <new>
#include <set>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/dispatch/filter_dispatcher.h"
#include "lumbrin/expr/eval_plan.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/filter_data.h"

namespace {

// A missing vector or a null slot counts as success, since a filter need not fill each kind of
// expression. False means that the pattern manager refused a node, and it ends the whole
// registration.
bool registerVector(LbScanOption* o, LbExpTreeVec* v) {
  if (!v || !v->trees) return true;
  for (uint32_t i = 0; i < v->count; ++i) {
    if (!v->trees[i]) continue;
    // One record serves a whole tree: _addExpTree points its node field at each keyword node in
    // turn.
    LbRegExpr record{0, v->trees[i], nullptr};
    if (!_addExpTree(o, &record)) return false;
  }
  return true;
}

bool registerManager(LbScanOption* o, LbExpTreeMgr* m) {
  if (!m) return true;
  return registerVector(o, m->expressions) && registerVector(o, m->subject) && registerVector(o, m->body) &&
         registerVector(o, m->attachName);
}

// The casts rely on eType naming the true type behind pFilter. Types without keyword trees give
// null, which registerManager and planManager take as success. A spam filter nested inside a spam
// filter also gives null, so its own sub-filters are not visited.
LbExpTreeMgr* managerOf(const tagLbSFilterOption* f) {
  if (!f || !f->pFilter) return nullptr;
  switch (f->eType) {
    case LB_OPT_STANDARD:
      return static_cast<tagLbSStandardFilter*>(f->pFilter)->pExpTrees;
    case LB_OPT_ATTACHMENT:
      return static_cast<tagLbSAttachFilter*>(f->pFilter)->pExpTrees;
    case LB_OPT_CONTENT:
      return static_cast<tagLbSContentFilter*>(f->pFilter)->pExpTrees;
    default:
      return nullptr;
  }
}

// Covers the same four vectors as registerManager; keep the two in step, so that each planned tree
// has had its nodes registered.
bool planManager(LbScanOption* o, const LbExpTreeMgr* m) {
  if (!m) return true;
  LbEvalPlans* p = o->evalPlans;
  return p->add(o, m->expressions) && p->add(o, m->subject) && p->add(o, m->body) && p->add(o, m->attachName);
}

// Calls visit with the keyword manager of every filter (the sub-filters of a
// spam filter one by one); false as soon as one visit fails.
template <typename Visit>
bool forEachManager(LbScanOption* o, Visit visit) {
  for (uint32_t i = 0; i < o->filterCount; ++i) {
    const tagLbSFilterOption* f = o->filters[i];
    if (!f) continue;
    if (f->eType == LB_OPT_SPAM && f->pFilter) {
      const tagLbSSpamFilter* s = static_cast<const tagLbSSpamFilter*>(f->pFilter);
      // The signed count makes zero or a negative number visit nothing, and the array pointer is
      // tested before the first element is read.
      for (int k = 0; k < s->iSubFilterCount && s->ppSubFilters; ++k)
        if (!visit(managerOf(s->ppSubFilters[k]))) return false;
    } else if (!visit(managerOf(f))) {
      return false;
    }
  }
  return true;
}

// The evaluation plans of every vector of trees, once the pattern ids are given.
bool planFilters(LbScanOption* o) {
  // Stored in the option before it is filled, so that releaseCompiled can free the plans when a
  // later step fails.
  o->evalPlans = new (std::nothrow) LbEvalPlans();
  if (!o->evalPlans) return false;
  return forEachManager(o, [o](auto* m) { return planManager(o, m); });
}

bool registerFilters(LbScanOption* o) {
  return forEachManager(o, [o](auto* m) { return registerManager(o, m); });
}

// A copy of a process-wide vector (bit c at 1 << (c & 7) of byte c >> 3).
LbBitVector* vectorOfGlobal(const uint8_t* bits) {
  LbBitVector* v = lb_BitVector_new(256);
  if (!v) return nullptr;
  lb_BitVector_set(v, 0, true);  // as in every separator vector: bytes that are not UTF-8 end a word
  for (unsigned c = 0; c < 256; ++c)
    if (bits[c >> 3] & (1u << (c & 7))) lb_BitVector_set(v, c, true);
  return v;
}

// An id asked for by several filters keeps its highest threshold: 2, then 5, then 3 for the same
// id leaves 5.
void keepLarger(std::map<int64_t, int64_t>& map, int64_t id, int64_t value) {
  auto it = map.find(id);
  if (it == map.end())
    map.emplace(id, value);
  else
    it->second = std::max(it->second, value);
}

// Sets and maps merge the ids of all DLP filters, dropping duplicates and giving ascending order
// whatever the order of the filters.
void gatherDlpIds(LbScanOption* o) {
  std::set<int64_t> templates;
  std::map<int64_t, int64_t> entities, dictionaries;
  std::set<std::string> texts;
  for (uint32_t i = 0; i < o->filterCount; ++i) {
    const tagLbSFilterOption* f = o->filters[i];
    if (!f || !f->pFilter) continue;
    if (f->eType == LB_OPT_DLP2 || f->eType == LB_OPT_DLP3) {
      const tagLbSDLPFilter2* d = static_cast<const tagLbSDLPFilter2*>(f->pFilter);
      std::set<std::string> names;
      lb_SplitTemplateNames(d->szIdList, names);
      texts.insert(names.begin(), names.end());
    } else if (f->eType == LB_OPT_DLP) {
      const tagLbSDLPFilter* d = static_cast<const tagLbSDLPFilter*>(f->pFilter);
      for (int64_t k = 0; d->plTemplateIds && k < d->lTemplateCount; ++k) templates.insert(d->plTemplateIds[k]);
      for (int64_t k = 0; d->pllEntityIds && k < d->lEntityCount; ++k) {
        // A missing array or a negative entry means 1, while an explicit zero stays: counts 3, -1,
        // 0 become 3, 1, 0.
        int64_t w = d->plEntityMinCounts && d->plEntityMinCounts[k] >= 0 ? d->plEntityMinCounts[k] : 1;
        keepLarger(entities, d->pllEntityIds[k], w);
      }
      for (int64_t k = 0; d->plDictionaryIds && k < d->lDictionaryCount; ++k) {
        int64_t w = d->plDictionaryMinCounts ? d->plDictionaryMinCounts[k] : 1;
        keepLarger(dictionaries, d->plDictionaryIds[k], w);
      }
    }
  }
  // Numeric ids take precedence: a single one from any LB_OPT_DLP filter leaves textIds empty, and
  // the names gathered from the other DLP filters are then not used.
  if (!templates.empty() || !entities.empty() || !dictionaries.empty()) {
    o->templateIds.assign(templates.begin(), templates.end());
    // The two vectors run in parallel: entityValues[i] is the threshold of entityIds[i]. The
    // dictionaries below follow the same rule.
    for (const auto& e : entities) {
      o->entityIds.push_back(e.first);
      o->entityValues.push_back(e.second);
    }
    for (const auto& d : dictionaries) {
      o->dictionaryIds.push_back(d.first);
      o->dictionaryValues.push_back(d.second);
    }
  } else {
    o->textIds.assign(texts.begin(), texts.end());
  }
}

// What an earlier compilation of the same record left; the override maps
// belong to the host's configuration calls and are kept.
void releaseCompiled(LbScanOption* o) {
  for (LbBitVector* v : o->separatorVectors) lb_BitVector_delete(v);
  o->separatorVectors.clear();
  lb_BitVector_delete(o->headerSeparators);
  lb_BitVector_delete(o->defaultSeparators);
  // Cleared because a failed compilation is released a second time, through
  // lb_core_ScanOption_delete.
  o->headerSeparators = o->defaultSeparators = nullptr;
  lb_core_RegExprMgr_delete(&o->manager);
  lb_core_Lexer_delete(o->caseInsensitive);
  lb_core_Lexer_delete(o->caseSensitive);
  o->caseInsensitive = o->caseSensitive = nullptr;
  o->hasPatterns = false;
  delete o->evalPlans;
  o->evalPlans = nullptr;
  o->templateIds.clear();
  o->entityIds.clear();
  o->entityValues.clear();
  o->dictionaryIds.clear();
  o->dictionaryValues.clear();
  o->textIds.clear();
}

// The order matters: nodes are registered first, the automata are built from them, and the plans
// come last. On false the option is left half built, and the caller has to delete it.
bool compileOption(LbScanOption* o, char** separators, bool dlpScan) {
  releaseCompiled(o);
  o->caseInsensitive = lb_core_Lexer_new();
  o->caseSensitive = lb_core_Lexer_new();
  if (!o->caseInsensitive || !o->caseSensitive) return false;
  // A vector is made for each set even when separators is null, so that a separator set index in a
  // scan selects the vector of the same position.
  for (unsigned i = 0; i < o->separatorSetCount; ++i) {
    LbBitVector* v = lb_BitVector_new(256);
    if (!v) return false;
    o->separatorVectors.push_back(v);
    lb_BitVector_set(v, 0, true);  // the zero byte ends every word
    // Bits stand for decoded character codes, not raw bytes, so the bytes of a multi-byte
    // character are skipped. For a comma followed by C3 A9 only bit 44 is set; setting C3 as well
    // would make the unrelated character U+00C3 a separator.
    for (const char* p = separators ? separators[i] : nullptr; p && *p; ++p)
      if ((unsigned char)*p < 0x80) lb_BitVector_set(v, (unsigned char)*p, true);
  }
  // Has to run before the two copies below, which read the process-wide vectors.
  if (!g_szDefaultSeparators) lb_InitializeSeparators();
  o->headerSeparators = vectorOfGlobal(g_headerSeparatorVector);
  o->defaultSeparators = vectorOfGlobal(g_defaultSeparatorVector);
  if (!o->headerSeparators || !o->defaultSeparators) return false;
  if (!lb_core_RegExprMgr_new(&o->manager)) return false;
  if (!registerFilters(o)) return false;
  // Without keyword nodes, as with DLP filters alone, hasPatterns stays false; a scan then returns
  // 0 without reading the text.
  if (o->manager.count > 0) {
    if (lb_core_RegExprMgr_makeDFATables(&o->manager, o->caseInsensitive, o->caseSensitive) != 1) return false;
    o->hasPatterns = true;
  }
  // Comes after hasPatterns is set, because lb_core_ScanOption_patternId answers 0 for every node
  // until then.
  if (!planFilters(o)) return false;
  if (dlpScan) gatherDlpIds(o);
  return true;
}

}  // namespace

// Nodes without a pattern are skipped, so a tree with none succeeds and adds nothing. After a
// failure the nodes already added stay in the manager.
bool _addExpTree(LbScanOption* o, LbRegExpr* record) {
  if (!o || !record || !record->tree) return false;
  LbExpTree* tree = record->tree;
  for (uint32_t n = 0; n < tree->count; ++n) {
    if (!tree->nodes[n].pattern) continue;
    record->node = &tree->nodes[n];
    if (lb_core_RegExprMgr_addExpr(&o->manager, record) != 1) return false;
  }
  return true;
}

LbScanOption* lb_core_ScanOption_new() { return new (std::nothrow) LbScanOption(); }

void lb_core_ScanOption_delete(LbScanOption* o) {
  if (!o) return;
  releaseCompiled(o);
  delete o;
}

unsigned lb_core_ScanOption_getFilterNumber(LbScanOption* o) { return o ? o->filterCount : 0; }

// Zero means no pattern and cannot serve as an id: the lists of pattern ids read while scanning
// end at the first zero.
int lb_core_ScanOption_patternId(const LbScanOption* o, const LbExpNode* node) {
  return o && o->hasPatterns ? lb_core_RegExprMgr_getPatternID_ByExpNodePtr(&o->manager, node) : 0;
}

// A scan section sizes its tables from this value plus one, as ids index them directly: a highest
// id of 40 gives 41 entries, and 0 gives no tables.
int lb_core_ScanOption_maxPatternId(const LbScanOption* o) {
  return o && o->hasPatterns ? lb_core_RegExprMgr_getMaxPatternID(&o->manager) : 0;
}

// Compiles into the record at *option, or into a new one when that is null. The filter array is
// kept by pointer, not copied, so it must outlive the option's use of it.
void lb_core_ScanOption_Init(tagLbSFilterOption** filters, int count, char** separators, unsigned separatorCount,
                             LbScanOption** option, bool allowEmpty) {
  if (!option) return;
  // This early return leaves *option as it was, unlike a failed compilation.
  if (!filters && !(count == 0 && allowEmpty)) return;
  bool dlpScan = lb_op_GetIniOption_Bool("DLP_EnableComplianceScan", false, nullptr);
  bool ok = false;
  // The vectors, sets and maps filled during compilation can throw when memory runs out; that ends
  // in the same cleanup as a false result.
  try {
    if (!*option) *option = lb_core_ScanOption_new();
    LbScanOption* o = *option;
    if (o) {
      o->filters = filters;
      o->filterCount = count > 0 && filters ? (uint32_t)count : 0;
      o->separatorSetCount = separatorCount;
      ok = compileOption(o, separators, dlpScan);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    // This also deletes a record the caller passed in, so any other pointer to it is invalid
    // afterwards.
    lb_core_ScanOption_delete(*option);
    *option = nullptr;
  }
}

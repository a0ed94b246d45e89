// The pattern manager (see regexpr_mgr.h): groups equal expressions, gives
// them pattern ids, compiles the two automata and folds the node flags of
// every keyword into the flag word of its pattern id.
#include "lumbrin/expr/regexpr_mgr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <strings.h>
#include <vector>

#include "kvaslex/dfa_machine.h"
#include "kvaslex/nfa_machine.h"
#include "kvaslex/start_finder.h"
#include "lumbrin/api/lb_trace.h"
#include "lumbrin/expr/case_table.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/string_buffer.h"

namespace {

const uint32_t kRecordStep = 128;
const char* const kMakeSig = "int lb_core_RegExprMgr_makeDFATables(LbRegExprMgr*, LbLexer*, LbLexer*)";

// Case-insensitive comparison of two expression texts. The automaton folds
// ASCII case only, so only ASCII case may make two texts share a rule:
// texts differing in the case of other letters stay apart.
int compareIgnoringCase(const LbExpNode* a, const LbExpNode* b) {
  unsigned n = std::min(a->patternLength, b->patternLength);
  int c = strncasecmp(a->pattern, b->pattern, n);
  if (c != 0) return c;
  return a->patternLength < b->patternLength ? -1 : a->patternLength > b->patternLength ? 1 : 0;
}

int compareBytes(const LbExpNode* a, const LbExpNode* b) {
  unsigned n = std::min(a->patternLength, b->patternLength);
  int c = memcmp(a->pattern, b->pattern, n);
  if (c != 0) return c;
  return a->patternLength < b->patternLength ? -1 : a->patternLength > b->patternLength ? 1 : 0;
}

// The expression order: -2/2 a different text ignoring case; otherwise
// case-insensitive trees first, then case-sensitive texts in byte order.
int expressionOrder(const LbRegExprRecord* a, const LbRegExprRecord* b) {
  int c = compareIgnoringCase(a->node, b->node);
  if (c != 0) return c < 0 ? -2 : 2;
  bool sa = a->tree->caseSensitive, sb = b->tree->caseSensitive;
  if (sa && sb) {
    int d = compareBytes(a->node, b->node);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
  }
  if (sa) return 1;
  if (sb) return -1;
  return 0;
}

// Adds an expression after the case rewrite; a text the rewriter refuses
// (not UTF-8) is compiled as it stands, byte by byte.
int addRewritten(NFA_Machine& nfa, LbStringBuffer* buffer, const char* expression, bool caseSensitive) {
  if (!lb_core_StringBuffer_reset(buffer)) return 0;
  int r = caseSensitive ? lb_pt_replace_NonAnsiCharset_CaseSensitive(buffer, expression)
                        : lb_pt_replace_NonAnsiCharset(buffer, expression);
  if (r < 0) {
    LB_TRACE(40, "Expression ( %s ) is not in UTF-8 format. Bypass it as a multi-btye string. #<%s>#", expression,
             kMakeSig);
    return nfa.addPattern(expression, 1);
  }
  return nfa.addPattern(buffer->text, 1);
}

// The buffer of one compilation, freed on every path.
class BufferGuard {
 public:
  BufferGuard() { ok_ = lb_core_StringBuffer_new(&buffer_) != nullptr; }
  ~BufferGuard() {
    if (ok_) lb_core_StringBuffer_delete(&buffer_);
  }
  bool ok() const { return ok_; }
  LbStringBuffer* get() { return &buffer_; }

 private:
  LbStringBuffer buffer_{};
  bool ok_ = false;
};

bool buildLexer(NFA_Machine& nfa, LbLexer* lexer, bool findStarts) {
  if (nfa.finishPattern() != 1) {
    LB_TRACE(40, "The expressions of the filter do not compile: %s #<%s>#", nfa.firstError().c_str(), kMakeSig);
    return false;
  }
  DFA_Machine dfa(&nfa, _finalStateCallback, lexer);
  if (dfa.build() != 1 || dfa.makeDFATables(&lexer->tables) != 1) {
    // A bound of the automaton: the filter is refused, never half built.
    LB_TRACE(40, "The automaton of the filter exceeds its bounds (status %d, %d states, %lld steps) #<%s>#",
             dfa.status(), dfa.stateCount(), dfa.workDone(), kMakeSig);
    return false;
  }
  // Without a start finder every start is tried: slower, same reports.
  delete lexer->startFinder;
  lexer->startFinder = findStarts ? StartFinder::build(nfa, lexer->tables.ec_table, 4, nfa.ruleCount() - 2) : nullptr;
  if (lexer->startFinder && lexer->startFinder->useLiteralReports(&lexer->tables)) {
    // Keyword lists: the scan looks the reports up and reads no row; only a
    // pass whose finder gives up runs the token loop. The chains serve it at
    // a fraction of the rows' bytes (the rows are 3.4 MB for 10,000 words).
    lb_freeFlatRows(&lexer->tables);
    // With the forward window the reversed graph serves no scan (dict10k:
    // 1.1 MB).
    lexer->startFinder->dropBackwardPass();
    // The chains in 16 bits where the automaton fits (dict10k: 0.4 MB less).
    lb_narrowChainTables(&lexer->tables);
  } else {
    // The scan reads the flat rows from here on: the chains go (kept only
    // where no flat rows were made).
    lb_dropChainTables(&lexer->tables);
  }
  LB_TRACE(80, "    automaton: %d states, %lu bytes of tables, %lu bytes of start finder #<%s>#",
           lexer->tables.totalStates, (unsigned long)lb_lexerTableBytes(&lexer->tables),
           (unsigned long)(lexer->startFinder ? lexer->startFinder->memoryBytes() : 0), kMakeSig);
  return true;
}

}  // namespace

LbRegExprMgr* lb_core_RegExprMgr_new(LbRegExprMgr* manager) {
  bool allocated = manager == nullptr;
  if (allocated) {
    manager = static_cast<LbRegExprMgr*>(calloc(1, sizeof(LbRegExprMgr)));
    if (!manager) return nullptr;
  } else {
    memset(manager, 0, sizeof *manager);
  }
  manager->allocated = allocated ? 1 : 0;
  manager->records = static_cast<LbRegExprRecord*>(calloc(kRecordStep, sizeof(LbRegExprRecord)));
  if (!manager->records) {
    if (allocated) free(manager);
    return nullptr;
  }
  manager->capacity = kRecordStep;
  return manager;
}

void lb_core_RegExprMgr_delete(LbRegExprMgr* manager) {
  if (!manager) return;
  free(manager->records);
  free(manager->views);
  free(manager->flagWords);
  free(manager->nodesByAddress);
  free(manager->idsByAddress);
  if (manager->allocated) {
    free(manager);
  } else {
    memset(manager, 0, sizeof *manager);
  }
}

int lb_core_RegExprMgr_addExpr2(LbRegExprMgr* manager, LbExpTree* tree, LbExpNode* node) {
  if (!manager || !tree || !node || !node->pattern) return 0;
  if (!manager->records) return 0;  // the tables are made: the records are gone
  if (manager->count == manager->capacity) {
    uint32_t grown = manager->capacity + kRecordStep;
    void* p = realloc(manager->records, grown * sizeof(LbRegExprRecord));
    if (!p) return 0;
    manager->records = static_cast<LbRegExprRecord*>(p);
    manager->capacity = grown;
  }
  manager->records[manager->count++] = LbRegExprRecord{0, 0, tree, node};
  return 1;
}

int lb_core_RegExprMgr_addExpr(LbRegExprMgr* manager, LbRegExpr* expr) {
  return expr ? lb_core_RegExprMgr_addExpr2(manager, expr->tree, expr->node) : 0;
}

int lb_core_RegExprMgr_makeDFATables(LbRegExprMgr* m, LbLexer* folded, LbLexer* exact) {
  LB_TRACE(80, "  <lb_core_RegExprMgr_makeDFATables> started ... #<%s>#", kMakeSig);
  if (!m || !folded || !exact || m->count == 0) return 0;
  if (!m->records) return 0;  // made once: the records went with the first
  const uint32_t n = m->count;
  m->highestPatternId = 0;
  free(m->views);
  m->views = static_cast<LbRegExprRecord**>(calloc(3 * (size_t)n, sizeof(LbRegExprRecord*)));
  if (!m->views) return 0;
  BufferGuard buffer;
  if (!buffer.ok()) return 0;
  try {
    LbRegExprRecord** byExpr = m->views;
    for (uint32_t i = 0; i < n; ++i) byExpr[i] = &m->records[i];
    std::stable_sort(byExpr, byExpr + n,
                     [](const LbRegExprRecord* a, const LbRegExprRecord* b) { return expressionOrder(a, b) < 0; });
    std::vector<int> neighbour(n, -2);
    for (uint32_t i = 1; i < n; ++i) {
      const LbRegExprRecord* a = byExpr[i - 1];
      const LbRegExprRecord* b = byExpr[i];
      if (compareIgnoringCase(a->node, b->node) != 0)
        neighbour[i] = -2;
      else if (b->tree->caseSensitive && (!a->tree->caseSensitive || compareBytes(a->node, b->node) != 0))
        neighbour[i] = -1;
      else
        neighbour[i] = 0;
    }
    // Case-insensitive automaton: one rule per text ignoring case.
    {
      NFA_Machine nfa(1, 0);
      int rule = 0;
      for (uint32_t i = 0; i < n; ++i) {
        if (i == 0 || neighbour[i] == -2) {
          LB_TRACE(80, "  [Case in-sensitive] Expression (%s) #<%s>#", byExpr[i]->node->pattern, kMakeSig);
          rule = addRewritten(nfa, buffer.get(), byExpr[i]->node->pattern, false);
          LB_TRACE(80, "    ==> Pattern ID: %d -- nfa.addPattern(%s) #<%s>#", rule, byExpr[i]->node->pattern, kMakeSig);
          if (rule < 1) return 0;
        }
        byExpr[i]->patternId = byExpr[i]->caseInsensitiveId = rule;
        if (nfa.trailLength(rule) > 0) byExpr[i]->node->flags |= LB_PF_LINE_END;
      }
      folded->lowestPatternId = byExpr[0]->patternId;
      folded->highestPatternId = rule;
      if (!buildLexer(nfa, folded, true)) return 0;
    }
    // Case-sensitive automaton: one rule per exact text of case-sensitive trees.
    {
      NFA_Machine nfa(0, 0);
      int rule = 0, first = 0;
      bool any = false;
      for (uint32_t i = 0; i < n; ++i) {
        LbRegExprRecord* r = byExpr[i];
        if (!r->tree->caseSensitive) continue;
        if (!any || neighbour[i] != 0) {
          LB_TRACE(80, "  [Case sensitive] Expression (%s) #<%s>#", r->node->pattern, kMakeSig);
          rule = addRewritten(nfa, buffer.get(), r->node->pattern, true);
          if (rule < 1) return 0;
          if (!any) first = rule;
          any = true;
        }
        r->patternId = rule + folded->highestPatternId;
      }
      exact->lowestPatternId = any ? first : 0;
      exact->highestPatternId = any ? rule : 0;
      if (!buildLexer(nfa, exact, false)) return 0;
    }
    LbRegExprRecord** byId = m->views + n;
    LbRegExprRecord** byNode = m->views + 2 * (size_t)n;
    for (uint32_t i = 0; i < n; ++i) byId[i] = byNode[i] = byExpr[i];
    std::stable_sort(byId, byId + n,
                     [](const LbRegExprRecord* a, const LbRegExprRecord* b) { return a->patternId < b->patternId; });
    std::stable_sort(byNode, byNode + n,
                     [](const LbRegExprRecord* a, const LbRegExprRecord* b) { return a->node < b->node; });
    int highest = byId[n - 1]->patternId;
    free(m->flagWords);
    m->flagWords = static_cast<uint32_t*>(calloc((size_t)highest + 1, sizeof(uint32_t)));
    if (!m->flagWords) return 0;
    m->flagWordCount = highest + 1;
    for (int i = 0; i <= highest; ++i) m->flagWords[i] = LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY;
    for (uint32_t i = 0; i < n; ++i) {
      const LbRegExprRecord* r = byExpr[i];
      uint32_t node = r->node->flags;
      uint32_t caseBit = r->tree->caseSensitive ? kLbPatternCaseSensitive : kLbPatternCaseInsensitive;
      int ids[2] = {r->patternId, r->caseInsensitiveId};
      for (int k = 0; k < 2; ++k) {
        if (k == 1 && ids[1] == ids[0]) break;
        uint32_t& w = m->flagWords[ids[k]];
        if (!(node & LB_PF_LEFT_BOUNDARY)) w &= ~(uint32_t)LB_PF_LEFT_BOUNDARY;
        if (!(node & LB_PF_RIGHT_BOUNDARY)) w &= ~(uint32_t)LB_PF_RIGHT_BOUNDARY;
        w |= node & (LB_PF_LINE_END | LB_PF_TRAILING_CONTEXT | LB_PF_NEAR_OPERAND);
        w |= caseBit;
      }
    }
    // Later look-ups go by node only: the records and views are let go.
    free(m->nodesByAddress);
    free(m->idsByAddress);
    m->nodesByAddress = static_cast<const LbExpNode**>(malloc(n * sizeof(const LbExpNode*)));
    m->idsByAddress = static_cast<int32_t*>(malloc(n * sizeof(int32_t)));
    if (!m->nodesByAddress || !m->idsByAddress) return 0;
    for (uint32_t i = 0; i < n; ++i) {
      m->nodesByAddress[i] = byNode[i]->node;
      m->idsByAddress[i] = byNode[i]->patternId;
    }
    free(m->views);
    m->views = nullptr;
    free(m->records);
    m->records = nullptr;
    m->capacity = 0;
    m->highestPatternId = highest;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  LB_TRACE(80, "  <lb_core_RegExprMgr_makeDFATables> ended #<%s>#", kMakeSig);
  return 1;
}

int lb_core_RegExprMgr_getMaxPatternID(const LbRegExprMgr* m) {
  return m ? m->highestPatternId : 0;
}

int lb_core_RegExprMgr_getPatternID_ByExpNodePtr(const LbRegExprMgr* m, const LbExpNode* node) {
  if (!m || !m->nodesByAddress || m->highestPatternId == 0 || !node) return 0;
  // The nodes are sorted by address: a bisection finds the node (a linear
  // search costs a scan of all keywords per leaf evaluated).
  const LbExpNode* const* nodes = m->nodesByAddress;
  const LbExpNode* const* end = nodes + m->count;
  const LbExpNode* const* it = std::lower_bound(nodes, end, node, std::less<const LbExpNode*>());
  return it != end && *it == node ? m->idsByAddress[it - nodes] : 0;
}

LbLexer* lb_core_Lexer_new() { return static_cast<LbLexer*>(calloc(1, sizeof(LbLexer))); }

void lb_core_Lexer_delete(LbLexer* lexer) {
  if (!lexer) return;
  for (int i = 0; i < lexer->finalCount; ++i) {
    free(lexer->finalStates[i]->rules);
    free(lexer->finalStates[i]);
  }
  free(lexer->finalStates);
  lb_freeLexer(lexer);
  free(lexer);
}

int lb_core_Lexer_addFinalState(LbLexer* lexer, int dfaState, int* rules, int count) {
  if (!lexer) return -1;
  if (lexer->finalCount == lexer->finalCapacity) {
    int grown = lexer->finalCapacity + 10;
    void* p = realloc(lexer->finalStates, (size_t)grown * sizeof(LbFinalState*));
    if (!p) return -1;
    lexer->finalStates = static_cast<LbFinalState**>(p);
    lexer->finalCapacity = grown;
  }
  if (count <= 0 || !rules) return 0;
  auto inRange = [lexer](int r) { return r >= lexer->lowestPatternId && r <= lexer->highestPatternId; };
  int kept = 0;
  for (int i = 1; i <= count; ++i) kept += inRange(rules[i]) ? 1 : 0;
  if (kept == 0) return 0;
  LbFinalState* record = static_cast<LbFinalState*>(malloc(sizeof(LbFinalState)));
  int* list = static_cast<int*>(calloc((size_t)kept + 1, sizeof(int)));
  if (!record || !list) {
    free(record);
    free(list);
    return -1;
  }
  int k = 0;
  for (int i = 1; i <= count; ++i)
    if (inRange(rules[i])) list[k++] = rules[i];
  record->dfaState = dfaState;
  record->rules = list;
  lexer->finalStates[lexer->finalCount++] = record;
  return 0;
}

const int* lb_core_Lexer_getPatternIdList(const LbLexer* lexer, int dfaState) {
  if (!lexer || lexer->finalCount == 0) return nullptr;
  int lo = 0, hi = lexer->finalCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int s = lexer->finalStates[mid]->dfaState;
    if (s == dfaState) return lexer->finalStates[mid]->rules;
    if (s < dfaState)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

int _finalStateCallback(int dfaState, int* rules, int count, void* lexer) {
  if (count < 2) return 0;
  return lb_core_Lexer_addFinalState(static_cast<LbLexer*>(lexer), dfaState, rules, count);
}

int lb_freeLexer(LbLexer* lexer) {
  if (!lexer) return 1;
  lb_freeLexerTables(&lexer->tables);
  delete lexer->startFinder;
  lexer->startFinder = nullptr;
  return 1;
}

long lb_runLexerEx(int finalOnly, int allTokens, const LbLexer* lexer, const char* text, unsigned long start,
                   unsigned long end, LbLexerCallback callback, void* context, unsigned headerIndex) {
  if (!lexer) return -1;
  return lb_runLexerTables(finalOnly, allTokens, &lexer->tables, text, start, end, callback, context, headerIndex);
}

namespace {
// An array the record no longer holds (the chains after the flat rows were
// made) prints with no entries.
void dumpTable(const char* name, const int* values, int count) {
  if (!values) count = 0;
  printf("%s(%d)\t = ", name, count);
  for (int i = 0; i < count; ++i) printf("%3u", (unsigned)values[i]);
  printf("\n");
}

// The flat rows, one line per state: next state and flags per class.
void dumpFlatRows(const _lb_lexer* t) {
  if (!t->pFlatNext && !t->pFlatNext16) return;
  printf("plex->flat rows(%d x %d, %d bits)\n", t->baseEntries, t->flatStride, t->pFlatNext16 ? 16 : 32);
  for (int s = 1; s < t->baseEntries; ++s) {
    printf("  %d:", s);
    for (int c = 0; c < t->flatStride; ++c) {
      const int e = lb_flatEntry(t, s, c);
      printf(" %d%s%s", e >> kLbFlatShift, (e & kLbFlatAccepts) ? "a" : "", (e & kLbFlatJams) ? "j" : "");
    }
    printf("\n");
  }
}

// The chains in 16 bits print as the int chains they stand for.
void dumpNarrowChains(const _lb_lexer* t) {
  const int jam = t->totalStates;
  std::vector<int> base(t->pBase16, t->pBase16 + t->baseEntries), def((size_t)t->defEntries, jam), next, check,
      meta((size_t)t->metaEntries);
  def[0] = 0;
  def[(size_t)jam] = 0;
  for (int i = 0; i < t->nxtEntries; ++i) {
    check.push_back((int)(t->pChain16[i] & 0xFFFFu));
    next.push_back((int)(t->pChain16[i] >> 16));
  }
  for (int c = 0; c < t->metaEntries; ++c) meta[(size_t)c] = c;
  dumpTable("plex->pBaseTable", base.data(), t->baseEntries);
  dumpTable("plex->pDefTable", def.data(), t->defEntries);
  dumpTable("plex->pNxtTable", next.data(), t->nxtEntries);
  dumpTable("plex->pChkTable", check.data(), t->chkEntries);
  dumpTable("plex->pMetaTable", meta.data(), t->metaEntries);
}
}  // namespace

void dump_lblexer(const _lb_lexer* t) {
  if (!t) return;
  printf("total states = %d, end = %d\n", t->totalStates, t->jamBase);
  dumpTable("plex->pAcceptTable", t->pAcceptTable, t->acceptEntries);
  if (t->pChain16 && t->pBase16) {
    dumpNarrowChains(t);
  } else {
    dumpTable("plex->pBaseTable", t->pBaseTable, t->baseEntries);
    dumpTable("plex->pDefTable", t->pDefTable, t->defEntries);
    dumpTable("plex->pNxtTable", t->pNxtTable, t->nxtEntries);
    dumpTable("plex->pChkTable", t->pChkTable, t->chkEntries);
    dumpTable("plex->pMetaTable", t->pMetaTable, t->metaEntries);
  }
  dumpTable("plex->ec_table", t->ec_table, t->classEntries);
  dumpFlatRows(t);
}

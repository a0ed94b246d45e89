// The token loop over compressed automaton tables.
//
// At each token start the automaton runs as far as it can; every accepting
// state passed on the way is reported (when finalOnly is 0), and the token is
// the longest match of any rule, the lowest rule winning ties. The any-byte
// rules make every position yield a token of at least one byte, so the loop
// always advances. Reaching the end of the range (class 0) leads through the
// end-of-buffer state, after which the token is rescanned up to the last
// accepting position.
#include <cstddef>
#include <cstdlib>

#include "kvaslex/lb_lexer_tables.h"
#include "lexer_step.h"

using kvaslex_step::acceptOf;
using kvaslex_step::nextState;

void lb_computeSkipTables(_lb_lexer* t) {
  if (!t || !t->pBaseTable || !t->pChkTable || !t->pNxtTable || !t->pDefTable || !t->pMetaTable) return;
  const int classes = t->metaEntries;
  for (int line = 0; line < 2; ++line) {
    const int start = line ? 2 : 1;
    const int startRule = acceptOf(t, start);
    const bool emptyMatch = startRule >= 1 && startRule < t->ruleCount - 1;  // reported at every start
    for (int b = 0; b < 256; ++b) {
      unsigned char& skip = t->skipStart[line][b];
      skip = 0;
      if (emptyMatch || b == 0 || b == '\n' || b == '\r') continue;
      int c = t->ec_table[b];
      if (c <= 0 || c >= classes) continue;
      int next = nextState(t, start, c);
      int rule = acceptOf(t, next);
      if (rule >= 1 && rule < t->ruleCount - 1) continue;
      if (t->pBaseTable[next] == t->jamBase) {
        skip = 1;
        continue;
      }
      bool dead = true;
      for (int cc = 1; cc < classes && dead; ++cc) {
        int after = nextState(t, next, cc);
        int accepted = acceptOf(t, after);
        // A state without transitions may still accept a pattern.
        dead = t->pBaseTable[after] == t->jamBase && !(accepted >= 1 && accepted < t->ruleCount - 1);
      }
      skip = dead ? 1 : 0;
    }
  }
  t->skipReady = 1;
}

void lb_computeFlatRows(_lb_lexer* t) {
  if (!t || !t->pBaseTable || t->pFlatNext) return;
  const long states = t->baseEntries;  // 0 .. the jam state
  const long stride = t->metaEntries;
  if (states <= 0 || stride <= 0 || states * stride > kLbFlatRowBudget) return;
  int* rows = static_cast<int*>(calloc((size_t)(states * stride), sizeof(int)));
  if (!rows) return;  // the compressed tables still serve
  for (long s = 1; s < states; ++s)
    for (long c = 0; c < stride; ++c) {
      const int next = nextState(t, (int)s, (int)c);
      rows[s * stride + c] = (next << kLbFlatShift) | kvaslex_step::flatFlagsOf(t, next);
    }
  t->flatStride = (int)stride;
  t->pFlatNext = rows;
}

size_t lb_lexerTableBytes(const _lb_lexer* t) {
  if (!t) return 0;
  size_t ints = (size_t)t->acceptEntries + (size_t)t->metaEntries + (size_t)t->baseEntries + (size_t)t->defEntries +
                (size_t)t->nxtEntries + (size_t)t->chkEntries;
  if (t->pFlatNext) ints += (size_t)t->baseEntries * (size_t)t->flatStride;
  return ints * sizeof(int) + (size_t)t->trailingEntries * sizeof(_lb_trailing) + sizeof(*t);
}

long lb_runLexerTables(int finalOnly, int allTokens, const _lb_lexer* t, const char* text, unsigned long start,
                       unsigned long end, LbLexerCallback callback, void* context, unsigned headerIndex) {
  if (!t || !t->pBaseTable || !text || start >= end) return -1;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  const int ruleCount = t->ruleCount;
  const int endRule = ruleCount + 1;
  long first = -1;
  bool atLineStart = start == 0 || bytes[start - 1] == '\n';
  unsigned long p = start;
  for (;;) {
    if (t->skipReady && t->skipStart[atLineStart ? 1 : 0][bytes[p]]) {
      ++p;
      while (p < end && t->skipStart[0][bytes[p]]) ++p;
      atLineStart = false;
      if (p >= end) return first;
    }
    const unsigned long tokenStart = p;
    int state = atLineStart ? 2 : 1;
    int lastState = 0;
    unsigned long lastPos = p;
    while (t->pBaseTable[state] != t->jamBase) {
      int c = p < end ? t->ec_table[bytes[p]] : 0;
      int rule = acceptOf(t, state);
      if (rule) {
        if (!finalOnly && rule >= 1 && rule < ruleCount - 1) {
          if (first < 0) first = (long)tokenStart;
          if (callback) callback(state, rule, (unsigned)first, (unsigned)(p - tokenStart), context, (int)headerIndex);
        }
        lastState = state;
        lastPos = p;
      }
      state = nextState(t, state, c);
      if (p < end) ++p;
    }
    if (!acceptOf(t, state)) {
      state = lastState;
      p = lastPos;
    }
    for (;;) {
      if (state == 0) return first;
      int rule = acceptOf(t, state);
      if (rule >= 1 && rule < ruleCount - 1) {
        int head = t->pTrailing ? t->pTrailing[rule].headLength : 0;
        if (head > 0) p = tokenStart + (unsigned long)head;
        if (first < 0) first = (long)tokenStart;
        if (callback) callback(state, rule, (unsigned)first, (unsigned)(p - tokenStart), context, (int)headerIndex);
      } else if (rule == endRule) {
        if (p - tokenStart <= 1) return first;
        // Rescan the token without the end marker, up to the last
        // accepting position before it.
        state = kvaslex_step::rescanToken(t, bytes, tokenStart, p, atLineStart != 0, &lastState, &lastPos);
        if (!acceptOf(t, state)) {
          state = lastState;
          p = lastPos;
        }
        continue;
      }
      break;
    }
    if (p <= tokenStart) return first;
    atLineStart = bytes[p - 1] == '\n';
    if (first >= 0 && !allTokens) return first;
    if (p >= end) return first;
  }
}

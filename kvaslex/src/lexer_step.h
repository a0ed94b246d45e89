// lexer_step.h - one step of the automaton, shared by the token loop run per
// start and the one-pass run over all starts: over the flat rows (16 or 32
// bits an entry) or, where none were made, the compressed chains.
#ifndef KVASLEX_SRC_LEXER_STEP_H
#define KVASLEX_SRC_LEXER_STEP_H

#include <cstddef>
#include <cstdint>

#include "kvaslex/lb_lexer_tables.h"

namespace kvaslex_step {

// The next state from state on equivalence class c, following default states
// (and meta classes past the accepting entries) until the check table agrees.
inline int chainNextState(const _lb_lexer* t, int state, int c) {
  while (t->pChkTable[t->pBaseTable[state] + c] != state) {
    state = t->pDefTable[state];
    if (state >= t->acceptEntries) c = t->pMetaTable[c];
  }
  return t->pNxtTable[t->pBaseTable[state] + c];
}

// The same over the chains in 16 bits: a miss goes to the jam state, the
// default of every state there (see lb_narrowChainTables).
inline int narrowNextState(const _lb_lexer* t, int state, int c) {
  uint32_t e = t->pChain16[(size_t)t->pBase16[state] + (size_t)c];
  if ((int)(e & 0xFFFFu) != state) e = t->pChain16[(size_t)t->jamBase + (size_t)c];
  return (int)(e >> 16);
}

// The next state from state on equivalence class c, from whichever tables
// the record holds (a branch per call: for the paths off the hot loops).
inline int nextState(const _lb_lexer* t, int state, int c) {
  if (t->pFlatNext16 || t->pFlatNext) return lb_flatEntry(t, state, c) >> kLbFlatShift;
  if (t->pChain16) return narrowNextState(t, state, c);
  return chainNextState(t, state, c);
}

// The rule a state accepts, 0 for none.
inline int acceptOf(const _lb_lexer* t, int state) { return state < t->acceptEntries ? t->pAcceptTable[state] : 0; }

// The state ends every match (has no way on).
inline bool isJam(const _lb_lexer* t, int state) {
  if (t->pJamBits) return (t->pJamBits[(size_t)state >> 3] >> (state & 7)) & 1;
  if (t->pBase16) return t->pBase16[state] == t->jamBase;
  return t->pBaseTable[state] == t->jamBase;
}

// The flags a flat row entry carries for state (kLbFlatAccepts, kLbFlatJams).
inline int flatFlagsOf(const _lb_lexer* t, int state) {
  return (acceptOf(t, state) ? kLbFlatAccepts : 0) | (isJam(t, state) ? kLbFlatJams : 0);
}

// The rows as the hot loops read them, one type per entry width, chosen once
// per run (see withRows): entry() answers a flat entry, the next state
// shifted by kLbFlatShift with the accept and jam flags of that state.
template <typename Entry>
struct FlatRows {
  static constexpr bool kFlat = true;
  const Entry* rows;
  size_t stride;
  int entry(int state, int c) const { return (int)rows[(size_t)state * stride + (size_t)c]; }
  int next(int state, int c) const { return entry(state, c) >> kLbFlatShift; }
};

// The same over the compressed chains, for tables too large for flat rows
// (ChainRows) or, where they fit, over the chains in 16 bits.
template <int (*NextState)(const _lb_lexer*, int, int)>
struct ChainRowsOf {
  static constexpr bool kFlat = false;
  const _lb_lexer* t;
  int entry(int state, int c) const {
    const int next = NextState(t, state, c);
    return (next << kLbFlatShift) | flatFlagsOf(t, next);
  }
  int next(int state, int c) const { return NextState(t, state, c); }
};
using ChainRows = ChainRowsOf<chainNextState>;
using NarrowChainRows = ChainRowsOf<narrowNextState>;

// Calls run with the rows of the record's kind and answers what it does.
template <typename Run>
inline auto withRows(const _lb_lexer* t, Run&& run) -> decltype(run(ChainRows{t})) {
  if (t->pFlatNext16) return run(FlatRows<uint16_t>{t->pFlatNext16, (size_t)t->flatStride});
  if (t->pFlatNext) return run(FlatRows<int>{t->pFlatNext, (size_t)t->flatStride});
  if (t->pChain16) return run(NarrowChainRows{t});
  return run(ChainRows{t});
}

// After the end-of-buffer state: runs the token [from, to) again without the
// end marker (a NUL byte counts as class 1) and answers the state reached;
// *lastState and *lastPos get the last accepting state passed and where.
template <typename Offset>
inline int rescanToken(const _lb_lexer* t, const unsigned char* bytes, Offset from, Offset to, bool lineStart,
                       int* lastState, Offset* lastPos) {
  int s = lineStart ? 2 : 1;
  *lastState = 0;
  *lastPos = from;
  for (Offset q = from; q < to; ++q) {
    if (acceptOf(t, s)) {
      *lastState = s;
      *lastPos = q;
    }
    int c = t->ec_table[bytes[q]];
    s = nextState(t, s, c == 0 ? 1 : c);
  }
  return s;
}

}  // namespace kvaslex_step

#endif  // KVASLEX_SRC_LEXER_STEP_H

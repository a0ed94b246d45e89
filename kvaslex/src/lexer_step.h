// lexer_step.h - one step of the compressed automaton, shared by the token
// loop run per start and the one-pass run over all starts.
#ifndef KVASLEX_SRC_LEXER_STEP_H
#define KVASLEX_SRC_LEXER_STEP_H

#include "kvaslex/lb_lexer_tables.h"

namespace kvaslex_step {

// The next state from state on equivalence class c, following default states
// (and meta classes past the accepting entries) until the check table agrees.
inline int nextState(const _lb_lexer* t, int state, int c) {
  if (t->pFlatNext) return t->pFlatNext[(size_t)state * (size_t)t->flatStride + (size_t)c] >> kLbFlatShift;
  while (t->pChkTable[t->pBaseTable[state] + c] != state) {
    state = t->pDefTable[state];
    if (state >= t->acceptEntries) c = t->pMetaTable[c];
  }
  return t->pNxtTable[t->pBaseTable[state] + c];
}

// The rule a state accepts, 0 for none.
inline int acceptOf(const _lb_lexer* t, int state) { return state < t->acceptEntries ? t->pAcceptTable[state] : 0; }

// The flags a flat row entry carries for state (kLbFlatAccepts, kLbFlatJams).
inline int flatFlagsOf(const _lb_lexer* t, int state) {
  return (acceptOf(t, state) ? kLbFlatAccepts : 0) | (t->pBaseTable[state] == t->jamBase ? kLbFlatJams : 0);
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

// The compressed automaton tables written by DFA_Machine::makeDFATables and
// read by the lexer run: accept, equivalence classes, meta classes, base,
// default, next and check, with flex's meaning. The record owns its arrays.
#ifndef KVASLEX_LB_LEXER_TABLES_H
#define KVASLEX_LB_LEXER_TABLES_H

#include <cstddef>
#include <cstdint>

struct LbLoopSkips;

struct _lb_trailing {
  int headLength;
  int trailLength;
};

struct _lb_lexer {
  int totalStates;    // last DFA state + templates (the jam state is one)
  int acceptEntries;  // last DFA state + 2
  int classEntries;   // 256
  int metaEntries;    // equivalence classes + 1
  int baseEntries;
  int defEntries;
  int nxtEntries;
  int chkEntries;
  int ruleCount;        // rules of the NFA, built-in ones included
  int jamBase;          // reaching a state with this base ends a match
  int trailingEntries;  // ruleCount + 1
  int* pAcceptTable;
  int ec_table[256];
  int* pMetaTable;
  int* pBaseTable;
  int* pDefTable;
  int* pNxtTable;
  int* pChkTable;
  _lb_trailing* pTrailing;  // null when no rule has trailing context (every entry 0)
  // Bytes at which a token can report nothing: from the start state
  // (index 0 ordinary, 1 at line start) they lead to a state that only
  // the any-byte rule accepts and that jams on every next byte. The run
  // steps over such bytes without entering the automaton.
  int skipReady;
  unsigned char skipStart[2][256];
  // The same automaton as flat rows, one entry per class and state
  // (state * flatStride + class), filled when they fit the budget below;
  // a step is then one load instead of the chain of default states. An
  // entry is the next state shifted by kLbFlatShift with two flags below:
  // the state accepts some rule, the state jams (ends every match). The
  // token loop then reads neither the accept nor the base table per byte.
  // The entries are 16 bits wide (pFlatNext16) when every state number
  // with its flags fits, else 32 (pFlatNext); one of the two is set.
  int* pFlatNext;
  uint16_t* pFlatNext16;
  int flatStride;
  // One bit per state (0 .. the jam state), made with the flat rows: the
  // state jams. With it the jam test needs no base table, so that the
  // chains (meta, base, def, nxt, chk) can be dropped once the rows exist
  // (lb_dropChainTables). baseEntries and metaEntries keep counting the
  // states and the classes + 1 then.
  unsigned char* pJamBits;
  // The chains in 16 bits, where the runs read chains and the automaton
  // fits (lb_narrowChainTables): per entry the check state in the low half
  // and the next state in the high half, and the bases. The int chains
  // (meta, base, def, nxt, chk) are freed then. Every default state of
  // these tables is the jam state and the meta classes are the classes, so
  // a step reads one entry, and on a miss the jam state's entry for the
  // class: the state the default chain reaches.
  uint32_t* pChain16;
  uint16_t* pBase16;
  // Made with the flat rows: the states a run leaves only on a few bytes
  // (behind a ".*"-like gap), so that it moves to the next such byte at
  // once. Null when no state is of that kind.
  LbLoopSkips* pLoopSkips;
};

const int kLbFlatShift = 2;
const int kLbFlatAccepts = 1;
const int kLbFlatJams = 2;

// The flat entry of state and class c (the rows must exist).
inline int lb_flatEntry(const _lb_lexer* t, int state, int c) {
  const size_t at = (size_t)state * (size_t)t->flatStride + (size_t)c;
  return t->pFlatNext16 ? (int)t->pFlatNext16[at] : t->pFlatNext[at];
}

// Flat rows are made only up to this many entries.
const long kLbFlatRowBudget = 4l << 20;

// Fills the flat rows and the jam bits from the compressed tables when the
// rows fit the budget. entryBytes: 2 or 4 for that width (2 only when it
// fits), 0 for the narrowest that fits.
void lb_computeFlatRows(_lb_lexer* tables, int entryBytes = 0);

// Frees the flat rows, the jam bits and the loop skips and clears their
// pointers.
void lb_freeFlatRows(_lb_lexer* tables);

// Frees the chains of the compressed tables (meta, base, def, nxt, chk)
// once flat rows exist: the runs then read only the flat rows, the jam
// bits, the accept, class and trailing tables. Returns 1 when dropped, 0
// when there are no flat rows (the chains still serve).
int lb_dropChainTables(_lb_lexer* tables);

// Replaces the int chains by their 16-bit form where there are no flat rows,
// every state and base fits in 16 bits, every default state is the jam
// state and the meta classes are the classes (as makeDFATables writes
// them). Returns 1 when narrowed, else 0 (the int chains stay).
int lb_narrowChainTables(_lb_lexer* tables);

// The tables can be run: the accept table and either flat rows or chains.
bool lb_lexerTablesReady(const _lb_lexer* tables);

// Bytes held by the arrays of the record (those it still holds).
size_t lb_lexerTableBytes(const _lb_lexer* tables);
// ...of them the flat rows.
size_t lb_flatRowBytes(const _lb_lexer* tables);

// Fills skipStart from the finished tables and sets skipReady.
void lb_computeSkipTables(_lb_lexer* tables);

// Frees the arrays of the record and clears their pointers.
void lb_freeLexerTables(_lb_lexer* tables);

// One run of the automaton (the token loop of a generated scanner): see
// lb_runLexerEx. Returns the offset reported first, or -1.
typedef int (*LbLexerCallback)(int dfaState, int rule, unsigned offset, unsigned length, void* context,
                               int headerIndex);
// A callback's answer that ends a one-pass run (lb_runLexerAllStarts and
// lb_runLexerSomeStarts): nothing it could report later matters to the
// caller. The run start by start takes no notice of it.
const int kLbLexerStop = 0x5354;
long lb_runLexerTables(int finalOnly, int allTokens, const _lb_lexer* tables, const char* text, unsigned long start,
                       unsigned long end, LbLexerCallback callback, void* context, unsigned headerIndex);

// Every start of [start, end) as the loop
//   p = start; while (p < end) { f = lb_runLexerTables(0, 0, ..., p, end, ...); if (f < 0) break; p = f + 1; }
// reports them, in one left-to-right pass whose cost does not grow with the
// length of the matches. The reports come in the same order with the same
// values, except that of consecutive reports of one start with the same rule
// only the last may be given (a recorder keeps only that one). Returns the
// first start reported, or -1.
long lb_runLexerAllStarts(const _lb_lexer* tables, const char* text, unsigned long start, unsigned long end,
                          LbLexerCallback callback, void* context, unsigned headerIndex);
// The same with the length up to which a start's run goes on its own before
// the starts go together (0: always together).
const unsigned kLbDirectRunBudget = 256;
long lb_runLexerAllStartsEx(const _lb_lexer* tables, const char* text, unsigned long start, unsigned long end,
                            LbLexerCallback callback, void* context, unsigned headerIndex, unsigned directBudget);

// The same, trying only the starts of an ascending list and every start
// below allBelow (offsets from start): the others must be known to report
// no pattern (see StartFinder). Starts left out change nothing a recorder
// sees: a start without a pattern match reports at most the line-end rules
// and never moves the scan past the next position.
// laneRowBytes: runs of listed starts go side by side only when the flat
// rows are larger than this. Rows of half the first-level cache or less
// answer from it: keeping the runs together then costs more than it hides
// (rows of twice that already miss often enough for the runs side by side
// to pay). The reports are the same either way.
const size_t kLbLaneRowBytes = 16u << 10;
long lb_runLexerSomeStarts(const _lb_lexer* tables, const char* text, unsigned long start, unsigned long end,
                           const uint32_t* starts, size_t count, unsigned long allBelow, LbLexerCallback callback,
                           void* context, unsigned headerIndex, unsigned directBudget,
                           size_t laneRowBytes = kLbLaneRowBytes);

#endif

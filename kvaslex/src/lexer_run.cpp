// The token loop over the automaton tables, and the making of the tables
// beside the compressed ones (skip bytes, flat rows) and the freeing of the
// chains once the flat rows hold the automaton.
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
#include "loop_skips.h"

using kvaslex_step::acceptOf;
using kvaslex_step::isJam;
using kvaslex_step::nextState;

// Fills skipStart with a 1 for each byte at which no token of a reported rule (1 to ruleCount - 2)
// can begin, so runTokens can step over it without running the automaton. Row 0 is worked out from
// start state 1, row 1 from state 2, which is used at a line start. The tables must be ready
// first, and skipReady is set only once both rows are full.
void lb_computeSkipTables(_lb_lexer* t) {
  if (!lb_lexerTablesReady(t)) return;
  const int classes = t->metaEntries;
  for (int line = 0; line < 2; ++line) {
    const int start = line ? 2 : 1;
    const int startRule = acceptOf(t, start);
    const bool emptyMatch = startRule >= 1 && startRule < t->ruleCount - 1;  // reported at every start
    for (int b = 0; b < 256; ++b) {
      unsigned char& skip = t->skipStart[line][b];
      skip = 0;
      // A newline must never be skippable: runTokens clears atLineStart after a skipped run, so
      // the token after a skipped newline would start in state 1 instead of 2.
      if (emptyMatch || b == 0 || b == '\n' || b == '\r') continue;
      int c = t->ec_table[b];
      if (c <= 0 || c >= classes) continue;
      int next = nextState(t, start, c);
      int rule = acceptOf(t, next);
      if (rule >= 1 && rule < t->ruleCount - 1) continue;
      if (isJam(t, next)) {
        skip = 1;
        continue;
      }
      // The state after b accepts nothing reportable but can still move. The byte is skippable
      // only if every class from there leads to a jam state that reports nothing either, since
      // then no longer match can follow. One live class is enough to keep the byte.
      bool dead = true;
      for (int cc = 1; cc < classes && dead; ++cc) {
        int after = nextState(t, next, cc);
        int accepted = acceptOf(t, after);
        // A state without transitions may still accept a pattern.
        dead = isJam(t, after) && !(accepted >= 1 && accepted < t->ruleCount - 1);
      }
      skip = dead ? 1 : 0;
    }
  }
  t->skipReady = 1;
}

namespace {

bool hasIntChains(const _lb_lexer* t) {
  return t->pBaseTable && t->pDefTable && t->pNxtTable && t->pChkTable && t->pMetaTable;
}

bool hasChains(const _lb_lexer* t) { return hasIntChains(t) || (t->pChain16 && t->pBase16); }

// The widest state number a 16-bit entry holds beside its flags.
const long kLbFlat16States = (0xFFFFl >> kLbFlatShift) + 1;

// Builds the rows state by state, stride entries each, so the step from state s on class c is at s
// * stride + c. Row 0 stays zeroed by calloc.
template <typename Entry>
Entry* makeRows(const _lb_lexer* t, long states, long stride) {
  Entry* rows = static_cast<Entry*>(calloc((size_t)(states * stride), sizeof(Entry)));
  if (!rows) return nullptr;
  for (long s = 1; s < states; ++s)
    for (long c = 0; c < stride; ++c) {
      // The flags stored are those of the state being entered, not of s, so the token loop learns
      // from a single load whether the next state accepts or jams.
      const int next = kvaslex_step::chainNextState(t, (int)s, (int)c);
      rows[s * stride + c] = (Entry)((next << kLbFlatShift) | kvaslex_step::flatFlagsOf(t, next));
    }
  return rows;
}

}  // namespace

// Expands the int chains into one full row per state. An entryBytes of 2 gives up when the state
// numbers don't fit 16 bits, 4 forces int entries, and other values take the narrow form when it
// fits. If rows exist already, the budget is exceeded or memory runs out, the chains remain in
// use.
void lb_computeFlatRows(_lb_lexer* t, int entryBytes) {
  if (!t || !hasIntChains(t) || !t->pAcceptTable || t->pFlatNext || t->pFlatNext16) return;
  const long states = t->baseEntries;  // 0 .. the jam state
  const long stride = t->metaEntries;
  if (states <= 0 || stride <= 0 || states * stride > kLbFlatRowBudget) return;
  const bool narrow = states <= kLbFlat16States && entryBytes != 4;
  if (entryBytes == 2 && !narrow) return;
  // One bit per state, rounded up to whole bytes: 10 states take 17 / 8 = 2 bytes, and state 9 is
  // bit 1 of byte 1. lb_dropChainTables frees the base table these bits are read from, and refuses
  // to run without them.
  unsigned char* jams = static_cast<unsigned char*>(calloc((size_t)(states + 7) / 8, 1));
  if (!jams) return;  // the compressed tables still serve
  for (long s = 0; s < states; ++s)
    if (t->pBaseTable[s] == t->jamBase) jams[s >> 3] |= (unsigned char)(1u << (s & 7));
  if (narrow)
    t->pFlatNext16 = makeRows<uint16_t>(t, states, stride);
  else
    t->pFlatNext = makeRows<int>(t, states, stride);
  if (!t->pFlatNext16 && !t->pFlatNext) {
    free(jams);
    return;
  }
  t->flatStride = (int)stride;
  t->pJamBits = jams;
  // Made last, so that make receives a lexer whose rows, stride and jam bits are already in place.
  t->pLoopSkips = LbLoopSkips::make(t);
}

// Clears the pointers as well, so lb_computeFlatRows can build again while the int chains exist.
// After lb_dropChainTables there is nothing to fall back on, and the lexer is no longer ready.
void lb_freeFlatRows(_lb_lexer* t) {
  if (!t) return;
  free(t->pFlatNext);
  free(t->pFlatNext16);
  free(t->pJamBits);
  delete t->pLoopSkips;
  t->pLoopSkips = nullptr;
  t->pFlatNext = nullptr;
  t->pFlatNext16 = nullptr;
  t->pJamBits = nullptr;
}

namespace {

void freeIntChains(_lb_lexer* t) {
  free(t->pMetaTable);
  free(t->pBaseTable);
  free(t->pDefTable);
  free(t->pNxtTable);
  free(t->pChkTable);
  t->pMetaTable = t->pBaseTable = t->pDefTable = t->pNxtTable = t->pChkTable = nullptr;
}

}  // namespace

int lb_dropChainTables(_lb_lexer* t) {
  if (!t || !(t->pFlatNext || t->pFlatNext16) || !t->pJamBits) return 0;
  freeIntChains(t);
  free(t->pChain16);
  free(t->pBase16);
  t->pChain16 = nullptr;
  t->pBase16 = nullptr;
  // baseEntries and metaEntries keep their values: lb_flatRowBytes sizes the rows by the first,
  // and lb_computeSkipTables bounds the classes by the second.
  t->defEntries = t->nxtEntries = t->chkEntries = 0;
  return 1;
}

// Packs the chains into 16-bit halves and drops the default and meta tables, whose contents the
// checks prove to be implied. Every check and both allocations come before the first free, so a
// return of 0 leaves the lexer unchanged. Afterwards lb_computeFlatRows does nothing, because it
// needs the int chains.
int lb_narrowChainTables(_lb_lexer* t) {
  if (!t || !hasIntChains(t) || t->pFlatNext || t->pFlatNext16 || t->pChain16) return 0;
  const int jam = t->totalStates;
  const int entries = t->nxtEntries;
  if (jam <= 0 || jam > 0xFFFF || entries <= 0 || entries > 0xFFFF || t->chkEntries != entries ||
      t->baseEntries != jam + 1 || t->defEntries != jam + 1 || t->acceptEntries != jam + 1 || t->jamBase < 0 ||
      t->jamBase > 0xFFFF)
    return 0;
  // Only the default chains makeDFATables writes: every state's default is
  // the jam state (whose own is 0), no templates, meta classes the classes.
  for (int s = 1; s < jam; ++s)
    if (t->pDefTable[s] != jam) return 0;
  if (t->pDefTable[jam] != 0) return 0;
  for (int c = 1; c < t->metaEntries; ++c)
    if (t->pMetaTable[c] != c) return 0;
  for (int s = 0; s <= jam; ++s)
    if (t->pBaseTable[s] < 0 || t->pBaseTable[s] > 0xFFFF) return 0;
  for (int i = 0; i < entries; ++i)
    if (t->pChkTable[i] < 0 || t->pChkTable[i] > 0xFFFF || t->pNxtTable[i] < 0 || t->pNxtTable[i] > 0xFFFF) return 0;
  uint32_t* chain = static_cast<uint32_t*>(malloc((size_t)entries * sizeof(uint32_t)));
  uint16_t* base = static_cast<uint16_t*>(malloc((size_t)(jam + 1) * sizeof(uint16_t)));
  if (!chain || !base) {
    free(chain);
    free(base);
    return 0;
  }
  // The check value goes in the low half and the next state in the high half: check 5 with next
  // 300 gives 0x012C0005. The cast before the shift keeps next states of 0x8000 and up out of the
  // sign bit.
  for (int i = 0; i < entries; ++i) chain[i] = (uint32_t)t->pChkTable[i] | (uint32_t)t->pNxtTable[i] << 16;
  for (int s = 0; s <= jam; ++s) base[s] = (uint16_t)t->pBaseTable[s];
  freeIntChains(t);
  t->pChain16 = chain;
  t->pBase16 = base;
  return 1;
}

bool lb_lexerTablesReady(const _lb_lexer* t) {
  return t && t->pAcceptTable && (t->pFlatNext || t->pFlatNext16 || hasChains(t));
}

size_t lb_flatRowBytes(const _lb_lexer* t) {
  if (!t || !(t->pFlatNext || t->pFlatNext16)) return 0;
  const size_t entries = (size_t)t->baseEntries * (size_t)t->flatStride;
  return entries * (t->pFlatNext16 ? sizeof(uint16_t) : sizeof(int));
}

// Tests each pointer before using its count, because lb_narrowChainTables frees tables but leaves
// their entry counts set. nxtEntries then sizes the packed chain.
size_t lb_lexerTableBytes(const _lb_lexer* t) {
  if (!t) return 0;
  size_t ints = 0;
  if (t->pAcceptTable) ints += (size_t)t->acceptEntries;
  if (t->pMetaTable) ints += (size_t)t->metaEntries;
  if (t->pBaseTable) ints += (size_t)t->baseEntries;
  if (t->pDefTable) ints += (size_t)t->defEntries;
  if (t->pNxtTable) ints += (size_t)t->nxtEntries;
  if (t->pChkTable) ints += (size_t)t->chkEntries;
  size_t bytes = ints * sizeof(int) + lb_flatRowBytes(t) + sizeof(*t);
  if (t->pChain16) bytes += (size_t)t->nxtEntries * sizeof(uint32_t);
  if (t->pBase16) bytes += (size_t)t->baseEntries * sizeof(uint16_t);
  if (t->pJamBits) bytes += ((size_t)t->baseEntries + 7) / 8;
  if (t->pLoopSkips) bytes += sizeof(LbLoopSkips) + t->pLoopSkips->bytes();
  if (t->pTrailing) bytes += (size_t)t->trailingEntries * sizeof(_lb_trailing);
  return bytes;
}

namespace {

// Returns the offset of the first token that reported a rule, or -1 if none did. With allTokens 0
// it stops after that token.
template <typename Rows>
long runTokens(const Rows& rows, int finalOnly, int allTokens, const _lb_lexer* t, const unsigned char* bytes,
               unsigned long start, unsigned long end, LbLexerCallback callback, void* context, unsigned headerIndex) {
  const int ruleCount = t->ruleCount;
  const int endRule = ruleCount + 1;
  long first = -1;
  // start is an index into the text, so the byte before it can be read to tell whether the range
  // begins a line.
  bool atLineStart = start == 0 || bytes[start - 1] == '\n';
  unsigned long p = start;
  for (;;) {
    // Only the first byte of a run can be at a line start, so the rest are looked up in row 0.
    if (t->skipReady && t->skipStart[atLineStart ? 1 : 0][bytes[p]]) {
      ++p;
      while (p < end && t->skipStart[0][bytes[p]]) ++p;
      atLineStart = false;
      if (p >= end) return first;
    }
    const unsigned long tokenStart = p;
    int state = atLineStart ? 2 : 1;
    int flags = kvaslex_step::flatFlagsOf(t, state);
    int lastState = 0;
    unsigned long lastPos = p;
    while (!(flags & kLbFlatJams)) {
      // At the end of the range the automaton steps on class 0 while p stays put, so p never
      // passes end.
      int c = p < end ? t->ec_table[bytes[p]] : 0;
      if (flags & kLbFlatAccepts) {
        int rule = acceptOf(t, state);
        if (!finalOnly && rule >= 1 && rule < ruleCount - 1) {
          if (first < 0) first = (long)tokenStart;
          if (callback) callback(state, rule, (unsigned)first, (unsigned)(p - tokenStart), context, (int)headerIndex);
        }
        lastState = state;
        lastPos = p;
      }
      const int e = rows.entry(state, c);
      state = e >> kLbFlatShift;
      flags = e & (kLbFlatAccepts | kLbFlatJams);
      if (p < end) ++p;
    }
    // The walk overshot: if it last accepted after 3 bytes and jammed after 5, the token is 3
    // bytes long and the other 2 are read again as the start of the next one.
    if (!(flags & kLbFlatAccepts)) {
      state = lastState;
      p = lastPos;
    }
    // Runs a second time only when the end rule was accepted and the rescan has supplied another
    // state to judge.
    for (;;) {
      if (state == 0) return first;
      int rule = acceptOf(t, state);
      if (rule >= 1 && rule < ruleCount - 1) {
        int head = t->pTrailing ? t->pTrailing[rule].headLength : 0;
        // A rule with a fixed head keeps only that much: a 5-byte match with headLength 2 is
        // reported as 2 bytes, and the remaining 3 are scanned again.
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
    // A token that consumed nothing would be found again at the same place forever, so the run
    // ends here.
    if (p <= tokenStart) return first;
    atLineStart = bytes[p - 1] == '\n';
    if (first >= 0 && !allTokens) return first;
    if (p >= end) return first;
  }
}

}  // namespace

// Returns -1 for unready tables, null text or an empty range, so runTokens may read bytes[start]
// at once. The generic lambda compiles the token loop separately for each row type withRows hands
// it.
long lb_runLexerTables(int finalOnly, int allTokens, const _lb_lexer* t, const char* text, unsigned long start,
                       unsigned long end, LbLexerCallback callback, void* context, unsigned headerIndex) {
  if (!lb_lexerTablesReady(t) || !text || start >= end) return -1;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  return kvaslex_step::withRows(t, [&](const auto& rows) {
    return runTokens(rows, finalOnly, allTokens, t, bytes, start, end, callback, context, headerIndex);
  });
}

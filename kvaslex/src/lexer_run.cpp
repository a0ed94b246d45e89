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

#include "kvaslex/lb_lexer_tables.h"

namespace {

inline int nextState(const _lb_lexer* t, int state, int c) {
    while (t->pChkTable[t->pBaseTable[state] + c] != state) {
        state = t->pDefTable[state];
        if (state >= t->acceptEntries) c = t->pMetaTable[c];
    }
    return t->pNxtTable[t->pBaseTable[state] + c];
}

inline int acceptOf(const _lb_lexer* t, int state) {
    return state < t->acceptEntries ? t->pAcceptTable[state] : 0;
}

}  // namespace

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
                    if (callback)
                        callback(state, rule, (unsigned)first, (unsigned)(p - tokenStart), context, (int)headerIndex);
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
                if (callback)
                    callback(state, rule, (unsigned)first, (unsigned)(p - tokenStart), context, (int)headerIndex);
            } else if (rule == endRule) {
                if (p - tokenStart <= 1) return first;
                // Rescan the token without the end marker, up to the last
                // accepting position before it.
                int s = atLineStart ? 2 : 1;
                lastState = 0;
                lastPos = tokenStart;
                for (unsigned long q = tokenStart; q < p; ++q) {
                    if (acceptOf(t, s)) {
                        lastState = s;
                        lastPos = q;
                    }
                    int c = t->ec_table[bytes[q]];
                    s = nextState(t, s, c == 0 ? 1 : c);
                }
                state = s;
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

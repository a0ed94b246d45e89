// The pattern manager and the compiled automata of a scan option.
//
// LbRegExprMgr collects the keyword nodes of all expression trees of a scan
// option, gives every distinct expression a pattern id and compiles them
// into two LbLexer automata: a case-insensitive one holding every expression
// and a case-sensitive one holding those of case-sensitive trees (ids after
// the highest case-insensitive id). Per pattern id it keeps a flag word that
// the scan section reads (boundaries, line end, case, ".NEAR." operand).
#ifndef LUMBRIN_EXPR_REGEXPR_MGR_H
#define LUMBRIN_EXPR_REGEXPR_MGR_H

#include <cstdint>

#include "kvaslex/lb_lexer_tables.h"

struct LbExpTree;
struct LbExpNode;
class StartFinder;

// Bits of a pattern flag word beyond the node bits 1..5.
const uint32_t kLbPatternCaseInsensitive = 0x80000000u;
const uint32_t kLbPatternCaseSensitive = 0x40000000u;

struct LbRegExprRecord {
  int patternId;
  int caseInsensitiveId;
  LbExpTree* tree;
  LbExpNode* node;
};

// What the scan option hands over for one keyword node.
struct LbRegExpr {
  int patternId;
  LbExpTree* tree;
  LbExpNode* node;
};

struct LbRegExprMgr {
  uint8_t allocated;
  LbRegExprRecord* records;  // freed once the tables are made
  uint32_t capacity;
  uint32_t count;
  // While the tables are made: 3 x count pointers, by expression, by
  // pattern id and by node address.
  LbRegExprRecord** views;
  int highestPatternId;  // 0 until the tables are made
  uint32_t* flagWords;  // index 0 .. highest pattern id
  int flagWordCount;
  // Once the tables are made, all that the look-ups need: the count nodes
  // in address order and the pattern id of each beside (a filter of ten
  // thousand keywords keeps 12 bytes a keyword instead of 32).
  const LbExpNode** nodesByAddress;
  int32_t* idsByAddress;
};

struct LbFinalState {
  int dfaState;
  int* rules;  // owned, 0-terminated
};

struct LbLexer {
  _lb_lexer tables;
  int lowestPatternId;
  int highestPatternId;
  LbFinalState** finalStates;  // ascending state order
  int finalCapacity;
  int finalCount;
  // The pattern starts of a text in one backward pass, so that the token
  // loop runs only where a pattern matches (null: every start is tried).
  StartFinder* startFinder;
};

LbRegExprMgr* lb_core_RegExprMgr_new(LbRegExprMgr* manager);
void lb_core_RegExprMgr_delete(LbRegExprMgr* manager);
int lb_core_RegExprMgr_addExpr2(LbRegExprMgr* manager, LbExpTree* tree, LbExpNode* node);
int lb_core_RegExprMgr_addExpr(LbRegExprMgr* manager, LbRegExpr* expr);
int lb_core_RegExprMgr_makeDFATables(LbRegExprMgr* manager, LbLexer* caseInsensitive, LbLexer* caseSensitive);
int lb_core_RegExprMgr_getMaxPatternID(const LbRegExprMgr* manager);
int lb_core_RegExprMgr_getPatternID_ByExpNodePtr(const LbRegExprMgr* manager, const LbExpNode* node);
// Flag word of a pattern id, 0 for an id out of range. Inline: the
// recorder reads it for every candidate match.
inline uint32_t lb_core_RegExprMgr_getFlagWord(const LbRegExprMgr* manager, int patternId) {
  if (!manager || !manager->flagWords || patternId < 0 || patternId >= manager->flagWordCount) return 0;
  return manager->flagWords[patternId];
}

LbLexer* lb_core_Lexer_new();
void lb_core_Lexer_delete(LbLexer* lexer);
int lb_core_Lexer_addFinalState(LbLexer* lexer, int dfaState, int* rules, int count);
const int* lb_core_Lexer_getPatternIdList(const LbLexer* lexer, int dfaState);
int _finalStateCallback(int dfaState, int* rules, int count, void* lexer);
int lb_freeLexer(LbLexer* lexer);
long lb_runLexerEx(int finalOnly, int allTokens, const LbLexer* lexer, const char* text, unsigned long start,
                   unsigned long end, LbLexerCallback callback, void* context, unsigned headerIndex);
// Diagnosis: the table sizes and values of an automaton on standard output.
void dump_lblexer(const _lb_lexer* lexer);

#endif

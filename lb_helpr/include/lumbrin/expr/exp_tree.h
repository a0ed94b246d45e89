// Keyword expression trees.
//
// An LbExpTree holds one keyword expression of a filter as a flat array of
// LbExpNode records linked by 16-bit indexes, with a copy of the expression,
// a token area for the keyword texts and the regular-expression class that
// stands for the filter's word separators. lb_core_ExpTree_new parses the
// expression (".AND.", ".OR.", ".NOT.", ".NEAR.", ".OCCUR.", ".WILD.", ".REG.",
// ".(." and ".).") and writes the regular expression of every keyword,
// phrase and ".WILD." phrase into its node; a finished tree is read-only.
//
// A filter keeps thousands of trees of a few nodes each, so a finished tree
// is moved into one allocation: the record, its nodes, the delimiter, the
// token area and the patterns side by side (blockBytes long). Only the token
// area of the expression copy is kept then. Pieces added afterwards live in
// their own allocations; delete frees whatever lies outside the block. The
// blocks of a filter's trees are then moved into one arena of its vector.
#ifndef LUMBRIN_EXPR_EXP_TREE_H
#define LUMBRIN_EXPR_EXP_TREE_H

#include <cstdint>

struct tagLbSMapTokenSz;

enum LbExpKind {
  EXP_WORD = 257,
  EXP_STARS = 258,
  EXP_ADJACENT = 260,
  EXP_LPAREN = 261,
  EXP_RPAREN = 262,
  EXP_REG = 263,
  EXP_WILD = 264,
  EXP_OCCUR = 265,
  EXP_NEAR = 266,
  EXP_NOT = 267,
  EXP_AND = 268,
  EXP_OR = 269,
};

// Pattern flag bits of a node.
enum LbExpNodeFlag : uint32_t {
  LB_PF_USER_REGEX = 0x01,
  LB_PF_LEFT_BOUNDARY = 0x02,
  LB_PF_RIGHT_BOUNDARY = 0x04,
  LB_PF_LINE_END = 0x08,
  LB_PF_TRAILING_CONTEXT = 0x10,
  LB_PF_NEAR_OPERAND = 0x20,
};

struct LbExpNode {
  int16_t parent;  // -1 for the root or a node not yet linked
  int16_t left;    // -1 none; unary operators keep their operand here
  int16_t right;   // -1 none
  int16_t kind;    // LbExpKind
  char* text;      // into the tree's token area; null for operators
  uint32_t textLength;
  char* pattern;  // owned; null until generated
  uint32_t patternLength;
  uint32_t flags;  // LbExpNodeFlag bits
};

struct LbExpTree {
  LbExpTree* next;   // trees may be chained; delete frees the chain
  LbExpNode* nodes;  // owned
  uint32_t capacity;
  uint32_t count;
  int16_t root;  // -1 until the parse accepts (node indexes are 16-bit)
  uint8_t caseSensitive;
  // kLbExpTreeInArena: the tree's block lies in the arena of its vector
  // (lb_core_ExpTree_packAll), and delete frees what lies outside the block,
  // never the block itself; kLbExpTreeSharedDelimiter: its delimiter is the
  // one copy the arena keeps for its trees, never freed with the tree.
  uint8_t arenaFlags;
  // Where the next token goes, as an offset from copy while the tree is
  // parsed; 0 once it is finished (no token is added then). An offset and
  // the narrow root keep the record at 56 bytes.
  uint32_t tokenEnd;
  char* delimiter;  // owned: "[" separators "]+"
  int32_t delimiterLength;
  uint32_t blockBytes;  // bytes of the finished tree's block, 0 while it is built
  char* copy;  // owned: expression, two zero bytes, token area (a finished tree: the token area)
};

// Whether a node of this kind is valued from its pattern's match list
// alone (a keyword, a phrase, ".WILD." or ".OCCUR.").
inline bool lb_core_ExpKind_isPatternLeaf(int kind) {
  return kind == EXP_WORD || kind == EXP_STARS || kind == EXP_ADJACENT || kind == EXP_WILD || kind == EXP_OCCUR;
}

const int kLbExpTreeMaxNodes = 32767;
const uint8_t kLbExpTreeInArena = 1;
const uint8_t kLbExpTreeSharedDelimiter = 2;

LbExpTree* lb_core_ExpTree_new(const char* text, unsigned length, const char* separators, int nearness, int occurrence,
                               tagLbSMapTokenSz* synonyms, bool caseSensitive);
void lb_core_ExpTree_delete(LbExpTree* tree);
// Moves the finished, unchained trees of an array into one arena, side by
// side (a filter of ten thousand one-word expressions saves the heap's
// per-block rounding and overhead of each); the trees whose delimiter class
// is the first one's share one copy of it. Returns the arena, which the
// owner frees after deleting those trees, or null when no tree moved (the
// trees then stay as they were).
char* lb_core_ExpTree_packAll(LbExpTree** trees, uint32_t count);
int lb_core_ExpTree_addNode(LbExpTree* tree, int kind, int left, int right, char* text, int length);
char* lb_core_ExpTree_addToken(LbExpTree* tree, const char* text, unsigned length);

// Parse context handed from lb_core_ExpTree_new to the parser and scanner.
struct LbExpParseContext {
  LbExpTree* tree;
  const char* cursor;  // scan position in the tree's expression copy
  const char* end;
  char* tokenText;  // the current keyword token (in the token area)
  unsigned tokenLength;
  int depth;
};

// 0 accepted, 1 rejected, 2 nesting too deep.
int lb_core_yyparse(LbExpParseContext* context);
// Next token code (0 at the end), also stored through value.
int lb_core_yylex(short* value, LbExpParseContext* context);

// Pattern generation (run by lb_core_ExpTree_new after a successful parse).
bool lb_core_RegExpr_genExpr(LbExpTree* tree, int nearness, int occurrence, tagLbSMapTokenSz* synonyms);

#endif

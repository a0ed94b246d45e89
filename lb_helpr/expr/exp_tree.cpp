// Expression tree records and lb_core_ExpTree_new (see exp_tree.h).
//
// The parse runs under the host's read/write lock 5, taken for writing, as
// the callers of this library expect; the parser itself keeps its state in
// the parse context, so pattern generation runs after the lock is released.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lumbrin/api/lb_globals.h"
#include "lumbrin/common/lock_sentry.h"
#include "lumbrin/expr/exp_scan_buffer.h"
#include "lumbrin/expr/exp_tree.h"

namespace {

const unsigned kInitialNodes = 64;
const int kParseLockIndex = 5;

// "[" + separators (with " - [ \ ] ^ escaped) + "]+".
bool buildDelimiter(LbExpTree* tree, const char* separators) {
  if (!separators || !*separators) separators = " \t\r\n";
  size_t n = strlen(separators);
  char* d = static_cast<char*>(malloc(2 * n + 4));
  if (!d) return false;
  size_t k = 0;
  d[k++] = '[';
  for (size_t i = 0; i < n; ++i) {
    char c = separators[i];
    if (c == '"' || c == '-' || c == '[' || c == '\\' || c == ']' || c == '^') d[k++] = '\\';
    d[k++] = c;
  }
  d[k++] = ']';
  d[k++] = '+';
  d[k] = 0;
  tree->delimiter = d;
  tree->delimiterLength = (int32_t)k;
  return true;
}

// Ten thousand trees of a filter: every byte of the record counts.
static_assert(sizeof(void*) != 8 || sizeof(LbExpTree) == 56, "tree record grew");

size_t alignUp(size_t n) { return (n + alignof(LbExpNode) - 1) & ~(alignof(LbExpNode) - 1); }

// Whether p lies in the block of a finished tree (and so is not freed alone).
bool inBlock(const LbExpTree* tree, const void* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(tree);
  return at >= base && at < base + tree->blockBytes;
}

void freeOutsideBlock(const LbExpTree* tree, void* p) {
  if (!inBlock(tree, p)) free(p);
}

// Moves a finished tree into one allocation (see exp_tree.h): most
// expressions are a handful of nodes, and five allocations per tree cost
// more than the tree itself. Returns the tree to keep: the moved one, or
// the tree as it was when the block cannot be had. The token area is what
// the nodes' texts point into: its used part is kept, the expression is not.
LbExpTree* packTree(LbExpTree* tree, unsigned expressionLength) {
  const char* tokens = tree->copy + expressionLength + 2;
  const size_t tokensFrom = (size_t)expressionLength + 2;
  const size_t tokenBytes = tree->tokenEnd > tokensFrom ? tree->tokenEnd - tokensFrom : 0;
  const size_t nodesAt = alignUp(sizeof(LbExpTree));
  const size_t delimiterAt = nodesAt + tree->count * sizeof(LbExpNode);
  const size_t tokensAt = delimiterAt + (size_t)tree->delimiterLength + 1;
  size_t total = tokensAt + tokenBytes;
  for (uint32_t i = 0; i < tree->count; ++i)
    if (tree->nodes[i].pattern) total += (size_t)tree->nodes[i].patternLength + 1;
  if (total > UINT32_MAX) return tree;
  char* block = static_cast<char*>(malloc(total));
  if (!block) return tree;

  LbExpTree* packed = reinterpret_cast<LbExpTree*>(block);
  *packed = *tree;
  packed->nodes = reinterpret_cast<LbExpNode*>(block + nodesAt);
  packed->capacity = tree->count;
  packed->delimiter = block + delimiterAt;
  memcpy(packed->delimiter, tree->delimiter, (size_t)tree->delimiterLength + 1);
  packed->copy = block + tokensAt;
  if (tokenBytes) memcpy(packed->copy, tokens, tokenBytes);
  packed->tokenEnd = 0;
  char* patterns = block + tokensAt + tokenBytes;
  for (uint32_t i = 0; i < tree->count; ++i) {
    const LbExpNode& from = tree->nodes[i];
    LbExpNode& to = packed->nodes[i];
    to = from;
    if (from.text) to.text = packed->copy + (from.text - tokens);
    if (from.pattern) {
      memcpy(patterns, from.pattern, (size_t)from.patternLength + 1);
      to.pattern = patterns;
      patterns += from.patternLength + 1;
    }
  }
  packed->blockBytes = (uint32_t)total;
  tree->next = nullptr;
  lb_core_ExpTree_delete(tree);
  return packed;
}

void lockParse(LbELockAct act) {
  if (g_fLockOp) g_fLockOp(LB_SYNC_RWLOCK, kParseLockIndex, act, "../lb_ExpTree", __LINE__);
}

}  // namespace

void lb_core_ExpTree_delete(LbExpTree* tree) {
  while (tree) {
    LbExpTree* next = tree->next;
    for (uint32_t i = 0; i < tree->count; ++i)
      if (tree->nodes[i].pattern != tree->nodes[i].text) freeOutsideBlock(tree, tree->nodes[i].pattern);
    freeOutsideBlock(tree, tree->nodes);
    if (!(tree->arenaFlags & kLbExpTreeSharedDelimiter)) freeOutsideBlock(tree, tree->delimiter);
    freeOutsideBlock(tree, tree->copy);
    if (!(tree->arenaFlags & kLbExpTreeInArena)) free(tree);
    tree = next;
  }
}

char* lb_core_ExpTree_packAll(LbExpTree** trees, uint32_t count) {
  auto movable = [](const LbExpTree* t) { return t && !t->next && !t->arenaFlags && t->blockBytes > 0; };
  const LbExpTree* first = nullptr;
  for (uint32_t i = 0; i < count && trees && !first; ++i)
    if (movable(trees[i])) first = trees[i];
  if (!first) return nullptr;
  // The shared delimiter goes first; a tree whose own copy (in its block)
  // reads the same leaves that copy out of its moved block.
  const size_t delimiterBytes = (size_t)first->delimiterLength + 1;
  auto sharesWith = [&](const LbExpTree* t, const char* shared) {
    return inBlock(t, t->delimiter) && (size_t)t->delimiterLength + 1 == delimiterBytes &&
           memcmp(t->delimiter, shared, delimiterBytes) == 0;
  };
  size_t total = alignUp(delimiterBytes);
  for (uint32_t i = 0; i < count; ++i)
    if (movable(trees[i]))
      total += alignUp(trees[i]->blockBytes - (sharesWith(trees[i], first->delimiter) ? delimiterBytes : 0));
  char* arena = static_cast<char*>(malloc(total));
  if (!arena) return nullptr;
  char* const shared = arena;
  memcpy(shared, first->delimiter, delimiterBytes);
  char* at = arena + alignUp(delimiterBytes);
  for (uint32_t i = 0; i < count; ++i) {
    LbExpTree* from = trees[i];
    if (!movable(from)) continue;
    char* const old = reinterpret_cast<char*>(from);
    const bool share = sharesWith(from, shared);
    const size_t cutAt = share ? (size_t)(from->delimiter - old) : from->blockBytes;
    const size_t cut = share ? delimiterBytes : 0;
    memcpy(at, old, cutAt);
    memcpy(at + cutAt, old + cutAt + cut, from->blockBytes - cutAt - cut);
    LbExpTree* to = reinterpret_cast<LbExpTree*>(at);
    // Every pointer into the old block points to the same bytes moved.
    auto moved = [&](char* p) -> char* {
      if (!inBlock(from, p)) return p;
      const size_t offset = (size_t)(p - old);
      if (offset < cutAt) return at + offset;
      if (offset < cutAt + cut) return shared + (offset - cutAt);
      return at + offset - cut;
    };
    to->nodes = reinterpret_cast<LbExpNode*>(moved(reinterpret_cast<char*>(from->nodes)));
    to->delimiter = moved(from->delimiter);
    to->copy = moved(from->copy);
    for (uint32_t n = 0; n < to->count; ++n) {
      to->nodes[n].text = moved(to->nodes[n].text);
      to->nodes[n].pattern = moved(to->nodes[n].pattern);
    }
    to->blockBytes = from->blockBytes - (uint32_t)cut;
    to->arenaFlags = kLbExpTreeInArena | (share ? kLbExpTreeSharedDelimiter : 0);
    at += alignUp(to->blockBytes);
    free(from);  // the old block alone: pieces outside it stay the tree's
    trees[i] = to;
  }
  return arena;
}

int lb_core_ExpTree_addNode(LbExpTree* tree, int kind, int left, int right, char* text, int length) {
  if (!tree) return -1;
  if (tree->count >= (uint32_t)kLbExpTreeMaxNodes) return -1;  // indexes are 16-bit
  if (tree->count == tree->capacity) {
    uint32_t grown = tree->capacity + kInitialNodes;
    LbExpNode* nodes;
    if (inBlock(tree, tree->nodes)) {  // a finished tree's nodes move out of its block
      nodes = static_cast<LbExpNode*>(malloc(grown * sizeof(LbExpNode)));
      if (nodes && tree->count) memcpy(nodes, tree->nodes, tree->count * sizeof(LbExpNode));
    } else {
      nodes = static_cast<LbExpNode*>(realloc(tree->nodes, grown * sizeof(LbExpNode)));
    }
    if (!nodes) return -1;
    tree->nodes = nodes;
    tree->capacity = grown;
  }
  int index = (int)tree->count++;
  LbExpNode& n = tree->nodes[index];
  n.parent = -1;
  n.left = (int16_t)left;
  n.right = (int16_t)right;
  n.kind = (int16_t)kind;
  n.text = text;
  n.textLength = length > 0 ? (uint32_t)length : 0;
  n.pattern = nullptr;
  n.patternLength = 0;
  n.flags = 0;
  for (int child : {left, right}) {
    if (child < 0 || child >= index) continue;
    LbExpNode& c = tree->nodes[child];
    if (c.parent >= 0) {
      LbExpNode& old = tree->nodes[c.parent];
      if (old.left == child) old.left = -1;
      if (old.right == child) old.right = -1;
    }
    c.parent = (int16_t)index;
  }
  return index;
}

char* lb_core_ExpTree_addToken(LbExpTree* tree, const char* text, unsigned length) {
  if (!tree || !text || length == 0 || tree->tokenEnd == 0) return nullptr;
  char* at = tree->copy + tree->tokenEnd;
  memcpy(at, text, length);
  at[length] = 0;
  tree->tokenEnd += length + 1;
  return at;
}

LbExpTree* lb_core_ExpTree_new(const char* text, unsigned length, const char* separators, int nearness, int occurrence,
                               tagLbSMapTokenSz* synonyms, bool caseSensitive) {
  // The token cursor is a 32-bit offset into a copy twice the expression long.
  if (!text || length == 0 || length > (UINT32_MAX - 3) / 2) return nullptr;
  LbExpTree* tree = static_cast<LbExpTree*>(calloc(1, sizeof(LbExpTree)));
  if (!tree) return nullptr;
  tree->root = -1;
  tree->caseSensitive = caseSensitive ? 1 : 0;
  tree->nodes = static_cast<LbExpNode*>(malloc(kInitialNodes * sizeof(LbExpNode)));
  tree->capacity = tree->nodes ? kInitialNodes : 0;
  // Expression, two zero bytes (the scanner's end marker), token area.
  tree->copy = static_cast<char*>(calloc(2 * (size_t)length + 3, 1));
  if (!tree->nodes || !tree->copy || !buildDelimiter(tree, separators)) {
    lb_core_ExpTree_delete(tree);
    return nullptr;
  }
  memcpy(tree->copy, text, length);
  tree->tokenEnd = length + 2;

  LbExpParseContext context{};
  context.tree = tree;
  lockParse(LB_WRITE_LOCK);
  int parsed = 1;
  LB_YY_BUFFER_STATE buffer = lb_core_yy_scan_buffer(tree->copy, (size_t)length + 2);
  if (buffer) {
    context.cursor = buffer->bytes;
    context.end = buffer->bytes + buffer->count;
    parsed = lb_core_yyparse(&context);
    lb_core_yy_delete_buffer(buffer);
  }
  lockParse(LB_WRITE_UNLOCK);
  if (parsed != 0 || !lb_core_RegExpr_genExpr(tree, nearness, occurrence, synonyms)) {
    lb_core_ExpTree_delete(tree);
    return nullptr;
  }
  return packTree(tree, length);
}

// Expression tree records and lb_core_ExpTree_new (see exp_tree.h).
//
// The parse runs under the host's read/write lock 5, taken for writing, as
// the callers of this library expect; the parser itself keeps its state in
// the parse context, so pattern generation runs after the lock is released.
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

// Most expressions are a handful of nodes and a filter keeps thousands of
// trees, so the unused tail of the first node block goes back once the tree
// is built (a failed shrink keeps the block as it is).
void releaseUnusedNodes(LbExpTree* tree) {
  if (tree->count == 0 || tree->count >= tree->capacity) return;
  LbExpNode* nodes = static_cast<LbExpNode*>(realloc(tree->nodes, tree->count * sizeof(LbExpNode)));
  if (!nodes) return;
  tree->nodes = nodes;
  tree->capacity = tree->count;
}

void lockParse(LbELockAct act) {
  if (g_fLockOp) g_fLockOp(LB_SYNC_RWLOCK, kParseLockIndex, act, "../lb_ExpTree", __LINE__);
}

}  // namespace

void lb_core_ExpTree_delete(LbExpTree* tree) {
  while (tree) {
    LbExpTree* next = tree->next;
    for (uint32_t i = 0; i < tree->count; ++i)
      if (tree->nodes[i].pattern != tree->nodes[i].text) free(tree->nodes[i].pattern);
    free(tree->nodes);
    free(tree->delimiter);
    free(tree->copy);
    free(tree);
    tree = next;
  }
}

int lb_core_ExpTree_addNode(LbExpTree* tree, int kind, int left, int right, char* text, int length) {
  if (!tree) return -1;
  if (tree->count >= (uint32_t)kLbExpTreeMaxNodes) return -1;  // indexes are 16-bit
  if (tree->count == tree->capacity) {
    uint32_t grown = tree->capacity + kInitialNodes;
    LbExpNode* nodes = static_cast<LbExpNode*>(realloc(tree->nodes, grown * sizeof(LbExpNode)));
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
  if (!tree || !text || length == 0 || !tree->tokenCursor) return nullptr;
  char* at = tree->tokenCursor;
  memcpy(at, text, length);
  at[length] = 0;
  tree->tokenCursor = at + length + 1;
  return at;
}

LbExpTree* lb_core_ExpTree_new(const char* text, unsigned length, const char* separators, int nearness, int occurrence,
                               tagLbSMapTokenSz* synonyms, bool caseSensitive) {
  if (!text || length == 0) return nullptr;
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
  tree->tokenCursor = tree->copy + length + 2;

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
  releaseUnusedNodes(tree);
  return tree;
}

// Scanner and parser of the keyword expression language.
//
// Tokens: a blank-separated run of bytes is an operator when it is exactly
// one of ".(." ".)." ".REG." ".WILD." ".OCCUR." ".NEAR." ".NOT." ".AND." ".OR."
// (upper case); a backslash before one of them makes it a keyword with the
// operator's text; a lone run of asterisks is EXP_STARS; anything else is a
// keyword (EXP_WORD).
//
// Grammar (a recursive-descent form of the LALR(1) grammar):
//   expression := unary ((.AND. | .OR.) unary)*        left to right, one level
//   unary      := .NOT. (primary | negation) | primary | operand .NEAR. operand
//   primary    := operand | .(. expression .). | .REG. word
//               | .OCCUR. (operand | .REG. word) | phrase wild_phrase
//   operand    := phrase | wild_phrase
//   wild_phrase:= .WILD. phrase   (its first and last word must not be stars)
//   phrase     := word+
// ".NEAR." does not chain and takes only operands; parentheses, ".REG." and
// ".OCCUR." cannot stand beside it. Nesting is bounded (result 2), so no
// expression can exhaust the stack.
#include <cstring>

#include "lumbrin/expr/exp_scan_buffer.h"
#include "lumbrin/expr/exp_tree.h"

namespace {

const int kMaxDepth = 3300;  // about 10000 parser-stack entries

struct OperatorWord {
  const char* text;
  int code;
};
const OperatorWord kOperators[] = {
    {".(.", EXP_LPAREN},  {".).", EXP_RPAREN}, {".REG.", EXP_REG}, {".WILD.", EXP_WILD}, {".OCCUR.", EXP_OCCUR},
    {".NEAR.", EXP_NEAR}, {".NOT.", EXP_NOT},  {".AND.", EXP_AND}, {".OR.", EXP_OR},
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int operatorCode(const char* p, size_t n) {
  for (const auto& op : kOperators)
    if (strlen(op.text) == n && memcmp(op.text, p, n) == 0) return op.code;
  return 0;
}

class ExpParser {
 public:
  explicit ExpParser(LbExpParseContext* c) : c_(c), tree_(c->tree) {}
  int run() {
    next();
    int root = expression();
    if (result_ == 0 && tok_ != 0) result_ = 1;
    if (result_ == 0) tree_->root = root;
    return result_;
  }

 private:
  void next() {
    short value;
    tok_ = lb_core_yylex(&value, c_);
  }
  bool fail(int code = 1) {
    if (result_ == 0) result_ = code;
    return false;
  }
  bool isWord() const { return tok_ == EXP_WORD || tok_ == EXP_STARS; }
  int add(int kind, int left, int right, char* text = nullptr, int length = 0) {
    int n = lb_core_ExpTree_addNode(tree_, kind, left, right, text, length);
    if (n < 0) fail();
    return n;
  }
  int word() {
    int n = add(tok_, -1, -1, c_->tokenText, (int)c_->tokenLength);
    next();
    return n;
  }
  int phrase() {
    if (!isWord()) return fail(), -1;
    int p = word();
    while (result_ == 0 && isWord()) p = add(EXP_ADJACENT, p, word());
    return p;
  }
  int leafAt(int n, bool leftmost) {
    while (n >= 0 && tree_->nodes[n].kind == EXP_ADJACENT) n = leftmost ? tree_->nodes[n].left : tree_->nodes[n].right;
    return n;
  }
  int wildPhrase() {  // after .WILD.
    next();
    int p = phrase();
    if (result_) return -1;
    int first = leafAt(p, true), last = leafAt(p, false);
    if (first < 0 || last < 0 || tree_->nodes[first].kind == EXP_STARS || tree_->nodes[last].kind == EXP_STARS)
      return fail(), -1;
    return add(EXP_WILD, p, -1);
  }
  int operand() { return tok_ == EXP_WILD ? wildPhrase() : phrase(); }
  int regWord() {  // after .REG.
    next();
    if (!isWord()) return fail(), -1;
    return add(EXP_REG, word(), -1);
  }
  bool enter() {
    if (++c_->depth > kMaxDepth) return fail(2);
    return true;
  }
  int expression();
  int unary();
  int primary(bool allowNear);
  LbExpParseContext* c_;
  LbExpTree* tree_;
  int tok_ = 0;
  int result_ = 0;
};

int ExpParser::expression() {
  if (!enter()) return -1;
  int left = unary();
  while (result_ == 0 && (tok_ == EXP_AND || tok_ == EXP_OR)) {
    int op = tok_;
    next();
    int right = unary();
    if (result_) break;
    left = add(op, left, right);
  }
  --c_->depth;
  return left;
}

int ExpParser::unary() {
  if (tok_ == EXP_NOT) {
    if (!enter()) return -1;
    next();
    int operandNode = tok_ == EXP_NOT ? unary() : primary(false);
    --c_->depth;
    if (result_) return -1;
    return add(EXP_NOT, operandNode, -1);
  }
  return primary(true);
}

int ExpParser::primary(bool allowNear) {
  switch (tok_) {
    case EXP_LPAREN: {
      next();
      int inner = expression();
      if (result_) return -1;
      if (tok_ != EXP_RPAREN) return fail(), -1;
      next();
      return inner;
    }
    case EXP_REG:
      return regWord();
    case EXP_OCCUR: {
      next();
      int o = tok_ == EXP_REG ? regWord() : operand();
      if (result_) return -1;
      return add(EXP_OCCUR, o, -1);
    }
    case EXP_WILD:
    case EXP_WORD:
    case EXP_STARS: {
      bool wild = tok_ == EXP_WILD;
      int left = operand();
      if (result_) return -1;
      if (!wild && tok_ == EXP_WILD) {  // a phrase followed by a .WILD. phrase
        int w = wildPhrase();
        if (result_) return -1;
        return add(EXP_ADJACENT, left, w);
      }
      if (tok_ == EXP_NEAR) {
        if (!allowNear) return fail(), -1;
        next();
        int right = operand();
        if (result_) return -1;
        return add(EXP_NEAR, left, right);
      }
      return left;
    }
    default:
      return fail(), -1;
  }
}

}  // namespace

int lb_core_yylex(short* value, LbExpParseContext* c) {
  short dummy;
  if (!value) value = &dummy;
  *value = 0;
  if (!c) return 0;
  const char* p = c->cursor;
  while (p < c->end && *p && isBlank(*p)) ++p;
  if (p >= c->end || !*p) {
    c->cursor = p;
    return 0;
  }
  const char* start = p;
  while (p < c->end && *p && !isBlank(*p)) ++p;
  c->cursor = p;
  size_t n = (size_t)(p - start);
  int code = operatorCode(start, n);
  if (code) {
    *value = (short)code;
    return code;
  }
  const char* text = start;
  size_t length = n;
  if (n > 1 && start[0] == '\\' && operatorCode(start + 1, n - 1)) {
    ++text;
    --length;
    code = EXP_WORD;
  } else {
    code = EXP_STARS;
    for (size_t i = 0; i < n; ++i)
      if (start[i] != '*') code = EXP_WORD;
  }
  c->tokenText = lb_core_ExpTree_addToken(c->tree, text, (unsigned)length);
  c->tokenLength = (unsigned)length;
  lb_core_yyset_token(c->tokenText, length);
  *value = (short)code;
  return code;
}

int lb_core_yyparse(LbExpParseContext* c) {
  if (!c || !c->tree) return 1;
  ExpParser parser(c);
  return parser.run();
}

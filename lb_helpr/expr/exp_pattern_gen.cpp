// Keyword-to-pattern generation.
//
// Every keyword, phrase and ".WILD." phrase of a tree becomes one regular
// expression of the library's own compiler, stored in its "phrase top" node
// with word-boundary flags; the word under each ".REG." gets the user's
// expression, lightly rewritten. Syntax written here: "..." literal bytes
// (backslash escapes the next byte), ".*" any run, (x|y) alternation, [...]
// byte class. Words of a phrase are joined by the tree's delimiter class.
// Finally every pattern is test-compiled, so a tree never carries a pattern
// the automaton cannot take.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvaslex/nfa_machine.h"
#include "kvaslex/utf8_exp.h"
#include "lumbrin/api/lb_globals.h"
#include "lumbrin/config/filter_types.h"
#include "lumbrin/expr/exp_tree.h"
#include "lumbrin/expr/pattern_rewrite.h"
#include "lumbrin/expr/string_buffer.h"

namespace {

// A budget for the test compilation: a ".REG." text that would need more NFA
// states is refused instead of exhausting memory.
const int kCheckStateLimit = 2000000;

bool append(LbStringBuffer* out, const std::string& s) {
  // An empty string succeeds without touching the buffer.
  return s.empty() || lb_core_StringBuffer_append(out, s.data(), (unsigned)s.size());
}

// Copies the text and its terminator into memory the node owns. The old pattern is freed only
// after the allocation succeeds, so a failure leaves the node as it was.
bool storePattern(LbExpNode* node, const LbStringBuffer& text) {
  char* p = static_cast<char*>(malloc((size_t)text.length + 1));
  if (!p) return false;
  memcpy(p, text.text, text.length + 1);
  free(node->pattern);
  node->pattern = p;
  node->patternLength = text.length;
  return true;
}

}  // namespace

// Expects p just behind the opening character and returns the position just behind the first
// unescaped closer. An unclosed group yields end and a zero byte yields its own position, so
// callers can copy up to the result in each case.
const char* _goToMatchBrace(const char* p, const char* end, char closer) {
  while (p < end) {
    char c = *p;
    if (c == 0) return p;
    if (c == '\\') {
      // A backslash as the last byte advances by one only, which keeps p from passing end.
      p += (p + 1 < end) ? 2 : 1;
      continue;
    }
    // Inside a byte class a named class such as [:digit:] is skipped whole, because its own ']'
    // must not close the outer one. For [[:digit:]] the scan starts at the inner '[', jumps behind
    // ":]" and stops behind the last ']'.
    if (closer == ']') {
      if (c == '[' && p + 1 < end && p[1] == ':') {
        const char* q = p + 2;
        while (q + 1 < end && !(q[0] == ':' && q[1] == ']')) ++q;
        if (q + 1 >= end) return end;
        p = q + 2;
        continue;
      }
      if (c == '[' && p + 1 < end) {
        p += 2;
        continue;
      }
    }
    if (c == closer) return p + 1;
    ++p;
  }
  return end;
}

// Turns a user's expression into the compiler's syntax. A \b at either end is cut off and becomes
// a flag, so \bcat\b yields cat with both boundary flags. The output is written only at the very
// end, so a refused expression appends nothing, though flags may already have changed.
bool _preprocessMetaSymbols(const char* text, LbStringBuffer* out, unsigned* flags) {
  if (!text || !out || !flags) return false;
  size_t n = strlen(text);
  if (n == 0) return false;
  const char* p = text;
  const char* end = text + n;
  // Texts of one byte cannot hold \b and leave both boundary flags as the caller passed them.
  if (n >= 2) {
    if (p[0] == '\\' && p[1] == 'b') {
      *flags |= LB_PF_LEFT_BOUNDARY;
      p += 2;
    } else {
      *flags &= ~LB_PF_LEFT_BOUNDARY;
    }
    if (end - p >= 2 && end[-2] == '\\' && end[-1] == 'b') {
      *flags |= LB_PF_RIGHT_BOUNDARY;
      end -= 2;
    } else {
      *flags &= ~LB_PF_RIGHT_BOUNDARY;
    }
    // Nothing is left to match when the text was only boundary marks.
    if (p >= end) return false;
  }
  std::string o;
  while (p < end) {
    char c = *p;
    // Quoted text, byte classes and braces are copied unchanged, so the shorthands below are not
    // expanded in them and a slash there does not count as trailing context.
    if (c == '"' || c == '[' || c == '{') {
      const char* stop;
      if (c == '[') {
        const char* body = p + 1;
        if (body < end && *body == '^') ++body;
        if (body < end && *body == ']') ++body;  // a leading ']' belongs to the class
        stop = _goToMatchBrace(body, end, ']');
      } else {
        stop = _goToMatchBrace(p + 1, end, c == '"' ? '"' : '}');
      }
      o.append(p, (size_t)(stop - p));
      p = stop;
      continue;
    }
    // Only a bare slash gets here; an escaped one is consumed together with its backslash below.
    if (c == '/') *flags |= LB_PF_TRAILING_CONTEXT;
    if (c == '\\') {
      if (p + 1 >= end) break;
      char e = p[1];
      const char* rewrite = nullptr;
      switch (e) {
        case 'd':
          rewrite = "[[:digit:]]";
          break;
        case 'D':
          rewrite = "[^[:digit:]]";
          break;
        case 's':
          rewrite = "[[:space:]]";
          break;
        case 'S':
          rewrite = "[^[:space:]]";
          break;
        case 'w':
          rewrite = "[_[:alnum:]]";
          break;
        case 'W':
          rewrite = "[^_[:alnum:]]";
          break;
        case 'b':
          // Boundaries exist only as flags for the two ends of a pattern, so one in the middle
          // cannot be expressed.
          return false;  // a word boundary inside the expression
        default:
          break;
      }
      // The replacement stands for the two escape bytes alone, so a following repeat still
      // applies: \d+ becomes [[:digit:]]+. Other escapes pass through as they are.
      if (rewrite)
        o += rewrite;
      else
        o.append(p, 2);
      p += 2;
      continue;
    }
    o.push_back(c);
    ++p;
  }
  return append(out, o);
}

// Writes a word whose asterisks are plain characters. A synonym entry with exactly the same bytes
// wins, the first one found, and its text goes in unquoted, so it has to be pattern syntax
// already.
bool _genExpr_DisableWild(const LbExpNode* node, LbStringBuffer* out, tagLbSMapTokenSz* synonyms) {
  if (synonyms && synonyms->ppTokens) {
    for (int i = 0; i < synonyms->iTokenCount; ++i) {
      const tagLbSTokenSz* t = synonyms->ppTokens[i];
      if (t && t->szVecName && t->szSynonymExpr && strlen(t->szVecName) == node->textLength &&
          memcmp(t->szVecName, node->text, node->textLength) == 0)
        return lb_core_StringBuffer_append(out, t->szSynonymExpr, (unsigned)strlen(t->szSynonymExpr));
    }
  }
  // Without a synonym the word becomes one quoted literal: a*b gives "a\*b".
  std::string o = "\"";
  for (uint32_t i = 0; i < node->textLength; ++i) {
    char c = node->text[i];
    if (c == '"' || c == '*' || c == '\\') o.push_back('\\');
    o.push_back(c);
  }
  o.push_back('"');
  return append(out, o);
}

// Writes a word whose asterisks are wildcards; synonyms are not consulted. The quotes are closed
// before each run of asterisks and reopened after it, so ab**c gives "ab".*"c".
bool _genExpr_EnableWild(const LbExpNode* node, LbStringBuffer* out) {
  std::string o;
  bool inLiteral = false;
  for (uint32_t i = 0; i < node->textLength;) {
    char c = node->text[i];
    if (c == '*') {
      if (inLiteral) o.push_back('"');
      inLiteral = false;
      while (i < node->textLength && node->text[i] == '*') ++i;
      o += ".*";
      continue;
    }
    if (!inLiteral) o.push_back('"');
    inLiteral = true;
    if (c == '"' || c == '\\') o.push_back('\\');
    o.push_back(c);
    ++i;
  }
  if (inLiteral) o.push_back('"');
  return append(out, o);
}

namespace {

// One pattern for the phrase subtree under top.
bool genPhrase(LbExpTree* tree, int top, tagLbSMapTokenSz* synonyms, LbStringBuffer* out) {
  const std::string delimiter(tree->delimiter, (size_t)tree->delimiterLength);
  // Leaves left to right, each with its wild mode.
  std::vector<std::pair<int, bool>> leaves;
  std::vector<std::pair<int, bool>> stack{{top, false}};
  while (!stack.empty()) {
    // The wild mode travels with each entry, so every leaf below a .WILD. node inherits it while
    // its neighbours outside keep theirs.
    auto [n, wild] = stack.back();
    stack.pop_back();
    if (n < 0) return false;
    const LbExpNode& node = tree->nodes[n];
    switch (node.kind) {
      case EXP_WORD:
      case EXP_STARS:
        leaves.emplace_back(n, wild);
        break;
      case EXP_ADJACENT:
        // The right child is pushed first so that the left one is popped first and the leaves come
        // out in reading order.
        stack.emplace_back(node.right, wild);
        stack.emplace_back(node.left, wild);
        break;
      case EXP_WILD:
        stack.emplace_back(node.left, true);
        break;
      // An .OCCUR. node is itself the phrase top here, so the walk passes through it to its
      // operand.
      case EXP_OCCUR:
        stack.emplace_back(node.left, wild);
        break;
      default:
        return false;  // .REG. (or anything else) inside a phrase
    }
  }
  bool wroteWord = false, previousGap = false;
  for (const auto& [n, wild] : leaves) {
    const LbExpNode& node = tree->nodes[n];
    // Stars standing alone in a wild phrase match any text between two words. With D as delimiter,
    // a * b gives "a"(D|D.*D)"b". The gap brings its own delimiters, so the next word adds none,
    // and a second star in a row writes nothing. Outside wild mode such stars are literal text.
    if (node.kind == EXP_STARS && wild) {
      if (!previousGap) {
        if (!append(out, "(" + delimiter + "|" + delimiter + ".*" + delimiter + ")")) return false;
      }
      previousGap = true;
      continue;
    }
    if (wroteWord && !previousGap && !append(out, delimiter)) return false;
    bool ok = wild ? _genExpr_EnableWild(&node, out) : _genExpr_DisableWild(&node, out, synonyms);
    if (!ok) return false;
    wroteWord = true;
    previousGap = false;
  }
  return out->length > 0;
}

// Builds the pattern of one phrase and settles its boundary flags. An open end loses both its ".*"
// and its flag: the wild word *ing gives .*"ing", stored as "ing" with only the right boundary.
// The evaluator's spanOf reads the missing flag as text reaching to that end.
bool genPhraseTop(LbExpTree* tree, int top, tagLbSMapTokenSz* synonyms) {
  LbStringBuffer buffer;
  if (!lb_core_StringBuffer_new(&buffer)) return false;
  bool ok = genPhrase(tree, top, synonyms, &buffer);
  LbExpNode& node = tree->nodes[top];
  if (ok) {
    std::string text(buffer.text, buffer.length);
    node.flags |= LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY;
    if (text.compare(0, 2, ".*") == 0) {
      node.flags &= ~LB_PF_LEFT_BOUNDARY;
      text.erase(0, 2);
    }
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".*") == 0) {
      node.flags &= ~LB_PF_RIGHT_BOUNDARY;
      text.erase(text.size() - 2);
    }
    lb_core_StringBuffer_reset(&buffer);
    // A phrase that was nothing but ".*" is empty by now and is refused.
    ok = !text.empty() && append(&buffer, text) && storePattern(&node, buffer);
  }
  lb_core_StringBuffer_delete(&buffer);
  return ok;
}

// Stores the pattern in the word node below .REG., not in the operator node; the evaluator looks
// it up there too.
bool genRegWord(LbExpTree* tree, int wordIndex) {
  LbExpNode& node = tree->nodes[wordIndex];
  std::string source(node.text, node.textLength);
  if (lb_op_GetIniOption_Bool("EnableJPFWRomanCharacterClass", false, nullptr)) {
    ExpConvertor convertor;
    // The first call only measures. A negative size refuses the word and zero keeps the source;
    // the extra zeroed byte in the second call's buffer ends the string.
    int size = convertor.Convert((const unsigned char*)source.data(), (unsigned)source.size(), nullptr, 0);
    if (size < 0) return false;
    if (size > 0) {
      std::vector<char> converted((size_t)size + 1, 0);
      convertor.Convert((const unsigned char*)source.data(), (unsigned)source.size(), converted.data(),
                        (unsigned)size + 1);
      source = converted.data();
    }
  }
  LbStringBuffer first, second;
  if (!lb_core_StringBuffer_new(&first)) return false;
  if (!lb_core_StringBuffer_new(&second)) {
    lb_core_StringBuffer_delete(&first);
    return false;
  }
  // Works on a copy, so a refused expression leaves the node's flags alone.
  unsigned flags = node.flags;
  bool ok = _preprocessMetaSymbols(source.c_str(), &first, &flags);
  LbStringBuffer* result = &first;
  if (ok && tree->caseSensitive) {
    ok = lb_pt_replace_NegationCharacterClass_inExpression(&second, first.text) == 1;
    result = &second;
  }
  if (ok) {
    // Of the computed flags only these three are taken over. LB_PF_USER_REGEX makes spanOf report
    // the match as recorded; without it, an expression lacking \b would be stretched to the edges
    // of the text.
    node.flags = (flags & (LB_PF_LEFT_BOUNDARY | LB_PF_RIGHT_BOUNDARY | LB_PF_TRAILING_CONTEXT)) | LB_PF_USER_REGEX |
                 (node.flags & LB_PF_NEAR_OPERAND);
    ok = result->length > 0 && storePattern(&node, *result);
  }
  lb_core_StringBuffer_delete(&first);
  lb_core_StringBuffer_delete(&second);
  return ok;
}

}  // namespace

bool _checkExpr(const LbExpTree* tree) {
  NFA_Machine machine(0, 0);
  machine.setStateLimit(kCheckStateLimit);
  for (uint32_t i = 0; i < tree->count; ++i) {
    const LbExpNode& n = tree->nodes[i];
    // Operator nodes and the single words inside a phrase carry no pattern.
    if (!n.pattern) continue;
    if (machine.addPattern(n.pattern, tree->caseSensitive ? 0 : 1) < 1) return false;
  }
  return true;
}

// Gives every phrase and .REG. word of the tree its pattern, then test-compiles them all. On
// false, some nodes may already hold patterns, so the tree must not be used for matching.
bool lb_core_RegExpr_genExpr(LbExpTree* tree, int nearness, int occurrence, tagLbSMapTokenSz* synonyms) {
  if (!tree || tree->root < 0) return false;
  // Depth-first over the operator nodes; phrase tops are not descended into.
  std::vector<int> stack{tree->root};
  while (!stack.empty()) {
    int n = stack.back();
    stack.pop_back();
    // Children are pushed unchecked, so a missing one is caught here when it is popped.
    if (n < 0 || (uint32_t)n >= tree->count) return false;
    LbExpNode& node = tree->nodes[n];
    switch (node.kind) {
      case EXP_AND:
      case EXP_OR:
        stack.push_back(node.right);
        stack.push_back(node.left);
        break;
      case EXP_NOT:
        stack.push_back(node.left);
        break;
      case EXP_NEAR:
        // A zero distance is refused only if the tree really uses .NEAR.; the same holds for the
        // occurrence count below.
        if (nearness == 0) return false;
        stack.push_back(node.right);
        stack.push_back(node.left);
        // Marked before the operands are visited; genPhraseTop only touches the boundary flags, so
        // the mark survives.
        if (node.left >= 0) tree->nodes[node.left].flags |= LB_PF_NEAR_OPERAND;
        if (node.right >= 0) tree->nodes[node.right].flags |= LB_PF_NEAR_OPERAND;
        break;
      case EXP_REG:
        if (node.left < 0 || !genRegWord(tree, node.left)) return false;
        break;
      case EXP_OCCUR:
        if (occurrence == 0) return false;
        // The parser accepts .OCCUR. over .REG., but genPhrase cannot build a pattern from it, so
        // it is turned down here.
        if (node.left >= 0 && tree->nodes[node.left].kind == EXP_REG) return false;
        if (!genPhraseTop(tree, n, synonyms)) return false;
        break;
      case EXP_WORD:
      case EXP_STARS:
      case EXP_ADJACENT:
      case EXP_WILD:
        if (!genPhraseTop(tree, n, synonyms)) return false;
        break;
      default:
        return false;
    }
  }
  return _checkExpr(tree);
}

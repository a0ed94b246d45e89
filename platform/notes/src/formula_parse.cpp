// formula_parse.cpp - the formula language the engine accepts, parsed by
// recursive descent into a FormulaNode tree:
//   formula   := statement { ";" statement } [ ";" ]
//   statement := "SELECT" expr | expr
//   expr      := and { "|" and }
//   and       := compare { "&" compare }
//   compare   := unary [ ("=" | "<>" | "!=" | "<" | ">" | "<=" | ">=") unary ]
//   unary     := "!" unary | primary
//   primary   := text | number | item | function [ "(" expr { ";" expr } ")" ]
//              | keyword | "(" expr ")"
// Text is quoted with " or ' (the same meaning); a backslash takes the next
// character literally. Functions are "@Name" or "@@n@@"; an unknown one is
// ERR_SA_FORMULA_UNKNOWN_FUNCTION, any other fault ERR_SA_FORMULA_SYNTAX.
// A tree deeper than kMaxFormulaDepth (a long operator chain nests one level
// per operand) is a syntax fault: the evaluator could not take it, and it is
// refused as it grows, before any walk over it could exhaust the stack.
#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "formula_internal.h"

namespace notes_sa {

const std::vector<FormulaFunction>& FormulaFunctions() {
  static const std::vector<FormulaFunction> functions = {
      {"@All", 0, 0, 0, true},       {"@True", 0, 0, 0, true},      {"@False", 0, 0, 0, true},
      {"@Contains", 71, 2, 2, true}, {"@DocLength", 0, 0, 0, true}, {"@Prompt", 176, 1, 5, false},
      // Functions that hotspots and actions in documents call: compiled and
      // decompiled only (a compiled formula names a function by its place
      // in this table, so new ones go at the end).
      {"@Command", 0, 1, 255, false}, {"@PostedCommand", 0, 1, 255, false}, {"@URLOpen", 0, 0, 4, false},
      {"@DeleteDocument", 0, 0, 0, false}, {"@DeleteField", 0, 0, 0, false}, {"@Environment", 0, 1, 2, false},
      {"@SetEnvironment", 0, 2, 3, false}, {"@SetField", 0, 2, 2, false}, {"@MailSend", 0, 0, 7, false},
      {"@DbCommand", 0, 1, 255, false},
  };
  return functions;
}

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  STATUS Parse(FormulaNode* root, size_t* errorOffset) {
    root->tag = kTagStatements;
    SkipBlanks();
    while (status_ == NOERROR && pos_ < text_.size()) {
      FormulaNode statement;
      if (!ParseStatement(&statement)) break;
      root->kids.push_back(std::move(statement));
      SkipBlanks();
      if (pos_ < text_.size()) {
        if (text_[pos_] != ';') {
          Fail(ERR_SA_FORMULA_SYNTAX);
          break;
        }
        ++pos_;
        SkipBlanks();
      }
    }
    if (status_ == NOERROR && root->kids.empty()) Fail(ERR_SA_FORMULA_SYNTAX);
    if (status_ == NOERROR && root->kids.size() > 0xFFFF) Fail(ERR_SA_FORMULA_SYNTAX);
    if (errorOffset) *errorOffset = status_ == NOERROR ? 0 : error_at_;
    return status_;
  }

 private:
  bool Fail(STATUS status) {
    if (status_ == NOERROR) {
      status_ = status;
      error_at_ = pos_;
    }
    return false;
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  bool Peek(const char* token) {
    SkipBlanks();
    size_t length = std::char_traits<char>::length(token);
    return text_.compare(pos_, length, token) == 0;
  }

  bool Take(const char* token) {
    if (!Peek(token)) return false;
    pos_ += std::char_traits<char>::length(token);
    return true;
  }

  static bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' ||
           (static_cast<unsigned char>(c) >= 0x80);
  }

  bool ParseStatement(FormulaNode* node) {
    SkipBlanks();
    size_t start = pos_;
    if (text_.size() - pos_ > 6 && strncasecmp(text_.c_str() + pos_, "SELECT", 6) == 0 &&
        !IsNameChar(text_[pos_ + 6])) {
      pos_ += 6;
      node->tag = kTagSelect;
      node->kids.resize(1);
      if (ParseOr(&node->kids[0])) return Close(node);
      pos_ = start;
      return false;
    }
    return ParseOr(node);
  }

  bool ParseOr(FormulaNode* node) {
    if (!ParseAnd(node)) return false;
    while (Take("|")) {
      FormulaNode right;
      if (!ParseAnd(&right) || !Combine(node, kOpOr, std::move(right))) return false;
    }
    return true;
  }

  bool ParseAnd(FormulaNode* node) {
    if (!ParseCompare(node)) return false;
    while (Take("&")) {
      FormulaNode right;
      if (!ParseCompare(&right) || !Combine(node, kOpAnd, std::move(right))) return false;
    }
    return true;
  }

  bool Combine(FormulaNode* left, FormulaOperator op, FormulaNode right) {
    FormulaNode combined;
    combined.tag = kTagBinary;
    combined.code = op;
    combined.kids.push_back(std::move(*left));
    combined.kids.push_back(std::move(right));
    *left = std::move(combined);
    return Close(left);
  }

  // Sets a finished node's height from its kids; a node that would lie
  // deeper than the evaluator takes fails the parse (the statement list
  // above it is one more level).
  bool Close(FormulaNode* node) {
    int height = 0;
    for (const FormulaNode& kid : node->kids) height = kid.height + 1 > height ? kid.height + 1 : height;
    node->height = height;
    return height < kMaxFormulaDepth || Fail(ERR_SA_FORMULA_SYNTAX);
  }

  bool ParseCompare(FormulaNode* node) {
    if (!ParseUnary(node)) return false;
    static const struct {
      const char* token;
      FormulaOperator op;
    } kOperators[] = {{"<>", kOpNotEqual}, {"!=", kOpNotEqual}, {"<=", kOpLessEqual}, {">=", kOpGreaterEqual},
                      {"=", kOpEqual},     {"<", kOpLess},      {">", kOpGreater}};
    for (const auto& candidate : kOperators) {
      if (Take(candidate.token)) {
        FormulaNode right;
        if (!ParseUnary(&right)) return false;
        return Combine(node, candidate.op, std::move(right));
      }
    }
    return true;
  }

  // Nesting is bounded so that hostile text cannot exhaust the stack.
  bool ParseUnary(FormulaNode* node) {
    if (++depth_ > kMaxDepth) return Fail(ERR_SA_FORMULA_SYNTAX);
    bool parsed = ParseUnaryAtDepth(node);
    --depth_;
    return parsed;
  }

  bool ParseUnaryAtDepth(FormulaNode* node) {
    if (Take("!")) {
      node->tag = kTagNot;
      node->kids.resize(1);
      return ParseUnary(&node->kids[0]) && Close(node);
    }
    return ParsePrimary(node);
  }

  bool ParseText(FormulaNode* node) {
    char quote = text_[pos_++];
    node->tag = kTagText;
    while (pos_ < text_.size() && text_[pos_] != quote) {
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
      node->text += text_[pos_++];
    }
    if (pos_ >= text_.size()) return Fail(ERR_SA_FORMULA_SYNTAX);  // unterminated
    ++pos_;
    return node->text.size() <= 0xFFFF || Fail(ERR_SA_FORMULA_SYNTAX);
  }

  bool ParseNumber(FormulaNode* node) {
    const char* begin = text_.c_str() + pos_;
    char* end = nullptr;
    node->number = std::strtod(begin, &end);
    if (end == begin) return Fail(ERR_SA_FORMULA_SYNTAX);
    node->tag = kTagNumber;
    pos_ += static_cast<size_t>(end - begin);
    return true;
  }

  bool ParseKeyword(FormulaNode* node) {
    size_t start = pos_;
    bool doubled = text_.compare(pos_, 2, "[[") == 0;
    size_t close = text_.find(doubled ? "]]" : "]", pos_);
    if (close == std::string::npos) return Fail(ERR_SA_FORMULA_SYNTAX);
    pos_ = close + (doubled ? 2 : 1);
    node->tag = kTagKeyword;
    node->text = text_.substr(start, pos_ - start);
    return true;
  }

  bool ParseFunction(FormulaNode* node) {
    size_t start = pos_;
    int index = -1;
    const auto& functions = FormulaFunctions();
    if (text_.compare(pos_, 2, "@@") == 0) {
      size_t close = text_.find("@@", pos_ + 2);
      if (close == std::string::npos) return Fail(ERR_SA_FORMULA_SYNTAX);
      int number = std::atoi(text_.substr(pos_ + 2, close - pos_ - 2).c_str());
      for (size_t i = 0; i < functions.size(); ++i) {
        if (functions[i].number != 0 && functions[i].number == number) index = static_cast<int>(i);
      }
      pos_ = close + 2;
    } else {
      ++pos_;
      while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
      std::string name = text_.substr(start, pos_ - start);
      for (size_t i = 0; i < functions.size(); ++i) {
        if (strcasecmp(functions[i].name, name.c_str()) == 0) index = static_cast<int>(i);
      }
    }
    if (index < 0) {
      pos_ = start;
      return Fail(ERR_SA_FORMULA_UNKNOWN_FUNCTION);
    }
    node->tag = kTagCall;
    node->code = static_cast<BYTE>(index);
    if (Take("(")) {
      if (!Take(")")) {
        do {
          FormulaNode argument;
          if (!ParseOr(&argument)) return false;
          node->kids.push_back(std::move(argument));
        } while (Take(";"));
        if (!Take(")")) return Fail(ERR_SA_FORMULA_SYNTAX);
      }
    }
    const FormulaFunction& function = functions[static_cast<size_t>(index)];
    int count = static_cast<int>(node->kids.size());
    if (count < function.min_args || count > function.max_args) {
      pos_ = start;
      return Fail(ERR_SA_FORMULA_SYNTAX);
    }
    return Close(node);
  }

  bool ParsePrimary(FormulaNode* node) {
    SkipBlanks();
    if (pos_ >= text_.size()) return Fail(ERR_SA_FORMULA_SYNTAX);
    char c = text_[pos_];
    if (c == '"' || c == '\'') return ParseText(node);
    if (c == '[') return ParseKeyword(node);
    if (c == '@') return ParseFunction(node);
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+') return ParseNumber(node);
    if (c == '(') {
      ++pos_;
      node->tag = kTagParens;
      node->kids.resize(1);
      if (!ParseOr(&node->kids[0])) return false;
      return (Take(")") || Fail(ERR_SA_FORMULA_SYNTAX)) && Close(node);
    }
    if (IsNameChar(c)) {
      size_t start = pos_;
      while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
      node->tag = kTagItem;
      node->text = text_.substr(start, pos_ - start);
      return true;
    }
    return Fail(ERR_SA_FORMULA_SYNTAX);
  }

  static constexpr int kMaxDepth = 200;
  const std::string& text_;
  int depth_ = 0;
  size_t pos_ = 0;
  STATUS status_ = NOERROR;
  size_t error_at_ = 0;
};

}  // namespace

STATUS ParseFormula(const std::string& text, FormulaNode* root, size_t* errorOffset) {
  *root = FormulaNode();
  return Parser(text).Parse(root, errorOffset);
}

}  // namespace notes_sa

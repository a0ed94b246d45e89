// pretty_function_parser.cpp - cuts compiler function signatures into parts.
//
// Reports print "qfbasic::QFThread::stopByStopper" rather than the whole
// "static void qfbasic::QFThread::stopByStopper(pthread_t, time_t, bool)":
// the parser walks the text once, tracking '<'/'>' depth so that blanks,
// "::" and parentheses inside template arguments are not taken as cuts.
#include <cctype>

#include "qfbasic/module_named_logger.h"

namespace qfbasic {

bool GcppPrettyFunctionParser::parse(const std::string& signature, _GCPP_PTETTY_FUNCTION_FIELDS& out) {
  std::string returnType, funcName;
  int paren = parseReturnTypeAndFuncName(signature, returnType, funcName);
  if (paren < 0) return false;
  out.returnType = returnType;
  parseFuncName(funcName, out.funcNameFields);
  parseParamTypes(signature, paren, out.paramTypes);
  return true;
}

int GcppPrettyFunctionParser::parseReturnTypeAndFuncName(const std::string& signature, std::string& returnType,
                                                         std::string& funcName) {
  if (signature.empty()) return -1;
  int depth = 0;
  size_t cut = 0;
  for (size_t i = 0; i < signature.size(); ++i) {
    char c = signature[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (c == ' ' && depth == 0) {
      returnType += signature.substr(cut, i - cut);
      cut = i;
    } else if (c == '(' && depth == 0) {
      funcName = signature.substr(cut, i - cut);
      return static_cast<int>(i);
    }
  }
  funcName = signature.substr(cut);
  return static_cast<int>(signature.size());
}

void GcppPrettyFunctionParser::parseFuncName(const std::string& funcName, std::vector<std::string>& fields) {
  int depth = 0;
  size_t cut = 0;
  auto emit = [&fields](std::string field) {
    normalizeFieldName(field);
    if (!field.empty()) fields.push_back(field);
  };
  for (size_t i = 0; i < funcName.size(); ++i) {
    char c = funcName[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (depth == 0 && c == ':' && i + 1 < funcName.size() && funcName[i + 1] == ':') {
      emit(funcName.substr(cut, i - cut));
      cut = i + 2;
      ++i;
    } else if (depth == 0 && c == '(') {
      emit(funcName.substr(cut, i - cut));
      cut = i + 1;
    }
  }
  if (depth == 0) emit(funcName.substr(cut));
}

void GcppPrettyFunctionParser::normalizeFieldName(std::string& field) {
  // Remove the angle-bracket group that opens leftmost at depth 0, when the
  // brackets of the field balance.
  int depth = 0;
  size_t groupOpen = std::string::npos, groupClose = std::string::npos, close = std::string::npos;
  for (size_t i = field.size(); i-- > 0;) {
    if (field[i] == '>') {
      if (depth == 0) close = i;
      ++depth;
    } else if (field[i] == '<') {
      --depth;
      if (depth < 0) break;
      if (depth == 0) {
        groupOpen = i;
        groupClose = close;
      }
    }
  }
  if (depth == 0 && groupOpen != std::string::npos) field.erase(groupOpen, groupClose - groupOpen + 1);
  size_t begin = 0, end = field.size();
  while (begin < end && isspace(static_cast<unsigned char>(field[begin]))) ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(field[end - 1]))) --end;
  field = field.substr(begin, end - begin);
}

void GcppPrettyFunctionParser::parseParamTypes(const std::string& signature, int openParen,
                                               std::vector<std::string>& types) {
  // One text per parameter, cut at ',' and the closing ')' at depth 0 of
  // both brackets and parentheses; blanks around each are dropped and an
  // empty list gives no entry. What follows the list is ignored.
  if (openParen < 0 || static_cast<size_t>(openParen) >= signature.size()) return;
  int angle = 0, paren = 0;
  size_t cut = openParen + 1;
  for (size_t i = cut; i < signature.size(); ++i) {
    char c = signature[i];
    if (c == '<')
      ++angle;
    else if (c == '>')
      --angle;
    else if (c == '(')
      ++paren;
    else if (c == ')' && paren > 0)
      --paren;
    else if (angle == 0 && paren == 0 && (c == ',' || c == ')')) {
      std::string type = signature.substr(cut, i - cut);
      size_t b = type.find_first_not_of(" \t"), e = type.find_last_not_of(" \t");
      if (b != std::string::npos) types.push_back(type.substr(b, e - b + 1));
      cut = i + 1;
      if (c == ')') return;
    }
  }
}

std::vector<std::string> GcppPrettyFunctionParser::parseFuncNameFields(const std::string& signature) {
  _GCPP_PTETTY_FUNCTION_FIELDS fields;
  parse(signature, fields);
  return fields.funcNameFields;
}

std::string GcppPrettyFunctionParser::parseFuncNameFieldsToStr(const std::string& signature) {
  return combineFuncNameFieldsToStr(parseFuncNameFields(signature));
}

std::string GcppPrettyFunctionParser::combineFuncNameFieldsToStr(const std::vector<std::string>& fields) {
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) joined += "::";
    joined += fields[i];
  }
  return joined;
}

}  // namespace qfbasic

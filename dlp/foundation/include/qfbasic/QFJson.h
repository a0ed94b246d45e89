// JSON-like form of a QFStruct: the writer (JSONParser::Encode) and a small
// hand-written reader.
//
// The form is the library's own, not standard JSON: every written text
// starts with the three-byte JSON_ENCODE_MAGIC, sets are written between
// angle brackets and maps between parentheses, and names are not escaped.
// The reader never recurses: a nested object or bracketed value is kept as
// its raw text, so input nesting cannot exhaust the stack. Malformed input
// raises JSONParserException carrying the position of the fault; every path
// through the reader consumes input or throws, so it cannot loop.
#ifndef QFBASIC_QFJSON_H
#define QFBASIC_QFJSON_H

#include <cstddef>
#include <exception>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qfbasic/QFStruct.h"

namespace qfbasic {

extern const char JSON_ENCODE_MAGIC[4];  // form feed, backspace, form feed

class JSONParserException : public std::exception {
 public:
  JSONParserException(const char* message, int index) : message_(message ? message : ""), index_(index) {}
  ~JSONParserException() override = default;
  const char* what() const noexcept override { return message_.c_str(); }
  long long lastIndex() const { return index_; }

 private:
  std::string message_;  // what did not match
  long long index_;      // text position of the fault
};

// Token numbers returned by NextToken and LookAhead.
enum JSONToken {
  TOKEN_NONE = 0,
  TOKEN_CURLY_OPEN = 1,
  TOKEN_CURLY_CLOSE = 2,
  TOKEN_SQUARED_OPEN = 3,
  TOKEN_SQUARED_CLOSE = 4,
  TOKEN_COLON = 5,
  TOKEN_COMMA = 6,
  TOKEN_STRING = 7,
  TOKEN_NUMBER = 8,
  TOKEN_TRUE = 9,
  TOKEN_FALSE = 10,
  TOKEN_NULL = 11,
  TOKEN_SET_OPEN = 12,
  TOKEN_SET_CLOSE = 13,
  TOKEN_MAP_OPEN = 14,
  TOKEN_MAP_CLOSE = 15,
  TOKEN_CARET = 16
};

// Reads T from text with stream extraction; for std::string the first
// whitespace-delimited word.
template <typename T>
void String2Number(const std::string& text, T& out) {
  std::istringstream stream(text);
  stream >> out;
}

// Stateless: one instance (or a temporary) serves any number of calls.
class JSONParser {
 public:
  std::string Encode(QFStruct s);
  void EncodeValue(const std::string& value, std::string& out);

  QFStruct Parse(const char* data, size_t len, size_t& pos);
  QFStruct Parse(const std::string& text, size_t& pos);
  QFStruct ParseObject(const char* data, size_t len, size_t& pos);
  std::vector<std::string> ParseArray(const char* data, size_t len, size_t& pos);
  std::set<std::string> ParseSet(const char* data, size_t len, size_t& pos);
  std::map<std::string, std::string> ParseMap(const char* data, size_t len, size_t& pos);
  void ParseValue(const char* data, size_t len, size_t& pos, std::string& out);
  std::string ParseString(const char* data, size_t len, size_t& pos);
  template <typename T>
  T ParseNumber(const char* data, size_t len, size_t& pos, T& out);
  int NextToken(const char* data, size_t len, size_t& pos);
  int LookAhead(const char* data, size_t len, size_t pos);
  void SkipWihteSpace(const char* data, size_t len, size_t& pos);
  bool LookMatch(const char* data, size_t len, char close, size_t start, size_t& end);
};

}  // namespace qfbasic

#endif  // QFBASIC_QFJSON_H

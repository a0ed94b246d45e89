// JSON-like writer and reader of QFStruct (see qfbasic/QFJson.h).
#include "qfbasic/QFJson.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace qfbasic {

// Writes a QFStruct as JSON-like text and builds a QFStruct from such text, with angle brackets
// for sets and parentheses for maps beside the usual JSON brackets. Encode walks the tables and
// sends scalars, elements and map values through EncodeValue. The parser moves one cursor, pos,
// over a byte range: LookAhead chooses the branch, then NextToken or a Parse method consumes the
// input. Inner objects are not parsed further; LookMatch finds their end and their raw text
// becomes the value. Parse errors are JSONParserException objects carrying a byte position.
const char JSON_ENCODE_MAGIC[4] = {'\x0C', '\x08', '\x0C', '\0'};

namespace {

// Leaves out the zero byte that ends the marker array.
const size_t kMagicLength = 3;

bool isReaderSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNumberByte(char c) { return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e'; }

// pos must not exceed len, because the subtraction is unsigned. Testing the remaining length first
// keeps memcmp inside the range.
bool startsWithWord(const char* data, size_t len, size_t pos, const char* word) {
  size_t length = std::strlen(word);
  return len - pos >= length && std::memcmp(data + pos, word, length) == 0;
}

void writeQuotedName(const std::string& name, std::string& out) {
  out += '"';
  out += name;
  out += "\":";
}

}  // namespace

std::string QFStruct::serialize2json(const QFStruct& s) { return JSONParser().Encode(s); }

// begin has to stand at the opening brace or at blanks before it; otherwise the result is an empty
// struct and nothing is thrown. Bytes after the closing brace are ignored.
QFStruct QFStruct::deserialize2Json(const std::string& text, size_t begin, size_t end) {
  size_t pos = begin;
  if (end > text.size()) end = text.size();
  return JSONParser().Parse(text.data(), end, pos);
}

// Writes values as quoted strings, numbers included, because the struct holds text. out should be
// empty on entry: the first two branches assign to it, the last one appends.
void JSONParser::EncodeValue(const std::string& value, std::string& out) {
  if (value.empty()) {
    out = "\"\"";
    return;
  }
  // The marker identifies output of Encode that was stored as a value. Without this branch its
  // quotes would be escaped and the struct would turn into a plain string.
  if (value.size() > 2 && value.compare(0, kMagicLength, JSON_ENCODE_MAGIC, kMagicLength) == 0) {
    out = value.substr(kMagicLength);  // an encoded struct is embedded raw
    return;
  }
  // Twice the input size is the most the loop can write, when each byte needs a backslash. The
  // three bytes a/b become the four bytes a\/b between the quotes.
  char* scratch = static_cast<char*>(std::malloc(value.size() * 2));
  if (scratch == nullptr) return;
  size_t length = 0;
  for (char c : value) {
    if (c == '"' || c == '/' || c == '\\') scratch[length++] = '\\';
    scratch[length++] = c;
  }
  out += '"';
  out.append(scratch, length);
  out += '"';
  std::free(scratch);
}

// An unnamed struct with the scalar a = 1 gives the marker, then {"a":"1"} and a newline. With the
// name N the object becomes the value of N: {"N":{"a":"1"}, two newlines and a last closing brace.
std::string JSONParser::Encode(QFStruct s) {
  std::string out(JSON_ENCODE_MAGIC, kMagicLength);
  if (!s.name.empty()) {
    out += '{';
    writeQuotedName(s.name, out);
    out += '{';
  } else {
    out += '{';
  }
  bool first = true;
  for (const auto& scalar : s.scalars) {
    if (!first) out += ',';
    first = false;
    writeQuotedName(scalar.first, out);
    std::string value;
    EncodeValue(scalar.second, value);
    out += value;
  }
  // Vectors and sets differ just in their brackets. A vector v of x and y becomes "v":, a newline,
  // ["x","y"], a newline and a comma, written without knowing whether another member follows.
  auto writeSequence = [this, &out](const std::string& name, char open, char close, auto begin, auto end) {
    writeQuotedName(name, out);
    out += '\n';
    out += open;
    for (auto it = begin; it != end; ++it) {
      if (it != begin) out += ',';
      std::string value;
      EncodeValue(*it, value);
      out += value;
    }
    out += close;
    out += "\n,";
  };
  for (const auto& vector : s.vectors)
    writeSequence(vector.first, '[', ']', vector.second.begin(), vector.second.end());
  for (const auto& set : s.sets) writeSequence(set.first, '<', '>', set.second.begin(), set.second.end());
  for (const auto& map : s.maps) {
    writeQuotedName(map.first, out);
    out += "\n(";
    bool firstEntry = true;
    for (const auto& entry : map.second) {
      if (!firstEntry) out += ',';
      firstEntry = false;
      writeQuotedName(entry.first, out);
      std::string value;
      EncodeValue(entry.second, value);
      out += value;
    }
    out += ")\n,";
  }
  for (const auto& nested : s.structs) {
    writeQuotedName(nested.first, out);
    out += Encode(nested.second);
  }
  // Removes the comma left by a last vector, set or map. Scalars put theirs before the next
  // scalar, so they leave none.
  if (!out.empty() && out.back() == ',') out.pop_back();
  out += "}\n";
  if (!s.name.empty()) out += "\n}";
  return out;
}

void JSONParser::SkipWihteSpace(const char* data, size_t len, size_t& pos) {
  while (pos < len && isReaderSpace(data[pos])) ++pos;
}

// Classifies the next nonblank byte and moves past the token. For a string or number just the
// first byte is consumed, so callers wanting the content peek with LookAhead and let ParseString
// or ParseNumber start from the front. TOKEN_NONE means either the end of input or an unknown
// byte, which is not consumed.
int JSONParser::NextToken(const char* data, size_t len, size_t& pos) {
  SkipWihteSpace(data, len, pos);
  if (pos >= len) return TOKEN_NONE;
  char c = data[pos];
  switch (c) {
    case '{':
      ++pos;
      return TOKEN_CURLY_OPEN;
    case '}':
      ++pos;
      return TOKEN_CURLY_CLOSE;
    case '[':
      ++pos;
      return TOKEN_SQUARED_OPEN;
    case ']':
      ++pos;
      return TOKEN_SQUARED_CLOSE;
    case ':':
      ++pos;
      return TOKEN_COLON;
    case ',':
      ++pos;
      return TOKEN_COMMA;
    case '"':
      ++pos;
      return TOKEN_STRING;
    case '<':
      ++pos;
      return TOKEN_SET_OPEN;
    case '>':
      ++pos;
      return TOKEN_SET_CLOSE;
    case '(':
      ++pos;
      return TOKEN_MAP_OPEN;
    case ')':
      ++pos;
      return TOKEN_MAP_CLOSE;
    case '^':
      ++pos;
      return TOKEN_CARET;
    default:
      break;
  }
  // A sign or dot needs a digit right after it: -5 and .5 start a number, while -.5 yields
  // TOKEN_NONE.
  if (isDigit(c) || ((c == '+' || c == '-' || c == '.') && pos + 1 < len && isDigit(data[pos + 1]))) {
    ++pos;
    return TOKEN_NUMBER;
  }
  if (startsWithWord(data, len, pos, "true")) {
    pos += 4;
    return TOKEN_TRUE;
  }
  if (startsWithWord(data, len, pos, "false")) {
    pos += 5;
    return TOKEN_FALSE;
  }
  if (startsWithWord(data, len, pos, "null")) {
    pos += 4;
    return TOKEN_NULL;
  }
  return TOKEN_NONE;
}

// pos is a copy, so the caller's cursor does not move, not even over blanks.
int JSONParser::LookAhead(const char* data, size_t len, size_t pos) { return NextToken(data, len, pos); }

// Decodes up to the first unescaped quote and leaves pos just after it. If the text ends first,
// the exception reports where the string began, not where the text ended.
std::string JSONParser::ParseString(const char* data, size_t len, size_t& pos) {
  SkipWihteSpace(data, len, pos);
  size_t opening = pos;
  ++pos;  // the opening quote is taken as given
  std::string out;
  while (pos < len) {
    char c = data[pos++];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= len) break;
    char escaped = data[pos++];
    switch (escaped) {
      case '"':
      case '/':
      case '\\':
        out += escaped;
        break;
      case 'b':
        out += '\x08';
        break;
      case 'f':
        out += '\x0C';
        break;
      case 'n':
        out += '\x0A';
        break;
      case 'r':
        out += '\x0D';
        break;
      case 't':
        out += '\x09';
        break;
      default:
        break;  // unknown escapes drop both bytes
    }
  }
  throw JSONParserException("\" not match", static_cast<int>(opening));
}

// Takes the longest run of number bytes without checking their order, so 1-2 is one run; the
// conversion is left to String2Number.
template <typename T>
T JSONParser::ParseNumber(const char* data, size_t len, size_t& pos, T& out) {
  SkipWihteSpace(data, len, pos);
  size_t start = pos;
  while (pos < len && isNumberByte(data[pos])) ++pos;
  String2Number(std::string(data + start, pos - start), out);
  return out;
}
template std::string JSONParser::ParseNumber<std::string>(const char*, size_t, size_t&, std::string&);

// Finds the bracket that closes the one at start; end is set just on success. Other bracket kinds
// are not counted, and strings are jumped over, so in {"a":"}"} the brace at index 6 is ignored
// and the match is at 8. An unterminated string throws instead of returning false.
bool JSONParser::LookMatch(const char* data, size_t len, char close, size_t start, size_t& end) {
  if (start >= len) return false;
  const char open = data[start];
  int depth = 1;
  size_t pos = start;
  while (true) {
    // At start the byte is the opening bracket itself and is stepped over. Later a string is
    // consumed whole, and the byte following it is examined next.
    if (pos != start && LookAhead(data, len, pos) == TOKEN_STRING)
      ParseString(data, len, pos);
    else
      ++pos;
    if (pos >= len) return false;
    char c = data[pos];
    if (c == open) {
      ++depth;
    } else if (c == close) {
      if (depth == 1) {
        end = pos;
        return true;
      }
      --depth;
    }
  }
}

// Reads one list element and either advances pos or throws, which keeps the loop in ParseValueList
// finite. Objects, arrays and sets come back as raw text with their brackets: ["x",[1,2]] yields x
// and [1,2].
void JSONParser::ParseValue(const char* data, size_t len, size_t& pos, std::string& out) {
  int token = LookAhead(data, len, pos);
  switch (token) {
    case TOKEN_NONE:
      throw JSONParserException("TOKEN_NONE not match", static_cast<int>(pos));
    case TOKEN_CURLY_OPEN:
    case TOKEN_SQUARED_OPEN:
    case TOKEN_SET_OPEN: {
      // LookMatch takes the bracket kind from the byte at pos, so blanks have to be skipped first.
      SkipWihteSpace(data, len, pos);
      char close = token == TOKEN_CURLY_OPEN ? '}' : token == TOKEN_SQUARED_OPEN ? ']' : '>';
      size_t end = 0;
      if (!LookMatch(data, len, close, pos, end)) {
        const char* message = token == TOKEN_CURLY_OPEN     ? "TOKEN_CURLY_OPEN not match"
                              : token == TOKEN_SQUARED_OPEN ? "TOKEN_SQUARED_OPEN not match"
                                                            : "TOKEN_SET_OPEN not match";
        throw JSONParserException(message, static_cast<int>(pos));
      }
      out.append(data + pos, end - pos + 1);
      pos = end + 1;
      return;
    }
    case TOKEN_STRING:
      out = ParseString(data, len, pos);
      return;
    case TOKEN_NUMBER:
      ParseNumber(data, len, pos, out);
      return;
    case TOKEN_TRUE:
    case TOKEN_FALSE:
    case TOKEN_NULL:
      NextToken(data, len, pos);
      out = token == TOKEN_TRUE ? "true" : token == TOKEN_FALSE ? "false" : "null";
      return;
    default:
      // A token that begins no value would be met again at once: stop here.
      SkipWihteSpace(data, len, pos);
      throw JSONParserException("unexpected token", static_cast<int>(pos));
  }
}

QFStruct JSONParser::Parse(const char* data, size_t len, size_t& pos) { return ParseObject(data, len, pos); }

QFStruct JSONParser::Parse(const std::string& text, size_t& pos) { return ParseObject(text.data(), text.size(), pos); }

// Fills one struct from a braced member list. An inner object goes into scalars as raw text, not
// into structs: {"a":{"b":"1"}} gives the scalar a the text {"b":"1"}.
QFStruct JSONParser::ParseObject(const char* data, size_t len, size_t& pos) {
  QFStruct result;
  SkipWihteSpace(data, len, pos);
  size_t tokenStart = pos;
  if (NextToken(data, len, pos) != TOKEN_CURLY_OPEN) {
    // Without an opening brace pos returns to the first nonblank byte and the answer is an empty
    // struct, not an exception.
    pos = tokenStart;
    return result;
  }
  while (true) {
    int token = LookAhead(data, len, pos);
    // TOKEN_NONE does not tell an unknown byte from the end of input, so a copy of pos is moved
    // over blanks to see whether anything is left.
    size_t afterSpace = pos;
    SkipWihteSpace(data, len, afterSpace);
    if (token == TOKEN_NONE && afterSpace >= len)
      throw JSONParserException("TOKEN_CURLY_OPEN not match", static_cast<int>(afterSpace));
    // Commas are merely skipped, so repeated, leading or missing ones are accepted between
    // members.
    if (token == TOKEN_COMMA) {
      NextToken(data, len, pos);
      continue;
    }
    if (token == TOKEN_CURLY_CLOSE) {
      NextToken(data, len, pos);
      return result;
    }
    std::string member = ParseString(data, len, pos);
    if (NextToken(data, len, pos) != TOKEN_COLON) throw JSONParserException("need TOKEN_COLON", static_cast<int>(pos));
    switch (LookAhead(data, len, pos)) {
      case TOKEN_CURLY_OPEN: {
        SkipWihteSpace(data, len, pos);
        size_t end = 0;
        if (LookMatch(data, len, '}', pos, end)) {
          // An object does not displace a scalar already stored under the name, whereas a later
          // string, number or boolean overwrites: {"a":{},"a":"x"} leaves x.
          if (!result.containsScalar(member)) result.scalars[member] = std::string(data + pos, end - pos + 1);
          pos = end + 1;
        }
        break;
      }
      case TOKEN_SQUARED_OPEN:
        result.vectors[member] = ParseArray(data, len, pos);
        break;
      case TOKEN_STRING:
        result.scalars[member] = ParseString(data, len, pos);
        break;
      case TOKEN_NUMBER: {
        std::string number;
        ParseNumber(data, len, pos, number);
        result.scalars[member] = number;
        break;
      }
      case TOKEN_TRUE:
        NextToken(data, len, pos);
        result.scalars[member] = "true";
        break;
      case TOKEN_FALSE:
        NextToken(data, len, pos);
        result.scalars[member] = "false";
        break;
      case TOKEN_SET_OPEN:
        result.sets[member] = ParseSet(data, len, pos);
        break;
      case TOKEN_MAP_OPEN:
        result.maps[member] = ParseMap(data, len, pos);
        break;
      // null as a member value ends here, while ParseValue accepts it as a list element.
      default:
        throw JSONParserException("why i'm here", static_cast<int>(pos));
    }
  }
}

namespace {

// Reads the values of an array or a set up to its closing token, handing each
// to add; the opening token is at pos.
template <typename Add>
void ParseValueList(JSONParser& parser, const char* data, size_t len, size_t& pos, int closeToken, Add add) {
  parser.NextToken(data, len, pos);
  while (true) {
    int token = parser.LookAhead(data, len, pos);
    if (token == TOKEN_COMMA) {
      parser.NextToken(data, len, pos);
      continue;
    }
    if (token == closeToken) {
      parser.NextToken(data, len, pos);
      return;
    }
    size_t afterSpace = pos;
    parser.SkipWihteSpace(data, len, afterSpace);
    // Tells a list cut off by the end of input from an unknown byte, for which ParseValue throws.
    if (afterSpace >= len) throw JSONParserException("", static_cast<int>(afterSpace));
    std::string value;
    parser.ParseValue(data, len, pos, value);
    add(std::move(value));
  }
}

}  // namespace

std::vector<std::string> JSONParser::ParseArray(const char* data, size_t len, size_t& pos) {
  std::vector<std::string> result;
  ParseValueList(*this, data, len, pos, TOKEN_SQUARED_CLOSE,
                 [&result](std::string&& value) { result.push_back(std::move(value)); });
  return result;
}

std::set<std::string> JSONParser::ParseSet(const char* data, size_t len, size_t& pos) {
  std::set<std::string> result;
  ParseValueList(*this, data, len, pos, TOKEN_SET_CLOSE,
                 [&result](std::string&& value) { result.insert(std::move(value)); });
  return result;
}

// Values must be quoted strings; a number or an object in that place throws.
std::map<std::string, std::string> JSONParser::ParseMap(const char* data, size_t len, size_t& pos) {
  std::map<std::string, std::string> result;
  NextToken(data, len, pos);
  while (true) {
    int token = LookAhead(data, len, pos);
    size_t afterSpace = pos;
    SkipWihteSpace(data, len, afterSpace);
    if (token == TOKEN_NONE && afterSpace >= len)
      throw JSONParserException("TOKEN_CURLY_OPEN not match", static_cast<int>(afterSpace));
    if (token == TOKEN_COMMA) {
      NextToken(data, len, pos);
      continue;
    }
    if (token == TOKEN_MAP_CLOSE) {
      NextToken(data, len, pos);
      return result;
    }
    std::string key = ParseString(data, len, pos);
    if (NextToken(data, len, pos) != TOKEN_COLON) throw JSONParserException("need TOKEN_COLON", static_cast<int>(pos));
    if (LookAhead(data, len, pos) != TOKEN_STRING)
      throw JSONParserException("need TOKEN_STRING", static_cast<int>(pos));
    std::string value = ParseString(data, len, pos);
    // insert keeps the value already present, so the first of two equal keys wins, unlike repeated
    // string members of an object, where the last one does.
    result.insert(std::make_pair(key, value));
  }
}

}  // namespace qfbasic

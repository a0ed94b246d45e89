// QFStruct accessors and the struct text writer and reader.
//
// Grammar (enc = escaped text, nothing between the parts):
//   struct  = "<" enc(name) ">" scalars vectors maps sets structs
//   scalar  = "<" enc(n) ">(" enc(v) ")"
//   vector  = "<" enc(n) ">[" { "(" enc(e) ")" } "]"
//   map     = "<" enc(n) ">^" { "<" enc(k) ">(" enc(v) ")" } "$"
//   set     = "<" enc(n) ">*" { "(" enc(e) ")" } "#"
//   nested  = "<" enc(n) ">{" struct "}"
// Bodies are found by bracket matching that counts only the pair in hand
// and skips escaped bytes, so each level is read without tokenizing.
#include "qfbasic/QFStruct.h"

#include "qfbasic/syslog_shim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qfbasic {
namespace {

// The 13 bytes with a structural role in the struct text.
bool isStructural(unsigned char c) {
  switch (c) {
    case '#':
    case '$':
    case '(':
    case ')':
    case '*':
    case '<':
    case '>':
    case '[':
    case ']':
    case '\\':
    case '^':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

void reportOutOfMemory(const char* operation, int line) {
  ::syslog(0, "(FATAL) %s> Not enough memory @%s(%d)\n", operation, "QFSerializable", line);
}

template <typename Table>
std::vector<std::string> keysOf(const Table& table) {
  std::vector<std::string> names;
  names.reserve(table.size());
  for (const auto& entry : table) names.push_back(entry.first);
  return names;
}

void writeName(const std::string& name, std::string& out) {
  out += '<';
  QFStruct::encode(name, out);
  out += '>';
}

}  // namespace

const std::string& NON_EXISTING_SCALAR() {
  static const std::string empty;
  return empty;
}
const QFStruct::Vector& NON_EXISTING_VECTOR() {
  static const QFStruct::Vector empty;
  return empty;
}
const QFStruct::Map& NON_EXISTING_MAP() {
  static const QFStruct::Map empty;
  return empty;
}
const QFStruct::Set& NON_EXISTING_SET() {
  static const QFStruct::Set empty;
  return empty;
}
const QFStruct& NON_EXISTING_STRUCT() {
  static const QFStruct empty;
  return empty;
}

bool QFStruct::operator==(const QFStruct& other) const {
  return name == other.name && scalars == other.scalars && vectors == other.vectors && maps == other.maps &&
         sets == other.sets && structs == other.structs;
}

const std::string& QFStruct::theScalar(const std::string& member) const {
  auto found = scalars.find(member);
  return found == scalars.end() ? NON_EXISTING_SCALAR() : found->second;
}
const QFStruct::Vector& QFStruct::theVector(const std::string& member) const {
  auto found = vectors.find(member);
  return found == vectors.end() ? NON_EXISTING_VECTOR() : found->second;
}
const QFStruct::Map& QFStruct::theMap(const std::string& member) const {
  auto found = maps.find(member);
  return found == maps.end() ? NON_EXISTING_MAP() : found->second;
}
const QFStruct::Set& QFStruct::theSet(const std::string& member) const {
  auto found = sets.find(member);
  return found == sets.end() ? NON_EXISTING_SET() : found->second;
}
const QFStruct& QFStruct::theStruct(const std::string& member) const {
  auto found = structs.find(member);
  return found == structs.end() ? NON_EXISTING_STRUCT() : found->second;
}

std::vector<std::string> QFStruct::theScalarNames() const { return keysOf(scalars); }
std::vector<std::string> QFStruct::theVectorNames() const { return keysOf(vectors); }
std::vector<std::string> QFStruct::theMapNames() const { return keysOf(maps); }
std::vector<std::string> QFStruct::theSetNames() const { return keysOf(sets); }
std::vector<std::string> QFStruct::theStructNames() const { return keysOf(structs); }

std::vector<std::string> QFStruct::theNames() const {
  std::vector<std::string> names = keysOf(scalars);
  for (const auto& entry : vectors) names.push_back(entry.first);
  for (const auto& entry : structs) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

std::string QFStruct::serialize(const QFStruct& s, OutputFileFormat format) {
  if (format == QF_FORMAT_XML) return serialize2xml(s);
  if (format == QF_FORMAT_JSON) return serialize2json(s);
  std::string out;
  serializeInto(s, out);
  return out;
}

QFStruct QFStruct::deserialize(const std::string& text, OutputFileFormat format) {
  if (format == QF_FORMAT_XML) return deserialize2Xml(text, 0, text.size());
  if (format == QF_FORMAT_JSON) return deserialize2Json(text, 0, text.size());
  return deserialize(text, 0, text.size());
}

void QFStruct::serializeInto(const QFStruct& s, std::string& out) {
  writeName(s.name, out);
  for (const auto& scalar : s.scalars) {
    writeName(scalar.first, out);
    out += '(';
    encode(scalar.second, out);
    out += ')';
  }
  for (const auto& vector : s.vectors) {
    writeName(vector.first, out);
    out += '[';
    for (const std::string& element : vector.second) {
      out += '(';
      encode(element, out);
      out += ')';
    }
    out += ']';
  }
  for (const auto& map : s.maps) {
    writeName(map.first, out);
    out += '^';
    for (const auto& entry : map.second) {
      writeName(entry.first, out);
      out += '(';
      encode(entry.second, out);
      out += ')';
    }
    out += '$';
  }
  for (const auto& set : s.sets) {
    writeName(set.first, out);
    out += '*';
    for (const std::string& element : set.second) {
      out += '(';
      encode(element, out);
      out += ')';
    }
    out += '#';
  }
  for (const auto& nested : s.structs) {
    writeName(nested.first, out);
    out += '{';
    serializeInto(nested.second, out);
    out += '}';
  }
}

void QFStruct::encode(const std::string& in, std::string& out) {
  if (in.empty()) return;
  // One scratch buffer and one append: the whole policy text passes here.
  char* scratch = static_cast<char*>(std::malloc(in.size() * 2));
  if (scratch == nullptr) {
    reportOutOfMemory("encode", __LINE__);
    return;
  }
  size_t length = 0;
  for (unsigned char c : in) {
    if (isStructural(c)) scratch[length++] = '\\';
    scratch[length++] = static_cast<char>(c);
  }
  out.append(scratch, length);
  std::free(scratch);
}

void QFStruct::decode(const std::string& in, std::string& out) {
  if (in.empty()) return;
  char* scratch = static_cast<char*>(std::malloc(in.size()));
  if (scratch == nullptr) {
    reportOutOfMemory("decode", __LINE__);
    return;
  }
  size_t length = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\') {
      if (++i == in.size()) break;  // a lone trailing backslash is dropped
    }
    scratch[length++] = in[i];
  }
  out.append(scratch, length);
  std::free(scratch);
}

bool QFStruct::lookForMatch(const std::string& text, size_t end, size_t start, char open, char close,
                            size_t& matchPos) {
  if (end > text.size()) end = text.size();
  int depth = 1;
  for (size_t i = start; i < end; ++i) {
    char c = text[i];
    if (c == open) {
      ++depth;
    } else if (c == close) {
      if (--depth == 0) {
        matchPos = i;
        return true;
      }
    } else if (c == '\\') {
      ++i;
    }
  }
  return false;
}

namespace {

// Shared by the vector and set bodies: "(" e ")" repeated.
template <typename Sink>
void decodeElements(const std::string& body, Sink sink) {
  if (body.size() < 2 || body[0] != '(') return;
  size_t pos = 1;
  while (true) {
    size_t close = 0;
    if (!QFStruct::lookForMatch(body, body.size(), pos, '(', ')', close)) return;
    std::string element;
    QFStruct::decode(body.substr(pos, close - pos), element);
    sink(element);
    if (close + 2 >= body.size() || body[close + 1] != '(') return;
    pos = close + 2;
  }
}

}  // namespace

void QFStruct::decode(const std::string& body, std::vector<std::string>& out) {
  decodeElements(body, [&out](std::string& element) { out.push_back(std::move(element)); });
}

void QFStruct::decode(const std::string& body, std::set<std::string>& out) {
  decodeElements(body, [&out](std::string& element) { out.insert(std::move(element)); });
}

void QFStruct::decode(const std::string& body, std::map<std::string, std::string>& out) {
  if (body.size() < 2 || body[0] != '<') return;
  size_t pos = 1;
  while (true) {
    size_t keyEnd = 0;
    if (!lookForMatch(body, body.size(), pos, '<', '>', keyEnd)) return;
    std::string key;
    decode(body.substr(pos, keyEnd - pos), key);
    if (keyEnd + 2 >= body.size() || body[keyEnd + 1] != '(') return;
    size_t valueEnd = 0;
    if (!lookForMatch(body, body.size(), keyEnd + 2, '(', ')', valueEnd)) return;
    if (!key.empty()) {
      std::string value;
      decode(body.substr(keyEnd + 2, valueEnd - keyEnd - 2), value);
      out[key] = std::move(value);
    }
    if (valueEnd + 2 >= body.size() || body[valueEnd + 1] != '<') return;
    pos = valueEnd + 2;
  }
}

QFStruct QFStruct::deserialize(const std::string& text, size_t begin, size_t end) {
  return deserializeAt(text, begin, end, 0);
}

QFStruct QFStruct::deserializeAt(const std::string& text, size_t begin, size_t end, int depth) {
  QFStruct result;
  if (end > text.size()) end = text.size();
  if (begin >= end || text[begin] != '<') return result;
  size_t nameEnd = 0;
  if (!lookForMatch(text, end, begin + 1, '<', '>', nameEnd)) return result;
  decode(text.substr(begin + 1, nameEnd - begin - 1), result.name);

  size_t p = nameEnd + 1;
  while (p < end && text[p] == '<') {
    size_t memberEnd = 0;
    if (!lookForMatch(text, end, p + 1, '<', '>', memberEnd)) break;
    std::string member;
    decode(text.substr(p + 1, memberEnd - p - 1), member);
    if (memberEnd + 1 >= end) break;
    char kind = text[memberEnd + 1];
    char close;
    switch (kind) {
      case '(':
        close = ')';
        break;
      case '[':
        close = ']';
        break;
      case '^':
        close = '$';
        break;
      case '*':
        close = '#';
        break;
      case '{':
        close = '}';
        break;
      default:
        return result;
    }
    size_t bodyBegin = memberEnd + 2;
    size_t bodyEnd = 0;
    if (!lookForMatch(text, end, bodyBegin, kind, close, bodyEnd)) break;
    if (kind == '{' && depth >= kMaxNestingDepth) break;
    if (!member.empty()) {
      switch (kind) {
        case '(': {
          std::string value;
          decode(text.substr(bodyBegin, bodyEnd - bodyBegin), value);
          result.scalars[member] = std::move(value);
          break;
        }
        case '[': {
          Vector elements;
          decode(text.substr(bodyBegin, bodyEnd - bodyBegin), elements);
          result.vectors[member] = std::move(elements);
          break;
        }
        case '^': {
          Map entries;
          decode(text.substr(bodyBegin, bodyEnd - bodyBegin), entries);
          result.maps[member] = std::move(entries);
          break;
        }
        case '*': {
          Set elements;
          decode(text.substr(bodyBegin, bodyEnd - bodyBegin), elements);
          result.sets[member] = std::move(elements);
          break;
        }
        default:
          result.structs[member] = deserializeAt(text, bodyBegin, bodyEnd, depth + 1);
          break;
      }
    }
    p = bodyEnd + 1;
  }
  return result;
}

}  // namespace qfbasic

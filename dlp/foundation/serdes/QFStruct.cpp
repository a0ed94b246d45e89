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
// and skips escaped bytes, so each level is read without tokenizing. The
// reader walks the members with QFStructReader and decodes each name and
// body straight from the text into the member it fills.
#include "qfbasic/QFStruct.h"

#include "qfbasic/QFStructReader.h"
#include "qfbasic/syslog_shim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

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
    // The backslash has to be in the set itself: decode drops an escaping backslash, so one left
    // bare in a value would be lost on reading.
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

// The accessors return references, so an absent member needs an object that outlives the call.
// This shared empty string fills that role; emptiness does not prove absence, since a stored
// scalar may be empty too.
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

// A found value is a reference into this struct and must not be used after the struct or that
// member is gone.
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

// Merges the names of scalars, vectors and structs into one sorted list; maps and sets are not
// part of it. The tables are separate, so a name present in two of them appears twice.
std::vector<std::string> QFStruct::theNames() const {
  std::vector<std::string> names = keysOf(scalars);
  for (const auto& entry : vectors) names.push_back(entry.first);
  for (const auto& entry : structs) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

// Formats other than XML and JSON fall through to the struct text, and deserialize makes the same
// choice.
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

// Appends to one shared buffer, also when it recurses for nested structs. A struct S with the
// scalar a = x(1) becomes <S><a>(x\(1\)). The struct name comes first even when empty, giving <>,
// since the reader takes the first bracketed name as the struct's own.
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

// Appends to out and does not clear it. For a<b the scratch buffer has 6 bytes, enough for an
// escape before each byte, and 4 are used: a\<b.
void QFStruct::encode(const std::string& in, std::string& out) {
  // An empty input has nothing to append, and malloc(0) may return null, which would be reported
  // as a lack of memory.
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
  // Decoding never lengthens the text, so the input size is enough.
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

// start lies just after the opening bracket, which is why depth begins at 1. In (a(b)c) with start
// 1, depth rises to 2 at index 2, falls to 1 at 4 and reaches 0 at 6, the result. matchPos is
// untouched when false is returned.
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
      // Steps over the escaped byte, so an escaped bracket does not change the depth.
      ++i;
    }
  }
  return false;
}

// Elements are appended to whatever out already holds; deserializeAt clears its target first.
void QFStruct::decode(const std::string& body, std::vector<std::string>& out) {
  QFStructElementReader elements(body, 0, body.size());
  for (std::string element; elements.next(element);) out.push_back(std::move(element));
}

void QFStruct::decode(const std::string& body, std::set<std::string>& out) {
  QFStructElementReader elements(body, 0, body.size());
  for (std::string element; elements.next(element);) out.insert(std::move(element));
}

void QFStruct::decode(const std::string& body, std::map<std::string, std::string>& out) {
  decodeMapBody(body, 0, body.size(), out);
}

// "<" k ">(" v ")" repeated, read in place from text[begin, end).
void QFStruct::decodeMapBody(const std::string& text, size_t begin, size_t end, Map& out) {
  // end must not be below begin, as the difference is unsigned. An empty body leaves out
  // unchanged.
  if (end - begin < 2 || text[begin] != '<') return;
  size_t pos = begin + 1;
  std::string key;
  while (true) {
    size_t keyEnd = 0;
    // In <k>(v)<m>(w) the first key ends at index 2 and its value spans index 4 up to the bracket
    // at 5; the < at 6 then puts pos at 7 for the next key.
    if (!lookForMatch(text, end, pos, '<', '>', keyEnd)) return;
    key.clear();
    QFStructReader::decodeRange(text, pos, keyEnd, key);
    // The bounds test comes first, so text is not read past end. Malformed input ends the reading,
    // and entries stored so far are kept.
    if (keyEnd + 2 >= end || text[keyEnd + 1] != '(') return;
    size_t valueEnd = 0;
    if (!lookForMatch(text, end, keyEnd + 2, '(', ')', valueEnd)) return;
    // An entry with an empty key is not stored, but its value has been matched, so reading goes on
    // behind it.
    if (!key.empty()) {
      std::string& value = out[key];
      // A repeated key returns the existing string, which is emptied so that the later value
      // stands alone.
      value.clear();
      QFStructReader::decodeRange(text, keyEnd + 2, valueEnd, value);
    }
    if (valueEnd + 2 >= end || text[valueEnd + 1] != '<') return;
    pos = valueEnd + 2;
  }
}

// The outermost struct has depth 0; deserializeAt adds one for each nested struct.
QFStruct QFStruct::deserialize(const std::string& text, size_t begin, size_t end) {
  return deserializeAt(text, begin, end, 0);
}

// Each body is decoded straight into the member it fills; a member named
// twice keeps the later body, as assignment would.
QFStruct QFStruct::deserializeAt(const std::string& text, size_t begin, size_t end, int depth) {
  QFStruct result;
  QFStructReader reader(text, begin, end);
  // Text that the reader finds invalid gives an empty struct, without an exception.
  if (!reader.valid()) return result;
  result.name = reader.structName();
  while (reader.next()) {
    const char kind = reader.kind();
    // Bounds the recursion on deeply nested text. This break leaves the while loop, so members
    // following the nested struct are not read either, while those already read stay in the
    // result.
    if (kind == '{' && depth >= kMaxNestingDepth) break;
    const std::string& member = reader.member();
    // A member without a name is passed over together with its body.
    if (member.empty()) continue;
    switch (kind) {
      case '(': {
        std::string& value = result.scalars[member];
        value.clear();
        reader.appendBody(value);
        break;
      }
      case '[': {
        Vector& elements = result.vectors[member];
        elements.clear();
        // The element reader works on a range of the same text, so the body is not copied out
        // first.
        QFStructElementReader body(text, reader.bodyBegin(), reader.bodyEnd());
        for (std::string element; body.next(element);) elements.push_back(std::move(element));
        break;
      }
      case '^': {
        Map& entries = result.maps[member];
        entries.clear();
        decodeMapBody(text, reader.bodyBegin(), reader.bodyEnd(), entries);
        break;
      }
      case '*': {
        Set& elements = result.sets[member];
        elements.clear();
        QFStructElementReader body(text, reader.bodyBegin(), reader.bodyEnd());
        for (std::string element; body.next(element);) elements.insert(std::move(element));
        break;
      }
      // Reached for the { kind. The recursive call sees just the range between the braces, and its
      // result replaces an earlier struct of the same name.
      default:
        result.structs[member] = deserializeAt(text, reader.bodyBegin(), reader.bodyEnd(), depth + 1);
        break;
    }
  }
  return result;
}

}  // namespace qfbasic

// QFStruct: the generic data carrier of the DLP engine library and its
// native text form, the struct text.
//
// A struct is a named tree whose leaves are texts: five tables keyed by
// member name (scalars, vectors, maps, sets, nested structs). Records are
// turned into structs by their serializers (QFDataStruct.h) and the struct is
// written as struct text, a whitespace-free bracket notation in which 13
// structural bytes are escaped with a backslash, so any byte sequence can be
// carried. The serialized DLP policy is stored in this form: the writer's
// output is a stored format and must not change.
//
// Reading never fails loudly: it stops at the first byte that does not fit
// the grammar and returns what was read so far. Nested structs are read to
// a bounded depth (kMaxNestingDepth) so hostile input cannot exhaust the
// stack.
#ifndef QFBASIC_QFSTRUCT_H
#define QFBASIC_QFSTRUCT_H

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qfbasic {

// Written forms of a struct: 0 struct text, 1 XML (write only), 2 JSON.
enum OutputFileFormat { QF_FORMAT_STRUCT_TEXT = 0, QF_FORMAT_XML = 1, QF_FORMAT_JSON = 2 };

class QFStruct {
 public:
  typedef std::map<std::string, std::string> Map;
  typedef std::vector<std::string> Vector;
  typedef std::set<std::string> Set;

  // Nested structs deeper than this are not read; the enclosing reading
  // stops there as it does at any byte outside the grammar.
  static constexpr int kMaxNestingDepth = 64;

  QFStruct() = default;
  QFStruct(const QFStruct&) = default;
  QFStruct& operator=(const QFStruct&) = default;
  // Moves leave the source empty: the reader hands whole nested structs on.
  QFStruct(QFStruct&&) = default;
  QFStruct& operator=(QFStruct&&) = default;
  ~QFStruct() = default;

  bool operator==(const QFStruct& other) const;
  bool operator!=(const QFStruct& other) const { return !(*this == other); }

  const std::string& theName() const { return name; }
  std::string& theName() { return name; }

  // Const accessors never create: a missing member gives a shared empty value.
  const std::string& theScalar(const std::string& member) const;
  const Vector& theVector(const std::string& member) const;
  const Map& theMap(const std::string& member) const;
  const Set& theSet(const std::string& member) const;
  const QFStruct& theStruct(const std::string& member) const;
  // Non-const accessors create a missing member empty.
  std::string& theScalar(const std::string& member) { return scalars[member]; }
  Vector& theVector(const std::string& member) { return vectors[member]; }
  Map& theMap(const std::string& member) { return maps[member]; }
  Set& theSet(const std::string& member) { return sets[member]; }
  QFStruct& theStruct(const std::string& member) { return structs[member]; }

  bool containsScalar(const std::string& member) const { return scalars.count(member) != 0; }
  bool containsVector(const std::string& member) const { return vectors.count(member) != 0; }
  bool containsMap(const std::string& member) const { return maps.count(member) != 0; }
  bool containsSet(const std::string& member) const { return sets.count(member) != 0; }
  bool containsStruct(const std::string& member) const { return structs.count(member) != 0; }

  std::vector<std::string> theScalarNames() const;
  std::vector<std::string> theVectorNames() const;
  std::vector<std::string> theMapNames() const;
  std::vector<std::string> theSetNames() const;
  std::vector<std::string> theStructNames() const;
  // Scalars, vectors and nested structs together (not maps or sets), sorted.
  std::vector<std::string> theNames() const;

  // Struct text (any format value other than 1 and 2), XML or JSON.
  static std::string serialize(const QFStruct& s, OutputFileFormat format);
  static QFStruct deserialize(const std::string& text, OutputFileFormat format);
  // Reads one struct text from text[begin, end).
  static QFStruct deserialize(const std::string& text, size_t begin, size_t end);

  // Escaping of the 13 structural bytes; both append to out.
  static void encode(const std::string& in, std::string& out);
  static void decode(const std::string& in, std::string& out);
  static void decode(const std::string& body, std::vector<std::string>& out);
  static void decode(const std::string& body, std::set<std::string>& out);
  static void decode(const std::string& body, std::map<std::string, std::string>& out);
  // Finds the close byte balancing an open byte already passed, scanning
  // text[start, end) and skipping the byte after each backslash.
  static bool lookForMatch(const std::string& text, size_t end, size_t start, char open, char close, size_t& matchPos);

  // XML and JSON forms (QFJson.cpp, QFStructXml.cpp).
  static std::string serialize2xml(const QFStruct& s);
  static void encode2xml(const std::string& in, std::string& out);
  static QFStruct deserialize2Xml(const std::string& text, size_t begin, size_t end);
  static std::string serialize2json(const QFStruct& s);
  // Throws JSONParserException on malformed JSON (the one exception of this class).
  static QFStruct deserialize2Json(const std::string& text, size_t begin, size_t end);

  std::string name;  // the struct's own name; may be empty
  std::map<std::string, std::string> scalars;
  std::map<std::string, Vector> vectors;
  std::map<std::string, Map> maps;
  std::map<std::string, Set> sets;
  std::map<std::string, QFStruct> structs;

 private:
  static void serializeInto(const QFStruct& s, std::string& out);
  static QFStruct deserializeAt(const std::string& text, size_t begin, size_t end, int depth);
  static void decodeMapBody(const std::string& text, size_t begin, size_t end, Map& out);
};

// Shared read-only empties served by the const accessors.
const std::string& NON_EXISTING_SCALAR();
const QFStruct::Vector& NON_EXISTING_VECTOR();
const QFStruct::Map& NON_EXISTING_MAP();
const QFStruct::Set& NON_EXISTING_SET();
const QFStruct& NON_EXISTING_STRUCT();

}  // namespace qfbasic

#endif  // QFBASIC_QFSTRUCT_H

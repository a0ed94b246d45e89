// QFStructReader: the members of one struct text read in place.
//
// The struct text reader (QFStruct::deserialize) and the readers that want
// only part of a struct (the scalars of a policy row, the vectors of the
// policy collection) walk the same grammar (QFStruct.cpp) with this one
// class, so they stop at the same byte: the struct's name, then one member
// at a time in text order, each as its decoded name, its kind byte and the
// bounds of its body in the text, nothing copied until asked for.
//
// The walk ends at the end of the struct or at the first byte that does not
// fit the grammar, as the struct reader does; a member whose name decodes
// empty is walked over like any other (the struct reader keeps none of
// them). The text must outlive the reader and stay unchanged.
#ifndef QFBASIC_QFSTRUCTREADER_H
#define QFBASIC_QFSTRUCTREADER_H

#include <cstddef>
#include <string>

namespace qfbasic {

class QFStructReader {
 public:
  // Reads the struct's name from text[begin, end) (end is clipped to the
  // text); valid() tells whether it could.
  QFStructReader(const std::string& text, size_t begin, size_t end);
  explicit QFStructReader(const std::string& text) : QFStructReader(text, 0, text.size()) {}
  QFStructReader(const QFStructReader&) = delete;
  QFStructReader& operator=(const QFStructReader&) = delete;

  bool valid() const { return valid_; }
  const std::string& structName() const { return structName_; }

  // Steps to the next member whose body closes; false at the end of the
  // struct or at a byte outside the grammar (and from then on).
  bool next();
  const std::string& member() const { return member_; }  // decoded
  // The member's opening byte: '(' scalar, '[' vector, '^' map, '*' set,
  // '{' nested struct.
  char kind() const { return kind_; }
  // The body between the opening byte and its closing byte, still encoded.
  size_t bodyBegin() const { return bodyBegin_; }
  size_t bodyEnd() const { return bodyEnd_; }

  // Appends the decoded body (a scalar's value) to out.
  void appendBody(std::string& out) const { decodeRange(text_, bodyBegin_, bodyEnd_, out); }

  // Appends the decoding of text[begin, end) to out: the byte after each
  // backslash as itself, a lone trailing backslash dropped.
  static void decodeRange(const std::string& text, size_t begin, size_t end, std::string& out);

 private:
  const std::string& text_;
  size_t end_;
  size_t next_ = 0;  // where the next member's '<' is expected
  bool valid_ = false;
  bool done_ = false;
  std::string structName_;
  std::string member_;
  char kind_ = 0;
  size_t bodyBegin_ = 0;
  size_t bodyEnd_ = 0;
};

// The elements of one vector or set body, "(" e ")" repeated, read in place.
class QFStructElementReader {
 public:
  // Walks the body text[begin, end).
  QFStructElementReader(const std::string& text, size_t begin, size_t end);
  QFStructElementReader(const QFStructElementReader&) = delete;
  QFStructElementReader& operator=(const QFStructElementReader&) = delete;

  // Replaces element by the next decoded element; false when there is none.
  bool next(std::string& element);

 private:
  const std::string& text_;
  size_t end_;
  size_t pos_;  // the first byte of the next element's text
  bool done_;
};

}  // namespace qfbasic

#endif  // QFBASIC_QFSTRUCTREADER_H

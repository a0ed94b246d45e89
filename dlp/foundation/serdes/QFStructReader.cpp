// QFStructReader and QFStructElementReader (see QFStructReader.h); the
// grammar is at the top of QFStruct.cpp.
#include "qfbasic/QFStructReader.h"

#include "qfbasic/QFStruct.h"

namespace qfbasic {

namespace {

// The closing byte of each member kind; 0 for a byte that opens none.
char closingByteOf(char kind) {
  switch (kind) {
    case '(':
      return ')';
    case '[':
      return ']';
    case '^':
      return '$';
    case '*':
      return '#';
    case '{':
      return '}';
    default:
      return 0;
  }
}

}  // namespace

// Appends the decoded bytes to out and keeps what it already holds. A backslash is dropped and the
// byte after it is taken as it is, so a\)b adds a)b. An end past the text is clamped, and an empty
// or inverted range adds nothing.
void QFStructReader::decodeRange(const std::string& text, size_t begin, size_t end, std::string& out) {
  if (end > text.size()) end = text.size();
  if (begin >= end) return;
  // Written in place: the outer levels of a nested text are half backslashes.
  const size_t before = out.size();
  // Room for the case without backslashes; the last resize cuts off what the escapes left unused.
  out.resize(before + (end - begin));
  const char* from = text.data();
  char* to = &out[before];
  for (size_t i = begin; i < end; ++i) {
    char c = from[i];
    if (c == '\\') {
      if (++i == end) break;  // a lone trailing backslash is dropped
      c = from[i];
    }
    *to++ = c;
  }
  out.resize(static_cast<size_t>(to - out.data()));
}

QFStructReader::QFStructReader(const std::string& text, size_t begin, size_t end)
    : text_(text), end_(end > text.size() ? text.size() : end) {
  size_t nameEnd = 0;
  // Without a complete leading <name> the reader stays invalid, and done_ makes the first next()
  // return false.
  if (begin >= end_ || text_[begin] != '<' || !QFStruct::lookForMatch(text_, end_, begin + 1, '<', '>', nameEnd)) {
    done_ = true;
    return;
  }
  decodeRange(text_, begin + 1, nameEnd, structName_);
  valid_ = true;
  next_ = nameEnd + 1;
}

bool QFStructReader::next() {
  if (done_ || next_ >= end_ || text_[next_] != '<') {
    done_ = true;
    return false;
  }
  size_t memberEnd = 0;
  if (!QFStruct::lookForMatch(text_, end_, next_ + 1, '<', '>', memberEnd)) {
    done_ = true;
    return false;
  }
  member_.clear();
  decodeRange(text_, next_ + 1, memberEnd, member_);
  const char kind = memberEnd + 1 < end_ ? text_[memberEnd + 1] : 0;
  const char close = closingByteOf(kind);
  size_t bodyEnd = 0;
  // The body starts two bytes after the name's '>', past the opener. On failure member_ already
  // holds the new name, while kind_ and the body bounds still describe the previous member.
  if (close == 0 || !QFStruct::lookForMatch(text_, end_, memberEnd + 2, kind, close, bodyEnd)) {
    done_ = true;
    return false;
  }
  kind_ = kind;
  bodyBegin_ = memberEnd + 2;
  bodyEnd_ = bodyEnd;
  // In <n><b>(xy) the walk starts at 3, the body is 7 to 9 and next_ becomes 10.
  next_ = bodyEnd + 1;
  return true;
}

QFStructElementReader::QFStructElementReader(const std::string& text, size_t begin, size_t end)
    : text_(text), end_(end > text.size() ? text.size() : end), pos_(begin + 1) {
  // begin is compared with end_ first, so the unsigned subtraction cannot wrap.
  done_ = begin >= end_ || end_ - begin < 2 || text_[begin] != '(';
}

bool QFStructElementReader::next(std::string& element) {
  size_t close = 0;
  if (done_ || !QFStruct::lookForMatch(text_, end_, pos_, '(', ')', close)) {
    done_ = true;
    return false;
  }
  element.clear();
  QFStructReader::decodeRange(text_, pos_, close, element);
  // A further element needs '(' and at least one byte after it. In "(a)(" close is 2 and end_ is
  // 4, so reading ends, but the element just decoded is still returned.
  if (close + 2 >= end_ || text_[close + 1] != '(')
    done_ = true;
  else
    pos_ = close + 2;
  return true;
}

}  // namespace qfbasic

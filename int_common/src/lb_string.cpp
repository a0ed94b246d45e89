// lb_string.cpp - lbString and cString: inline buffer, 511-byte heap growth,
// formatting with a size estimate and a bounded write.
#include "lumbrin/common/lb_string.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "lumbrin/api/lb_error.h"

// Keeps a zero-terminated text and its length in a buffer inside the object until it outgrows
// kInlineCapacity, then in an owned heap block. Writers first make room with reserveFor, which
// keeps the text, or reserveDiscard, which drops it on growth, then copy the bytes and set length_
// and the terminator. capacity_ counts the terminator, so length_ must stay below it. cString adds
// printf-style formatting, chained trimming and number parsing, and copies through c_str(), so its
// copies end at the first zero byte.
lbString::lbString() : ownsHeap_(0), text_(inline_), length_(0), capacity_(kInlineCapacity) { inline_[0] = 0; }

lbString::lbString(const char* text) : lbString() { assign(text, static_cast<int>(strlen(text))); }

lbString::lbString(const char* text, int n) : lbString() { assign(text, n); }

lbString::lbString(const lbString& other) : lbString() { assign(other.text_, other.length_); }

lbString::~lbString() {
  if (ownsHeap_) delete[] text_;
}

// n leaves out the terminator, so n equal to capacity_ already needs a larger block. No member
// changes until the new block exists and holds the old text with its terminator.
void lbString::reserveFor(int n) {
  if (n < capacity_) return;
  int cap = grownCapacity(n);
  char* block = new (std::nothrow) char[cap];
  if (!block) LB_THROW(LB_ERR_NO_MEMORY);
  memcpy(block, text_, static_cast<size_t>(length_) + 1);
  if (ownsHeap_) delete[] text_;
  text_ = block;
  capacity_ = cap;
  ownsHeap_ = 1;
}

// For callers about to overwrite the text. When the buffer is large enough, the old text and
// length stay as they are, so the caller must set both.
void lbString::reserveDiscard(int n) {
  if (n < capacity_) return;
  int cap = grownCapacity(n);
  char* block = new (std::nothrow) char[cap];
  if (!block) LB_THROW(LB_ERR_NO_MEMORY);
  block[0] = 0;
  if (ownsHeap_) delete[] text_;
  text_ = block;
  capacity_ = cap;
  ownsHeap_ = 1;
  length_ = 0;
}

// Clamps n to 0..capacity_ - 1 and never grows. Raising the length exposes whatever bytes the
// buffer holds, which format_v uses to take over what vsnprintf wrote.
void lbString::setLength(int n) {
  if (n < 0) n = 0;
  if (n >= capacity_) n = capacity_ - 1;
  length_ = n;
  text_[n] = 0;
}

lbString& lbString::operator=(const lbString& other) {
  if (this != &other) assign(other.text_, other.length_);
  return *this;
}

lbString& lbString::operator=(const char* text) {
  if (!text) {
    length_ = 0;
    text_[0] = 0;
    return *this;
  }
  if (text == text_) return *this;
  int n = static_cast<int>(strlen(text));
  if (text >= text_ && text < text_ + capacity_) {
    // A part of our own text: it stays valid because the buffer can hold it.
    memmove(text_, text, static_cast<size_t>(n) + 1);
    length_ = n;
    return *this;
  }
  reserveDiscard(n);
  memcpy(text_, text, static_cast<size_t>(n) + 1);
  length_ = n;
  return *this;
}

lbString& lbString::operator+=(const lbString& other) {
  if (&other == this) {
    lbString copy(other);
    return *this += copy;
  }
  int n = other.length_;
  reserveFor(length_ + n);
  memcpy(text_ + length_, other.text_, static_cast<size_t>(n));
  length_ += n;
  text_[length_] = 0;
  return *this;
}

lbString& lbString::operator+=(const char* text) {
  if (!text) return *this;
  int n = static_cast<int>(strlen(text));
  // The source may lie in our own buffer, which reserveFor can free, so it is copied out before
  // this string grows.
  if (text >= text_ && text < text_ + capacity_) {
    lbString copy(text, n);
    return *this += copy;
  }
  reserveFor(length_ + n);
  memcpy(text_ + length_, text, static_cast<size_t>(n));
  length_ += n;
  text_[length_] = 0;
  return *this;
}

lbString& lbString::operator+=(char c) {
  reserveFor(length_ + 1);
  text_[length_++] = c;
  text_[length_] = 0;
  return *this;
}

lbString lbString::operator+(const char* text) const {
  lbString out(*this);
  out += text;
  return out;
}

lbString operator+(const char* text, const lbString& s) {
  lbString out(text ? text : "");
  out += s;
  return out;
}

// Takes n bytes as they are, so p needs no terminator. Null or n <= 0 empties the string but keeps
// its buffer.
void lbString::assign(const char* p, int n) {
  if (!p || n <= 0) {
    length_ = 0;
    text_[0] = 0;
    return;
  }
  if (p >= text_ && p < text_ + capacity_) {
    lbString copy(p, n);  // source inside our own buffer
    assign(copy.text_, copy.length_);
    return;
  }
  reserveDiscard(n);
  memcpy(text_, p, static_cast<size_t>(n));
  length_ = n;
  text_[n] = 0;
}

void lbString::assign(const char* p) { assign(p, p ? static_cast<int>(strlen(p)) : 0); }

void lbString::assign(const lbString& s) {
  if (&s != this) assign(s.text_, s.length_);
}

// A pos outside s means its end and gives an empty result; a negative or too large n means the
// rest. With "hello", pos 3 and n 9, n becomes 2 and the result is "lo". The copy lets s be this
// string.
void lbString::assign(const lbString& s, int pos, int n) {
  if (pos < 0 || pos > s.length_) pos = s.length_;
  if (n < 0 || pos + n > s.length_) n = s.length_ - pos;
  lbString copy(s.text_ + pos, n);
  assign(copy.text_, copy.length_);
}

// Measured against capacity, not length: an n that already fits changes nothing. The final strlen
// means that fill 0 only enlarges the buffer and leaves the length alone, as format_v needs, while
// another fill pads the text to n characters.
void lbString::resize(int n, char fill) {
  if (n < capacity_) return;
  reserveFor(n);
  memset(text_ + length_, fill, static_cast<size_t>(n - length_));
  text_[n] = 0;
  length_ = static_cast<int>(strlen(text_));
}

// A negative n, or one reaching past the end, takes the rest of the text; a pos outside the text
// gives an empty string.
lbString lbString::substr(int pos, int n) const {
  if (n == 0 || pos < 0 || pos >= length_ || length_ == 0) return lbString();
  int count = (n != -1 && n > 0 && pos + n <= length_) ? n : length_ - pos;
  return lbString(text_ + pos, count);
}

void lbString::erase(int pos, int n) {
  if (n == 0 || pos < 0 || pos >= length_ || length_ == 0) return;
  if (n < 0 || pos + n > length_) n = length_ - pos;
  // The extra byte carries the terminator along: erasing 2 at position 1 of "abcdef" moves the 4
  // bytes of "def" and its zero, leaving "adef".
  memmove(text_ + pos, text_ + pos + n, static_cast<size_t>(length_ - pos - n) + 1);
  length_ -= n;
}

// Does nothing for n 0 or a pos at the end, so it cannot insert or append. The tail and s are
// copied before setLength cuts the text, because s may be this string.
void lbString::replace(int pos, int n, const lbString& s) {
  if (n == 0 || pos < 0 || pos >= length_ || length_ == 0) return;
  if (n < 0 || pos + n > length_) n = length_ - pos;
  lbString tail(text_ + pos + n, length_ - pos - n);
  lbString piece(s);
  setLength(pos);
  *this += piece;
  *this += tail;
}

int lbString::find(const lbString& s, int start) const { return find(s.text_, start); }

// The result counts from the start of the text, not from start. An empty p matches at start
// itself, which may equal the length.
int lbString::find(const char* p, int start) const {
  if (!p || start < 0 || start > length_) return -1;
  if (!*p) return start;
  const char* hit = strstr(text_ + start, p);
  return hit ? static_cast<int>(hit - text_) : -1;
}

int lbString::find_first_of(const char* set, int start) const {
  if (!set || start < 0 || start >= length_) return -1;
  for (int i = start; i < length_; ++i)
    if (strchr(set, text_[i])) return i;
  return -1;
}

int lbString::find_last_of(const char* set, int start) const {
  if (!set || length_ == 0) return -1;
  if (start < 0 || start >= length_) start = length_ - 1;
  // Position 0 is not examined: callers split paths and lists at a separator
  // that never leads the text.
  for (int i = start; i > 0; --i)
    if (strchr(set, text_[i])) return i;
  return -1;
}

int lbString::find_first_of(char c, int start) const {
  if (start < 0 || start > length_) return -1;
  for (int i = start; i < length_; ++i)
    if (text_[i] == c) return i;
  return -1;
}

int lbString::find_last_of(char c, int start) const {
  int last = -1;
  for (int i = 0; i < length_; ++i)
    if (text_[i] == c) last = i;
  if (last < 0) return -1;
  if (start == -1 || last <= start) return last;
  return -1;
}

// Trims one end per call: the right if fromRight is nonzero, else the left. The test for a zero
// byte is needed because strchr also matches the set's terminator.
void lbString::trim(const char* set, int fromRight) {
  if (!set || length_ == 0) return;
  if (fromRight) {
    int n = length_;
    while (n > 0 && strchr(set, text_[n - 1]) && text_[n - 1]) --n;
    setLength(n);
  } else {
    int i = 0;
    while (i < length_ && text_[i] && strchr(set, text_[i])) ++i;
    if (i > 0) {
      memmove(text_, text_ + i, static_cast<size_t>(length_ - i) + 1);
      length_ -= i;
    }
  }
}

void lbString::upper() {
  for (int i = 0; i < length_; ++i)
    if (text_[i] >= 'a' && text_[i] <= 'z') text_[i] = static_cast<char>(text_[i] - 'a' + 'A');
}

// Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
void lbString::lower() {
  for (int i = 0; i < length_; ++i)
    if (text_[i] >= 'A' && text_[i] <= 'Z') text_[i] = static_cast<char>(text_[i] - 'A' + 'a');
}

bool lbString::operator==(const lbString& o) const {
  return length_ == o.length_ && memcmp(text_, o.text_, static_cast<size_t>(length_)) == 0;
}
bool lbString::operator<(const lbString& o) const { return strcmp(text_, o.text_) < 0; }
// Null equals no string, not even an empty one.
bool lbString::operator==(const char* o) const { return o && strcmp(text_, o) == 0; }

// ---- cString ----

cString::cString(const char* text) : lbString() {
  if (text) assign(text);
}
cString::cString(const cString& other) : lbString() { assign(other.c_str()); }
cString::cString(const std::string& text) : lbString() { assign(text.c_str()); }
cString::cString(const lbString& other) : lbString() { assign(other.c_str()); }

cString& cString::operator=(const cString& other) {
  if (this != &other) lbString::operator=(other.c_str());
  return *this;
}
cString& cString::operator=(const char* text) {
  lbString::operator=(text);
  return *this;
}

// Walks the format with a copy of the argument list and adds up a size per item. Each argument
// must be read with its own type even when its value is dropped, or later reads would be out of
// step. "%5d-%s" with 7 and "ab" gives 32 + 1 + 2 = 35. The sum may be too small; format_v copes
// with that.
int cString::guess__buffer_size(const char* fmt, va_list args) {
  va_list ap;
  va_copy(ap, args);
  int total = 0;
  for (const char* p = fmt; p && *p; ++p) {
    if (*p != '%') {
      ++total;
      continue;
    }
    ++p;
    if (*p == '%') {
      ++total;
      continue;
    }
    int width = 0, precision = 0;
    for (; *p == '#' || *p == ' ' || *p == '+' || *p == '-' || *p == '0'; ++p)
      if (*p == '#') total += 2;
    // A "*" takes an int from the list ahead of the value itself, so it must be read here to keep
    // the order.
    if (*p == '*') {
      width = va_arg(ap, int);
      ++p;
    } else {
      while (isdigit(static_cast<unsigned char>(*p))) width = width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (isdigit(static_cast<unsigned char>(*p))) precision = precision * 10 + (*p++ - '0');
      }
    }
    bool narrow = false, wide = false;
    // Modifiers can repeat, as in "%lld", so the loop runs until none is left. For integers wide
    // selects a 64-bit read; narrow matters only for "S".
    for (;;) {
      if (*p == 'F' || *p == 'L' || *p == 'N') {
        ++p;
      } else if (*p == 'h') {
        narrow = true;
        ++p;
      } else if (*p == 'l') {
        wide = true;
        ++p;
      } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        wide = true;
        p += 3;
      } else if (*p == 'z' || *p == 'j' || *p == 't') {
        wide = true;  // size_t and friends are 64-bit here
        ++p;
      } else {
        break;
      }
    }
    // A format ending inside a conversion stops here, before the outer loop could step past the
    // terminator.
    if (!*p) break;
    int item = 0;
    switch (*p) {
      case 'c':
      case 'C':
        (void)va_arg(ap, int);
        item = 2;
        break;
      case 's':
      case 'S': {
        bool wideText = (*p == 'S' && !narrow) || (*p == 's' && wide);
        if (wideText) {
          const wchar_t* w = va_arg(ap, const wchar_t*);
          item = w ? static_cast<int>(wcslen(w)) : 6;
        } else {
          const char* s = va_arg(ap, const char*);
          item = s ? static_cast<int>(strlen(s)) : 6;
        }
        if (item < 1) item = 1;
        // Precision cuts first, then width pads: "%8.3s" with "hello" goes from 5 to 3 to 8. A
        // precision of 0 counts as none, which can only make the estimate larger.
        if (precision != 0 && precision < item) item = precision;
        if (width > item) item = width;
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (wide) {
          (void)va_arg(ap, long long);
          // Width is left out here, so a field such as "%100ld" is underestimated and relies on
          // the second pass in format_v.
          item = 64;
        } else {
          (void)va_arg(ap, int);
          item = width + precision > 32 ? width + precision : 32;
        }
        break;
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'G':
        (void)va_arg(ap, double);
        item = width + precision > 128 ? width + precision : 128;
        break;
      case 'p':
        (void)va_arg(ap, void*);
        item = width + precision > 32 ? width + precision : 32;
        break;
      case 'n':
        (void)va_arg(ap, void*);
        break;
      default:
        break;
    }
    total += item;
  }
  va_end(ap);
  return total;
}

// Returns 0 on success and 2 for a null format or a formatting error. No argument may point into
// this string's own text, which is overwritten during formatting. Each pass works on a fresh
// va_copy because a list can be walked only once.
int cString::format_v(const char* fmt, va_list args) {
  if (!fmt) return 2;
  int guess = guess__buffer_size(fmt, args);
  if (guess >= capacity()) {
    // Dropping the old text first means growth copies only the terminator.
    setLength(0);
    resize(guess, 0);
  }
  va_list ap;
  va_copy(ap, args);
  // Bounded write: the estimate only sizes the buffer; a longer result is
  // measured and formatted again into a block that holds it.
  int n = vsnprintf(data(), static_cast<size_t>(capacity()), fmt, ap);
  va_end(ap);
  if (n < 0) return 2;
  // vsnprintf returns the full length without the terminator, so n equal to capacity() already
  // means the last character was cut off.
  if (n >= capacity()) {
    setLength(0);
    resize(n, 0);
    va_copy(ap, args);
    n = vsnprintf(data(), static_cast<size_t>(capacity()), fmt, ap);
    va_end(ap);
    if (n < 0) return 2;
  }
  setLength(n);
  return 0;
}

int cString::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int rc = format_v(fmt, args);
  va_end(args);
  return rc;
}

cString& cString::make_lower() {
  lower();
  return *this;
}
cString& cString::make_upper() {
  upper();
  return *this;
}

// White space goes first, then the characters of set, one pass each: with ";" the text "a; "
// becomes "a", while "a ;" becomes "a " with its blank kept.
cString& cString::trim_right(const char* set) {
  if (empty()) return *this;
  trim(" \t\n\r", 1);
  if (set) trim(set, 1);
  return *this;
}

cString& cString::trim_left(const char* set) {
  if (empty()) return *this;
  trim(" \t\n\r", 0);
  if (set) trim(set, 0);
  return *this;
}

// Parsing stops at the first character that is not part of the number, so "12ab" gives 12 and text
// without a number gives 0. Values out of range come back as LONG_MAX or LONG_MIN.
long cString::str_to_l() const { return strtol(c_str(), nullptr, 10); }
long cString::str_to_l(const char* text) { return text ? strtol(text, nullptr, 10) : 0; }

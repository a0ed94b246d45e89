// event_text.h - one text an event owns (its location, expression and
// matched content).
//
// A dense scan writes an event for every expression it holds, so an event
// must be cheap to make, copy and destroy: texts of up to kInlineLength
// bytes (location names, most expression texts) live inside the object and
// are copied as one fixed block; longer ones take one heap block. A cString
// would carry a 512-byte buffer per text. Running out of memory throws
// CLbError with code 5, as cString does; the object then keeps its text.
#ifndef LUMBRIN_DISPATCH_EVENT_TEXT_H
#define LUMBRIN_DISPATCH_EVENT_TEXT_H

#include <cstring>
#include <utility>

#include "lumbrin/common/lb_string.h"

// Writes first (length bytes), then second (secondLength bytes) and a
// terminating zero at out.
inline void lbJoinEventText(char* out, const char* first, int length, const char* second, int secondLength) {
  if (length) memcpy(out, first, (size_t)length);
  if (secondLength) memcpy(out + length, second, (size_t)secondLength);
  out[length + secondLength] = 0;
}

class CEventText {
 public:
  static constexpr int kInlineLength = 47;  // bytes before the terminating zero

  CEventText() { inline_[0] = 0; }
  CEventText(const char* text, int length) : CEventText() { assign(text, length); }
  CEventText(const CEventText& other) : length_(other.length_) {
    if (other.heap_) {
      length_ = 0;
      inline_[0] = 0;
      assign(other.heap_, other.length_);
    } else {
      memcpy(inline_, other.inline_, sizeof inline_);  // one fixed block, whatever the length
    }
  }
  CEventText(CEventText&& other) noexcept : CEventText() { *this = std::move(other); }
  ~CEventText() { delete[] heap_; }

  CEventText& operator=(const CEventText& other);
  CEventText& operator=(CEventText&& other) noexcept;
  CEventText& operator=(const lbString& text) {
    assign(text.c_str(), text.length());
    return *this;
  }
  CEventText& operator=(const char* text) {
    assign(text, text ? (int)strlen(text) : 0);
    return *this;
  }

  // The text is first (length bytes) followed by second (secondLength
  // bytes); either may be null with length 0.
  void assign(const char* first, int length, const char* second = nullptr, int secondLength = 0);
  // The same for an object that holds no text yet (just made): neither part
  // can lie in its own buffer, and a short text is copied in place here.
  void fill(const char* first, int length, const char* second, int secondLength) {
    if (!first || length < 0) length = 0;
    if (!second || secondLength < 0) secondLength = 0;
    const int total = length + secondLength;
    if (heap_ || total > kInlineLength) {
      assign(first, length, second, secondLength);
      return;
    }
    lbJoinEventText(inline_, first, length, second, secondLength);
    length_ = total;
  }

  const char* c_str() const { return heap_ ? heap_ : inline_; }
  int length() const { return length_; }
  bool empty() const { return length_ == 0; }
  bool operator==(const char* text) const { return text && strcmp(c_str(), text) == 0; }
  bool operator!=(const char* text) const { return !(*this == text); }

 private:
  char* heap_ = nullptr;  // the text when it outgrows inline_
  int length_ = 0;
  char inline_[kInlineLength + 1];
};

// A text an event seldom has (the matched content, kept only when the
// filter asks for it): one pointer, null while empty, so an event without
// it carries no inline buffer. Running out of memory throws CLbError with
// code 5; the object then keeps its text.
class CEventOptionalText {
 public:
  CEventOptionalText() = default;
  CEventOptionalText(const CEventOptionalText& other) {
    if (other.heap_) assign(other.heap_, (int)strlen(other.heap_));
  }
  CEventOptionalText(CEventOptionalText&& other) noexcept : heap_(other.heap_) { other.heap_ = nullptr; }
  ~CEventOptionalText() { delete[] heap_; }

  CEventOptionalText& operator=(const CEventOptionalText& other) {
    if (this != &other) assign(other.heap_, other.heap_ ? (int)strlen(other.heap_) : 0);
    return *this;
  }
  CEventOptionalText& operator=(CEventOptionalText&& other) noexcept {
    if (this != &other) {
      delete[] heap_;
      heap_ = other.heap_;
      other.heap_ = nullptr;
    }
    return *this;
  }

  // As CEventText::assign; an empty text frees the block.
  void assign(const char* first, int length, const char* second = nullptr, int secondLength = 0);

  const char* c_str() const { return heap_ ? heap_ : ""; }
  bool empty() const { return !heap_; }

 private:
  char* heap_ = nullptr;  // never an empty text
};

#endif

// event_text.cpp - an event's text kept in place or in one heap block (see
// event_text.h).
#include "lumbrin/dispatch/event_text.h"

#include <new>

#include "lumbrin/api/lb_error.h"

namespace {

// A heap block holding first then second and a terminating zero; throws
// CLbError(5) when memory runs out.
char* joinedBlock(const char* first, int length, const char* second, int secondLength) {
  char* block = new (std::nothrow) char[(size_t)length + (size_t)secondLength + 1];
  if (!block) LB_THROW(LB_ERR_NO_MEMORY);
  lbJoinEventText(block, first, length, second, secondLength);
  return block;
}

}  // namespace

CEventText& CEventText::operator=(const CEventText& other) {
  if (this == &other) return *this;
  if (other.heap_) {
    assign(other.heap_, other.length_);
    return *this;
  }
  memcpy(inline_, other.inline_, sizeof inline_);  // one fixed block, whatever the length
  delete[] heap_;
  heap_ = nullptr;
  length_ = other.length_;
  return *this;
}

CEventText& CEventText::operator=(CEventText&& other) noexcept {
  if (this == &other) return *this;
  delete[] heap_;
  heap_ = other.heap_;
  length_ = other.length_;
  if (!heap_) memcpy(inline_, other.inline_, sizeof inline_);
  other.heap_ = nullptr;
  other.length_ = 0;
  other.inline_[0] = 0;
  return *this;
}

void CEventText::assign(const char* first, int length, const char* second, int secondLength) {
  if (!first || length < 0) length = 0;
  if (!second || secondLength < 0) secondLength = 0;
  const int total = length + secondLength;
  if (total <= kInlineLength) {
    auto inside = [this](const char* p, int n) { return n && p < inline_ + sizeof inline_ && p + n > inline_; };
    if (inside(first, length) || inside(second, secondLength)) {
      // A part lies in this object's own buffer: joined through a copy.
      char joined[kInlineLength + 1];
      lbJoinEventText(joined, first, length, second, secondLength);
      memcpy(inline_, joined, (size_t)total + 1);
    } else {
      lbJoinEventText(inline_, first, length, second, secondLength);
    }
    delete[] heap_;
    heap_ = nullptr;
  } else {
    char* block = joinedBlock(first, length, second, secondLength);
    delete[] heap_;
    heap_ = block;
  }
  length_ = total;
}

void CEventOptionalText::assign(const char* first, int length, const char* second, int secondLength) {
  if (!first || length < 0) length = 0;
  if (!second || secondLength < 0) secondLength = 0;
  // A part may lie in the old block: it goes only once the new one is made.
  char* block = length + secondLength > 0 ? joinedBlock(first, length, second, secondLength) : nullptr;
  delete[] heap_;
  heap_ = block;
}

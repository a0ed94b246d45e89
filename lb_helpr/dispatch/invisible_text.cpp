// invisible_text.cpp - characters that show nothing (see invisible_text.h).
// Each of them is a two- or three-byte UTF-8 sequence: the text is searched
// for their lead bytes only, so a text without them costs one memchr-like
// pass.
#include "lumbrin/dispatch/invisible_text.h"

bool CInvisibleText::IsInvisible(unsigned long c) {
  return c == 0xAD || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF || c == 0x034F;
}

size_t CInvisibleText::InvisibleAt(const char* text, size_t length, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t n = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
  if (n == 0 || at + n > length) return 0;
  unsigned long c = n == 2 ? (lead & 0x1F) : (lead & 0x0F);
  for (size_t k = 1; k < n; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  // An overlong form is no character a reader's program draws.
  if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800)) return 0;
  return IsInvisible(c) ? n : 0;
}

bool CInvisibleText::Holds(const char* utf8, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(utf8[i]) >= 0xC0 && InvisibleAt(utf8, length, i) != 0) return true;
  }
  return false;
}

std::string CInvisibleText::Without(const char* utf8, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    const size_t n = static_cast<unsigned char>(utf8[i]) >= 0xC0 ? InvisibleAt(utf8, length, i) : 0;
    if (n != 0) {
      i += n;
      continue;
    }
    out.push_back(utf8[i]);
    ++i;
  }
  return out;
}

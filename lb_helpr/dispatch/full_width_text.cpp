// full_width_text.cpp - full-width forms narrowed (see full_width_text.h).
// Every form is EF BC xx or EF BD xx in UTF-8: the text is searched for the
// lead byte only.
#include "lumbrin/dispatch/full_width_text.h"

#include <cstring>

// Maps full-width forms in UTF-8 to their ASCII characters. AsciiAt decodes one three-byte
// sequence and returns 0 for anything else, including one cut off by the end of the text. Holds
// and Narrowed both rely on that answer, to detect forms and to replace them.
char CFullWidthText::AsciiAt(const char* text, size_t length, size_t at) {
  if (at + 3 > length) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text + at);
  if ((bytes[2] & 0xC0) != 0x80) return 0;
  if (bytes[0] == 0xE3 && bytes[1] == 0x80 && bytes[2] == 0x80) return ' ';  // U+3000
  if (bytes[0] != 0xEF || (bytes[1] != 0xBC && bytes[1] != 0xBD)) return 0;
  // EF BC 91 gives 0xFF11, which becomes 0x31, the digit 1.
  const unsigned codePoint = 0xF000u | ((bytes[1] & 0x3Fu) << 6) | (bytes[2] & 0x3Fu);
  if (codePoint < 0xFF01 || codePoint > 0xFF5E) return 0;
  return static_cast<char>(codePoint - 0xFF01 + 0x21);
}

bool CFullWidthText::Holds(const char* utf8, size_t length) {
  for (const char* at = utf8; at != nullptr && at < utf8 + length;) {
    // An ideographic space starts with E3, so it alone does not make this true, though Narrowed
    // turns it into a blank.
    at = static_cast<const char*>(memchr(at, 0xEF, static_cast<size_t>(utf8 + length - at)));
    if (at == nullptr) return false;
    if (AsciiAt(utf8, length, static_cast<size_t>(at - utf8)) != 0) return true;
    ++at;
  }
  return false;
}

std::string CFullWidthText::Narrowed(const char* utf8, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const char ascii = lead == 0xEF || lead == 0xE3 ? AsciiAt(utf8, length, i) : 0;
    if (ascii != 0) {
      out.push_back(ascii);
      i += 3;
      continue;
    }
    out.push_back(utf8[i]);
    ++i;
  }
  return out;
}

// invisible_text.h - the characters a reader's program draws as nothing
// (soft hyphen, zero-width space and joiners, direction marks, word joiner,
// byte order mark, combining grapheme joiner). A text that holds them reads
// as the words around them joined: the filters scan that reading beside the
// text itself, in plain bodies and header fields as in HTML.
#ifndef LUMBRIN_DISPATCH_INVISIBLE_TEXT_H
#define LUMBRIN_DISPATCH_INVISIBLE_TEXT_H

#include <cstddef>
#include <string>

class CInvisibleText {
 public:
  static bool IsInvisible(unsigned long codePoint);
  // True when the UTF-8 text holds one of them.
  static bool Holds(const char* utf8, size_t length);
  // The UTF-8 text without them; every other byte (a stray one too) kept.
  static std::string Without(const char* utf8, size_t length);

 private:
  // The length of the invisible character's UTF-8 sequence at text[at], 0
  // when none starts there.
  static size_t InvisibleAt(const char* text, size_t length, size_t at);
};

#endif  // LUMBRIN_DISPATCH_INVISIBLE_TEXT_H

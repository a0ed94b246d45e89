// full_width_text.h - the full-width forms of the ASCII characters
// (U+FF01..U+FF5E: digits, letters, punctuation), which a reader reads as
// the characters they stand for: a number written with them is the number.
// The DLP filters scan a text that holds them once more with them narrowed
// to ASCII (their compatibility forms), the ideographic space to a blank.
#ifndef LUMBRIN_DISPATCH_FULL_WIDTH_TEXT_H
#define LUMBRIN_DISPATCH_FULL_WIDTH_TEXT_H

#include <cstddef>
#include <string>

class CFullWidthText {
 public:
  // True when the UTF-8 text holds a full-width form of an ASCII character.
  static bool Holds(const char* utf8, size_t length);
  // The UTF-8 text with each such form, and each ideographic space, as the
  // ASCII character it stands for; every other byte kept.
  static std::string Narrowed(const char* utf8, size_t length);

 private:
  // The ASCII character of the three-byte sequence at text[at], 0 when none
  // stands there.
  static char AsciiAt(const char* text, size_t length, size_t at);
};

#endif  // LUMBRIN_DISPATCH_FULL_WIDTH_TEXT_H

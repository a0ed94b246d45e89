// utf8_converter.h - charset to UTF-8 conversion (iconv) and case-insensitive
// comparison of two texts of the converter's charset (ICU case folding).
#ifndef LUMBRIN_API_UTF8_CONVERTER_H
#define LUMBRIN_API_UTF8_CONVERTER_H

#include "lumbrin/common/lb_string.h"

class CUtf8Converter {
 public:
  explicit CUtf8Converter(const char* charset);  // null: pass-through
  // Converts text to UTF-8 into out; caseType 0 keeps the case. A text that
  // cannot be converted is passed through unchanged. Returns 0.
  int toUTF8(const char* text, cString& out, int caseType);

  // Orders two texts of the converter's charset (lengths in bytes) without
  // regard to case, by full Unicode case folding: negative, 0 or positive.
  // When a text cannot be converted (invalid bytes, a charset unknown to ICU,
  // a converter made without charset) the C library's strcasecmp of the two
  // texts, cut at their lengths, decides instead. A null text counts as empty.
  int strcasecmp(const char* a, unsigned lengthA, const char* b, unsigned lengthB) const;

 private:
  cString charset_;
  bool passThrough_;
  bool hasCharset_;
};

#endif

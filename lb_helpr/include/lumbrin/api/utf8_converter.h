// utf8_converter.h - charset to UTF-8 conversion (least form: iconv).
#ifndef LUMBRIN_API_UTF8_CONVERTER_H
#define LUMBRIN_API_UTF8_CONVERTER_H

#include "lumbrin/common/lb_string.h"

class CUtf8Converter {
 public:
  explicit CUtf8Converter(const char* charset);  // null: pass-through
  // Converts text to UTF-8 into out; caseType 0 keeps the case. A text that
  // cannot be converted is passed through unchanged. Returns 0.
  int toUTF8(const char* text, cString& out, int caseType);

 private:
  cString charset_;
  bool passThrough_;
};

#endif

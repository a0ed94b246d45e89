// utf8_converter.cpp - charset to UTF-8 through iconv; unknown charsets and
// texts that do not convert pass through unchanged.
#include "lumbrin/api/utf8_converter.h"

#include <iconv.h>
#include <strings.h>

#include <cstring>
#include <vector>

CUtf8Converter::CUtf8Converter(const char* charset) : charset_(charset), passThrough_(true) {
  if (charset && *charset && strcasecmp(charset, "utf-8") != 0 && strcasecmp(charset, "utf8") != 0 &&
      strcasecmp(charset, "us-ascii") != 0)
    passThrough_ = false;
}

int CUtf8Converter::toUTF8(const char* text, cString& out, int caseType) {
  out = text ? text : "";
  if (text && !passThrough_) {
    iconv_t cd = iconv_open("UTF-8", charset_.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      size_t inLeft = strlen(text);
      std::vector<char> buffer(inLeft * 4 + 4);
      char* in = const_cast<char*>(text);
      char* outPtr = buffer.data();
      size_t outLeft = buffer.size() - 1;
      if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
        *outPtr = 0;
        out = buffer.data();
      }
      iconv_close(cd);
    }
  }
  if (caseType == 1) out.make_lower();
  else if (caseType == 2) out.make_upper();
  return 0;
}

// utf8_converter.cpp - charset to UTF-8 through iconv (unknown charsets and
// texts that do not convert pass through unchanged), and the case-insensitive
// comparison of two texts through ICU's UTF-16 case folding.
#include "lumbrin/api/utf8_converter.h"

#include <iconv.h>
#include <strings.h>
#include <unicode/stringoptions.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Opens a converter from charset to UTF-16 that stops at the first byte
// sequence the charset does not define: substituting U+FFFD would make two
// different malformed texts compare equal.
ConverterPtr openStrictConverter(const char* charset) {
  UErrorCode error = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(charset, &error));
  if (U_FAILURE(error) || !converter) return nullptr;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return nullptr;
  return converter;
}

// Converts length bytes of text to UTF-16 into out; false when ICU reports
// an error.
bool toUtf16(UConverter* converter, const char* text, unsigned length, std::vector<UChar>& out) {
  if (length >= static_cast<unsigned>(INT32_MAX)) return false;  // beyond ICU's lengths
  // A byte gives at most one UTF-16 unit for all but a few charsets; those
  // report the size they need and get a second pass.
  out.assign(static_cast<size_t>(length) + 1, 0);
  UErrorCode error = U_ZERO_ERROR;
  int32_t units = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), text,
                                static_cast<int32_t>(length), &error);
  if (error == U_BUFFER_OVERFLOW_ERROR || error == U_STRING_NOT_TERMINATED_WARNING) {
    out.assign(static_cast<size_t>(units) + 1, 0);
    error = U_ZERO_ERROR;
    units = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), text, static_cast<int32_t>(length),
                          &error);
  }
  if (U_FAILURE(error) || units < 0) return false;
  out.resize(static_cast<size_t>(units));
  return true;
}

int signOf(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

}  // namespace

CUtf8Converter::CUtf8Converter(const char* charset)
    : charset_(charset), passThrough_(true), hasCharset_(charset && *charset) {
  if (charset && *charset && ::strcasecmp(charset, "utf-8") != 0 && ::strcasecmp(charset, "utf8") != 0 &&
      ::strcasecmp(charset, "us-ascii") != 0)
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
  if (caseType == 1)
    out.make_lower();
  else if (caseType == 2)
    out.make_upper();
  return 0;
}

int CUtf8Converter::strcasecmp(const char* a, unsigned lengthA, const char* b, unsigned lengthB) const {
  if (!a) lengthA = 0;
  if (!b) lengthB = 0;
  // The texts need not end at their lengths: the fallback compares copies cut there.
  std::string textA(a ? a : "", lengthA), textB(b ? b : "", lengthB);
  if (hasCharset_) {
    ConverterPtr converter = openStrictConverter(charset_.c_str());
    std::vector<UChar> wideA, wideB;
    if (converter && toUtf16(converter.get(), textA.data(), lengthA, wideA) &&
        toUtf16(converter.get(), textB.data(), lengthB, wideB)) {
      UErrorCode error = U_ZERO_ERROR;
      int order = u_strCaseCompare(wideA.data(), static_cast<int32_t>(wideA.size()), wideB.data(),
                                   static_cast<int32_t>(wideB.size()), U_FOLD_CASE_DEFAULT, &error);
      if (U_SUCCESS(error)) return signOf(order);
    }
  }
  return signOf(::strcasecmp(textA.c_str(), textB.c_str()));
}

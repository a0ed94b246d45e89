// charset.cpp - conversion goes through UTF-16 with ICU converters (the
// callbacks decide between substitution and failure); detection answers
// the cheap certain cases first (ASCII, UTF-8, ISO-2022 escapes) and asks
// ICU's statistical detector only for the rest.
#include "charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "kvmsg/kvmsg.h"

namespace kvmsg {
namespace {

// Converts text from one charset to another and guesses the charset of bytes, for C++ callers
// through Charset and for C callers through two exported functions. A conversion opens its own
// pair of converters, and a smart pointer closes them on whichever path returns, so conversions
// share no state. The detector's C function keeps its answer in a per-thread string, so the
// pointer it returns holds until the same thread calls it again.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr OpenConverter(const std::string& name, bool substitute, char substitute_char) {
  UErrorCode status = U_ZERO_ERROR;
  // GB2312 text in mail is nearly always GBK/GB18030 in practice.
  std::string actual = name;
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // This covers the target as well as the source: text converted to gb2312 is written as gb18030.
  // An unknown name is left to ucnv_open, whose failure gives a null pointer.
  if (lower == "gb2312" || lower == "x-gbk" || lower == "gbk") actual = "gb18030";
  ConverterPtr converter(ucnv_open(actual.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  // ICU calls do nothing when the status passed in is already a failure, so it is reset before
  // each one. A substitution character the charset refuses, such as one byte where characters take
  // at least two, then does not keep the callbacks from being set.
  status = U_ZERO_ERROR;
  if (substitute) {
    ucnv_setSubstChars(converter.get(), &substitute_char, 1, &status);
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  } else {
    // With these callbacks the first byte or character that cannot be converted leaves a failing
    // status, which Convert turns into false.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  return converter;
}

}  // namespace

bool Charset::IsUtf8Name(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "utf-8" || lower == "utf8";
}

bool Charset::Convert(const std::string& in, const std::string& from, const std::string& to, bool substitute,
                      char substitute_char, std::string* out) {
  // Cleared before anything can fail, so a false answer leaves out empty. For the same reason in
  // and out must not be the same string.
  out->clear();
  if (in.empty()) return true;
  ConverterPtr source = OpenConverter(from, substitute, substitute_char);
  ConverterPtr target = OpenConverter(to, substitute, substitute_char);
  if (!source || !target) return false;
  if (in.size() > 0x3fffffff) return false;
  // Two UTF-16 units per input byte and 16 more: 10 bytes get room for 36 units. Should that not
  // do, ICU reports an overflow, which counts as a failure below.
  std::vector<UChar> wide(in.size() * 2 + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_length = ucnv_toUChars(source.get(), wide.data(), static_cast<int32_t>(wide.size()), in.data(),
                                      static_cast<int32_t>(in.size()), &status);
  if (U_FAILURE(status)) return false;
  status = U_ZERO_ERROR;
  // A first pass without a buffer only counts the bytes, so the overflow status is the expected
  // answer here and not an error.
  int32_t needed = ucnv_fromUChars(target.get(), nullptr, 0, wide.data(), wide_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  // The extra byte takes the NUL that ICU adds, and the last resize cuts it off. For "é" into
  // UTF-8, needed is 2, the string grows to 3 and ends at 2.
  out->resize(static_cast<size_t>(needed) + 1);
  status = U_ZERO_ERROR;
  int32_t written = ucnv_fromUChars(target.get(), &(*out)[0], needed + 1, wide.data(), wide_length, &status);
  if (U_FAILURE(status)) {
    out->clear();
    return false;
  }
  out->resize(static_cast<size_t>(written));
  return true;
}

bool Charset::IsValidUtf8(const char* data, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < length) {
    unsigned char c = p[i];
    size_t extra;
    uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= length) return false;
    // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    uint32_t code = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // Refuses overlong forms (C0 80 gives 0, below the minimum 0x80), values past Unicode's end
    // and UTF-16 surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string Charset::Detect(const char* data, size_t length, const char* content_type) {
  if (!data || length == 0) return "";
  bool eight_bit = false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      eight_bit = true;
      break;
    }
    // ESC $ B / ESC $ @ / ESC ( J: ISO-2022-JP.
    if (c == 0x1B && i + 2 < length && data[i + 1] == '$' && (data[i + 2] == 'B' || data[i + 2] == '@'))
      return "iso-2022-jp";
    if (c == 0x1B && i + 3 < length && data[i + 1] == '$' && data[i + 2] == ')' && data[i + 3] == 'C')
      return "iso-2022-kr";
  }
  if (!eight_bit) return "";
  // The whole text must be valid: one cut inside a character goes on to the statistical detector.
  if (IsValidUtf8(data, length)) return "utf-8";
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* detector = ucsdet_open(&status);
  if (U_FAILURE(status)) return "";
  std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> guard(detector, ucsdet_close);
  if (content_type && std::strstr(content_type, "html")) ucsdet_enableInputFilter(detector, true);
  // At most the first 1 MiB is judged. ICU does not copy the text, so data has to stay in place
  // until the match is read.
  int32_t n = static_cast<int32_t>(std::min<size_t>(length, 1 << 20));
  ucsdet_setText(detector, data, n, &status);
  const UCharsetMatch* match = ucsdet_detect(detector, &status);
  if (U_FAILURE(status) || !match) return "";
  const char* name = ucsdet_getName(match, &status);
  if (U_FAILURE(status) || !name) return "";
  // The name belongs to the detector's match, so it is copied before guard closes the detector.
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

}  // namespace kvmsg

namespace {
thread_local std::string t_detected;
}

extern "C" {

KVMSG_API const char* KvMsg_CharsetDetectorString(const char* text, const char* content_type) {
  if (!text) return "";
  t_detected = kvmsg::Charset::Detect(text, std::strlen(text), content_type);
  return t_detected.c_str();
}

KVMSG_API int KvMsg_CharsetConverterString(const char* in, const char* from_charset, char* out, const char* to_charset,
                                           size_t* length, int flags, int substitute) {
  if (!in || !out || !length || *length == 0 || !from_charset || !to_charset || !*from_charset || !*to_charset)
    return KVMSG_ERR_ARGUMENT;
  std::string converted;
  char sub = static_cast<char>(substitute ? substitute : '?');
  if (!kvmsg::Charset::Convert(in, from_charset, to_charset, (flags & KVMSG_CONVERT_SUBSTITUTE) != 0, sub,
                               &converted)) {
    out[0] = '\0';
    *length = 0;
    return KVMSG_ERR_CHARSET;
  }
  // On entry *length is the size of out, on return the bytes written without the NUL. With *length
  // 5 and 7 converted bytes, 4 are copied, *length becomes 4 and the answer is
  // KVMSG_ERR_OUTPUT_TOO_SMALL.
  size_t room = *length - 1;
  size_t n = std::min(room, converted.size());
  std::memcpy(out, converted.data(), n);
  out[n] = '\0';
  *length = n;
  return converted.size() > room ? KVMSG_ERR_OUTPUT_TOO_SMALL : KVMSG_OK;
}

}  // extern "C"

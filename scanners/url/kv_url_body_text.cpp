// kv_url_body_text.cpp - a MIME text body in UTF-8 (KvUrlBodyText.h),
// through ICU's converters.
#include "KvUrlBodyText.h"

#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>

#include "kvmsg/kvmsg.h"

namespace {

// No byte another charset could read otherwise: no NUL (UTF-16), no ESC
// (ISO-2022), nothing above 0x7F.
bool IsPlainAscii(const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == 0 || u == 0x1B || u >= 0x80) return false;
  }
  return true;
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

bool KvUrlBodyText::ToUtf8(std::string* text, const char* contentType, const char* charset) {
  if (IsPlainAscii(*text)) return true;
  if (contentType == nullptr || strncasecmp(contentType, "text/", 5) != 0) return false;
  if (text->size() >= 0x40000000u) return false;  // beyond what ICU's lengths count
  std::string name = charset != nullptr ? charset : "";
  if (name.empty()) {
    const char* detected = KvMsg_CharsetDetectorString(text->c_str(), contentType);
    if (detected == nullptr || detected[0] == '\0') return false;
    name = detected;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || converter == nullptr) return false;
  // Every charset gives at most one UTF-16 unit a byte.
  std::u16string units(text->size() + 1, u'\0');
  status = U_ZERO_ERROR;
  const int32_t unitCount = ucnv_toUChars(converter.get(), &units[0], static_cast<int32_t>(units.size()),
                                          text->data(), static_cast<int32_t>(text->size()), &status);
  if (U_FAILURE(status)) return false;
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &length, units.data(), unitCount, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  std::string utf8(static_cast<size_t>(length) + 1, '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(&utf8[0], static_cast<int32_t>(utf8.size()), &length, units.data(), unitCount, &status);
  if (U_FAILURE(status)) return false;
  utf8.resize(static_cast<size_t>(length));
  text->swap(utf8);
  return true;
}

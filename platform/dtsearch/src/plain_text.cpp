// plain_text.cpp - text files in any charset ICU knows, written as UTF-8.
#include "converters.h"
#include "text_charset.h"

namespace dtskit {

void ConvertPlainText(const Document& document, Conversion* conversion) {
  const std::string& fallback = conversion->settings().fallbackCharset;
  const std::string charset = TextCharset::Detect(document.data(), document.size(), fallback);
  TextCharset::Emit(document.data(), document.size(), charset, fallback, conversion);
}

}  // namespace dtskit

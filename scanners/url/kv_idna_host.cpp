// kv_idna_host.cpp - the ASCII form of an internationalised host
// (KvIdnaHost.h), through ICU's UTS #46 implementation.
#include "KvIdnaHost.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <memory>

#include "CUrlExtractor.h"

namespace {

// Every "%XX" as its byte, as a browser decodes a host before it reads it.
std::string DecodeEscapes(const std::string& host) {
  std::string out;
  out.reserve(host.size());
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%' && i + 2 < host.size() && CUrlEntry::HexValue(host[i + 1]) >= 0 &&
        CUrlEntry::HexValue(host[i + 2]) >= 0) {
      out += static_cast<char>(CUrlEntry::HexValue(host[i + 1]) * 16 + CUrlEntry::HexValue(host[i + 2]));
      i += 2;
    } else {
      out += host[i];
    }
  }
  return out;
}

// Drops trailing characters no host ends in: ASCII ones that are no host
// character, and punctuation and blanks of any script (a link in text ends
// before "」" or "，" as before ")" or ",").
void DropTrailingPunctuation(std::string* host) {
  const IsValidIDChar valid;
  while (!host->empty()) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(host->data());
    int32_t end = static_cast<int32_t>(host->size()), start = end;
    UChar32 c;
    U8_PREV(bytes, 0, start, c);
    if (c >= 0 && c < 0x80) {
      if (valid(static_cast<char>(c))) return;
    } else if (c < 0 || (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_Z_MASK)) == 0) {
      return;  // a letter, digit or symbol; an ill-formed byte fails the conversion
    }
    host->resize(static_cast<size_t>(start));
  }
}

// A character a browser refuses in a host it looks up.
bool IsForbiddenInHost(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return true;
  for (char forbidden : std::string("#%/:<>?@[\\]^|"))
    if (c == forbidden) return true;
  return false;
}

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The one converter of the process (ICU's instances may be used by any
// number of threads at once); null when ICU could not make it.
const UIDNA* Converter() {
  static const std::unique_ptr<UIDNA, UidnaCloser> converter([] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }());
  return converter.get();
}

// Errors a browser lets pass: the hyphen checks and the DNS length checks
// are off in URL parsing.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

}  // namespace

bool KvIdnaHost::IsInternational(const std::string& host) {
  for (size_t i = 0; i < host.size(); ++i) {
    if (static_cast<unsigned char>(host[i]) >= 0x80) return true;
    if (host[i] == '%' && i + 2 < host.size() && CUrlEntry::HexValue(host[i + 1]) >= 8 &&
        CUrlEntry::HexValue(host[i + 2]) >= 0)
      return true;
  }
  return false;
}

bool KvIdnaHost::ToAscii(const std::string& host, std::string* ascii) {
  const UIDNA* converter = Converter();
  if (converter == nullptr) return false;
  // The link's end is judged on what it shows; an escaped '/' or '.' is
  // part of the host.
  std::string shown = host;
  DropTrailingPunctuation(&shown);
  const std::string name = DecodeEscapes(shown);
  if (name.empty()) return false;
  std::string out(name.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(converter, name.data(), static_cast<int32_t>(name.size()), &out[0],
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || length <= 0) return false;
    out.resize(static_cast<size_t>(length));
    for (char c : out)
      if (IsForbiddenInHost(c)) return false;
    *ascii = out;
    return true;
  }
  return false;
}

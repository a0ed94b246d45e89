// CUrlExtractor.cpp - finding, normalising and splitting URLs (see
// CUrlExtractor.h for the rules).
//
// The search looks only at the bytes that can start a prefix ('h', 'H',
// 'w', 'W', found through a table), classifies the prefix there in constant
// time and then runs to the next separator, so each byte of the range is
// visited a bounded number of times whatever the text holds.
#include "CUrlExtractor.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <unordered_set>
#include <vector>

#include "KvIdnaHost.h"
#include "notes/nls.h"

namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }
bool IsW(char c) { return c == 'w' || c == 'W'; }

// Bytes that can begin a prefix, and bytes that end a URL.
struct ByteClasses {
  bool start[256];
  bool separator[256];
  ByteClasses() {
    memset(start, 0, sizeof start);
    memset(separator, 0, sizeof separator);
    for (unsigned char c : {'h', 'H', 'w', 'W'}) start[c] = true;
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r', '<', '>', '"', '\''}) separator[c] = true;
  }
};
const ByteClasses kClasses;

bool IsSeparator(char c) { return kClasses.separator[static_cast<unsigned char>(c)]; }

// True when every byte is printable ASCII, which LMBCS and UTF-8 write alike.
bool IsPrintableAscii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

bool HasByteBeyondAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

size_t PrefixLength(int type) { return type == kUrlPrefixHttps ? 8 : type == kUrlPrefixHttp ? 7 : 0; }

// A browser ends the host part at the first '/', '\', '?' or '#'.
size_t AuthorityEnd(const std::string& rest) { return rest.find_first_of("/\\?#"); }

// A browser decodes "%XX" in a host before it looks the host up; only the
// bytes of an ordinary host name are decoded, letters in lower case.
std::string DecodeHostEscapes(const std::string& host) {
  std::string out;
  out.reserve(host.size());
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%' && i + 2 < host.size() && CUrlEntry::HexValue(host[i + 1]) >= 0 &&
        CUrlEntry::HexValue(host[i + 2]) >= 0) {
      char c = static_cast<char>(CUrlEntry::HexValue(host[i + 1]) * 16 + CUrlEntry::HexValue(host[i + 2]));
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
        out += c;
        i += 2;
        continue;
      }
    }
    out += host[i];
  }
  return out;
}

// One part of a numeric host as a browser reads it: "0x" hexadecimal, a
// leading 0 octal, else decimal. False when it is not such a number.
bool ParseIpv4Part(const std::string& part, uint64_t* value) {
  if (part.empty()) return false;
  int base = 10;
  size_t i = 0;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    i = 1;
  }
  uint64_t v = 0;
  for (; i < part.size(); ++i) {
    int digit = CUrlEntry::HexValue(part[i]);
    if (digit < 0 || digit >= base) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = v;
  return true;
}

// A host of one to four numbers ("0x7f.1", "2130706433", "0177.0.0.1") is
// the IPv4 address a browser goes to, written in dotted decimal; any other
// host is returned as it is.
std::string DottedIpv4(const std::string& host) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    std::string part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    uint64_t value = 0;
    if (parts.size() == 4 || !ParseIpv4Part(part, &value)) return host;
    parts.push_back(value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  uint64_t address = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return host;
    address |= parts[i] << (8 * (3 - i));
  }
  if (parts.back() >= (1ull << (8 * (5 - parts.size())))) return host;
  address |= parts.back();
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24),
           static_cast<unsigned>((address >> 16) & 255), static_cast<unsigned>((address >> 8) & 255),
           static_cast<unsigned>(address & 255));
  return text;
}

}  // namespace

int _getHyperLinkPrefixType(const char* s, unsigned long n) {
  if (s == nullptr || n == 0) return kUrlPrefixNone;
  if (n > 3 && IsW(s[0]) && IsW(s[1]) && IsW(s[2]) && s[3] == '.') return kUrlPrefixWww;
  if (n <= 6) return kUrlPrefixNone;
  if (strncasecmp(s, "http", 4) != 0) return kUrlPrefixNone;
  if (s[4] == ':') return IsSlash(s[5]) && IsSlash(s[6]) ? kUrlPrefixHttp : kUrlPrefixNone;
  if (s[4] == 's' || s[4] == 'S') {
    return n > 8 && s[5] == ':' && IsSlash(s[6]) && IsSlash(s[7]) ? kUrlPrefixHttps : kUrlPrefixNone;
  }
  return kUrlPrefixNone;
}

bool _isHyperLinkSeparator(char c) { return IsSeparator(c); }

const char* _extractFirstHyperLink(const char* begin, const char* end, std::string& out) {
  out.clear();
  if (begin == nullptr || end == nullptr) return end;
  for (const char* p = begin; p < end; ++p) {
    if (!kClasses.start[static_cast<unsigned char>(*p)]) continue;
    int type = _getHyperLinkPrefixType(p, static_cast<unsigned long>(end - p));
    if (type == kUrlPrefixNone) continue;
    const char* body = p + PrefixLength(type);
    if (body >= end) continue;
    const char* stop = body;
    while (stop < end && !IsSeparator(*stop)) ++stop;
    if (stop == body) continue;
    out.assign(p, static_cast<size_t>(stop - p));
    return stop;
  }
  return end;
}

std::string CUrlExtractor::Normalize(const std::string& url, TextCharset charset) {
  std::string text = url.substr(PrefixLength(_getHyperLinkPrefixType(url.data(), url.size())));
  if (!text.empty() && IsSlash(text.back())) text.pop_back();
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (IsPrintableAscii(text)) {
    if (text.size() > kMaxUrlBytes) text.resize(kMaxUrlBytes);
    return text;
  }
  if (charset == kUtf8Text && HasByteBeyondAscii(text)) {
    // Already UTF-8: cut before the character that does not fit whole.
    if (text.size() > kMaxUrlBytes) {
      size_t cut = kMaxUrlBytes;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text.resize(cut);
    }
    return text;
  }
  char utf8[kMaxUrlBytes + 1];
  WORD inLength = static_cast<WORD>(text.size() < USHRT_MAX ? text.size() : USHRT_MAX);
  WORD length = OSTranslate(OS_TRANSLATE_LMBCS_TO_UTF8, text.data(), inLength, utf8, sizeof utf8);
  return std::string(utf8, length < sizeof utf8 ? length : kMaxUrlBytes);
}

void CUrlExtractor::Run(const char* begin, const char* end) {
  if (begin == nullptr || end == nullptr || begin >= end || m_limit == 0) return;
  std::unordered_set<std::string> found;
  std::string url;
  const char* current = begin;
  while (current < end && found.size() < m_limit) {
    current = _extractFirstHyperLink(current, end, url);
    if (url.empty()) break;
    std::string normalised = Normalize(url, m_charset);
    if (found.insert(normalised).second) m_result.push_back(std::move(normalised));
  }
}

void CUrlExtractor::GetResult(std::vector<std::string>& out) const {
  out.insert(out.end(), m_result.begin(), m_result.end());
}

bool IsValidIDChar::operator()(char c) const {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '[' || c == ']' ||
         c == '.' || c == '-' || c == ':';
}

const char* const CUrlEntry::HTTPS_PROTOCOL = "https";
const char* const CUrlEntry::HTTP_PROTOCOL = "http";
const char* const CUrlEntry::PROTOCOL_POSFIX = "://";

int CUrlEntry::HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

CUrlEntry::CUrlEntry(const std::string& url) : m_port(80) {
  int type = _getHyperLinkPrefixType(url.data(), url.size());
  m_protocol = type == kUrlPrefixHttps ? HTTPS_PROTOCOL : HTTP_PROTOCOL;
  std::string rest = url;
  if (type == kUrlPrefixHttp || type == kUrlPrefixHttps) rest = url.substr(m_protocol.size() + strlen(PROTOCOL_POSFIX));

  size_t pathStart = AuthorityEnd(rest);
  std::string host = rest.substr(0, pathStart);
  // The user part runs to the last '@' of the host part, as a browser reads it.
  size_t at = host.rfind('@');
  if (at != std::string::npos) host.erase(0, at + 1);

  size_t colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    // As far as digits go, saturating as strtoul does; kept in 16 bits.
    unsigned long port = 0;
    for (size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; ++i) {
      unsigned long digit = static_cast<unsigned long>(host[i] - '0');
      port = port > (ULONG_MAX - digit) / 10 ? ULONG_MAX : port * 10 + digit;
    }
    m_port = static_cast<uint16_t>(port);
    host.erase(colon);
  }
  if (pathStart == std::string::npos)
    m_path = "/";
  else if (IsSlash(rest[pathStart]))
    m_path = rest.substr(pathStart);
  else
    m_path = "/" + rest.substr(pathStart);  // the query or fragment of the root

  // An internationalised host is looked up in its ASCII form; one a
  // browser would not look up is sent as any other malformed host.
  std::string ascii;
  if (KvIdnaHost::IsInternational(host) && KvIdnaHost::ToAscii(host, &ascii)) {
    host = ascii;
  } else {
    host = DecodeHostEscapes(host);
    IsValidIDChar valid;
    while (host.size() >= 2 && !valid(host.back())) host.pop_back();
  }
  // "host." is the same host to a browser and to DNS.
  while (host.size() >= 2 && host.back() == '.') host.pop_back();
  m_host = DottedIpv4(host);
}

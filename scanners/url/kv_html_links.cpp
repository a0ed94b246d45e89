// kv_html_links.cpp - the links of an HTML text as a browser reads them
// (KvHtmlLinks.h).
#include "KvHtmlLinks.h"

#include <string.h>
#include <strings.h>

#include <vector>

namespace {

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsLinkSlash(char c) { return c == '/' || c == '\\'; }

int DigitValue(char c, int base) {
  int v = c >= '0' && c <= '9'   ? c - '0'
          : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                 : 99;
  return v < base ? v : -1;
}

// The named references that stand for bytes of a link.
struct NamedReference {
  const char* name;
  char byte;
};
const NamedReference kNamedReferences[] = {
    {"amp;", '&'},   {"colon;", ':'}, {"sol;", '/'},  {"bsol;", '\\'},    {"period;", '.'}, {"commat;", '@'},
    {"quest;", '?'}, {"num;", '#'},   {"Tab;", '\t'}, {"NewLine;", '\n'}, {"lowbar;", '_'},
};

// The code points 0x80 to 0x9F of a numeric reference, read as windows-1252
// as a browser reads them (0: kept as the code point).
const char16_t kWindows1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                   0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(unsigned long code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The text of the reference at value[i] ('&'), with its length; false when
// there is none a link can hold (other references are kept as written).
// Beyond ASCII only with unicode: a numeric reference to any character, in
// UTF-8 (a browser's windows-1252 reading of 0x80 to 0x9F, U+FFFD for a
// surrogate or a code beyond Unicode).
bool DecodeReference(const std::string& value, size_t i, bool unicode, std::string* text, size_t* length) {
  if (i + 1 < value.size() && value[i + 1] == '#') {
    size_t j = i + 2;
    int base = 10;
    if (j < value.size() && (value[j] == 'x' || value[j] == 'X')) {
      base = 16;
      ++j;
    }
    size_t digits = j;
    unsigned long code = 0;
    while (j < value.size() && DigitValue(value[j], base) >= 0 && code < 0x110000) {
      code = code * static_cast<unsigned long>(base) + static_cast<unsigned long>(DigitValue(value[j], base));
      ++j;
    }
    if (j == digits || code == 0) return false;
    if (code > 0x7F) {
      if (!unicode) return false;
      while (j < value.size() && DigitValue(value[j], base) >= 0) ++j;  // the digits past the limit
      if (code >= 0x80 && code <= 0x9F && kWindows1252[code - 0x80] != 0) code = kWindows1252[code - 0x80];
      if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    }
    if (j < value.size() && value[j] == ';') ++j;
    text->clear();
    AppendUtf8(code, text);
    *length = j - i;
    return true;
  }
  for (const NamedReference& named : kNamedReferences) {
    size_t n = strlen(named.name);
    if (value.compare(i + 1, n, named.name) == 0) {
      text->assign(1, named.byte);
      *length = n + 1;
      return true;
    }
  }
  return false;
}

// Where the host part of a value or link ends: after its scheme's colon (or
// at the start) and the slashes that follow, at the next '/', '\', '?' or
// '#'.
size_t HostEnd(const std::string& link) {
  size_t start = link.find(':');
  start = start != std::string::npos && start <= 5 ? start + 1 : 0;
  while (start < link.size() && IsLinkSlash(link[start])) ++start;
  size_t end = link.find_first_of("/\\?#", start);
  return end == std::string::npos ? link.size() : end;
}

// True when raw begins with the first length bytes of link, letter case
// and the kind of slash aside (the extractor reads both alike).
bool BeginsAlike(const std::string& raw, const std::string& link, size_t length) {
  if (raw.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    char a = raw[i], b = link[i];
    if (IsLinkSlash(a) && IsLinkSlash(b)) continue;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool IsLinkAttribute(const std::string& name) {
  for (const char* link : {"href", "src", "action", "formaction", "background"})
    if (strcasecmp(name.c_str(), link) == 0) return true;
  return false;
}

}  // namespace

std::string KvHtmlLinks::ReadValue(const std::string& value, References references) {
  std::string out;
  out.reserve(value.size());
  std::string piece;
  for (size_t i = 0; i < value.size(); ++i) {
    size_t length = 1;
    if (value[i] != '&' || !DecodeReference(value, i, references == kUnicodeReferences, &piece, &length)) {
      piece.assign(1, value[i]);
      length = 1;
    }
    i += length - 1;
    if (piece.size() == 1 && (piece[0] == '\t' || piece[0] == '\n' || piece[0] == '\r')) continue;
    out += piece;
  }
  size_t first = 0;
  while (first < out.size() && static_cast<unsigned char>(out[first]) <= ' ') ++first;
  size_t last = out.size();
  while (last > first && static_cast<unsigned char>(out[last - 1]) <= ' ') --last;
  return out.substr(first, last - first);
}

std::string KvHtmlLinks::LinkOf(const std::string& read, const char* relativeScheme) {
  size_t rest;
  const char* scheme;
  if (read.size() > 2 && IsLinkSlash(read[0]) && IsLinkSlash(read[1])) {
    scheme = relativeScheme;
    rest = 0;
  } else if (strncasecmp(read.c_str(), "http:", 5) == 0) {
    scheme = "http://";
    rest = 5;
  } else if (strncasecmp(read.c_str(), "https:", 6) == 0) {
    scheme = "https://";
    rest = 6;
  } else {
    return std::string();
  }
  while (rest < read.size() && IsLinkSlash(read[rest])) ++rest;
  if (rest == read.size()) return std::string();
  return scheme + read.substr(rest);
}

std::string KvHtmlLinks::RefreshUrl(const std::string& content) {
  const size_t n = content.size();
  size_t i = 0;
  while (i < n && IsHtmlSpace(content[i])) ++i;
  while (i < n && ((content[i] >= '0' && content[i] <= '9') || content[i] == '.')) ++i;  // the delay
  while (i < n && IsHtmlSpace(content[i])) ++i;
  if (i < n && (content[i] == ';' || content[i] == ',')) ++i;
  while (i < n && IsHtmlSpace(content[i])) ++i;
  // "url" and "=" are each skipped where they stand; the rest is the URL.
  static const char kUrl[] = "url";
  for (size_t k = 0; k < 3 && i < n && (content[i] | 0x20) == kUrl[k]; ++k) ++i;
  while (i < n && IsHtmlSpace(content[i])) ++i;
  if (i < n && content[i] == '=') {
    ++i;
    while (i < n && IsHtmlSpace(content[i])) ++i;
  }
  char quote = 0;
  if (i < n && (content[i] == '"' || content[i] == '\'')) quote = content[i++];
  size_t end = quote != 0 ? content.find(quote, i) : std::string::npos;
  if (end == std::string::npos) end = n;
  return content.substr(i, end - i);
}

namespace {

// One link value of a tag: as written and as a browser reads it.
struct LinkValue {
  std::string raw;
  std::string read;
};

// One attribute of a tag, as written.
struct Attribute {
  std::string name;
  std::string raw;
};

// The attributes of the tag whose name starts at html[i]; i ends after the
// tag.
std::vector<Attribute> ReadTag(const std::string& html, size_t& i, std::string* tagName) {
  const size_t n = html.size();
  std::vector<Attribute> attributes;
  const size_t nameStart = i;
  while (i < n && !IsHtmlSpace(html[i]) && html[i] != '>' && html[i] != '/') ++i;
  tagName->assign(html, nameStart, i - nameStart);
  while (i < n && html[i] != '>') {
    if (IsHtmlSpace(html[i]) || html[i] == '/') {
      ++i;
      continue;
    }
    size_t attributeStart = i;
    while (i < n && !IsHtmlSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
    std::string name = html.substr(attributeStart, i - attributeStart);
    size_t after = i;
    while (after < n && IsHtmlSpace(html[after])) ++after;
    if (after >= n || html[after] != '=') continue;
    i = after + 1;
    while (i < n && IsHtmlSpace(html[i])) ++i;
    size_t valueStart = i, valueEnd;
    if (i < n && (html[i] == '"' || html[i] == '\'')) {
      const char quote = html[i];
      valueStart = i + 1;
      const void* close = memchr(html.data() + valueStart, quote, n - valueStart);
      valueEnd = close != nullptr ? static_cast<size_t>(static_cast<const char*>(close) - html.data()) : n;
      i = valueEnd < n ? valueEnd + 1 : n;
    } else {
      while (i < n && !IsHtmlSpace(html[i]) && html[i] != '>') ++i;
      valueEnd = i;
    }
    attributes.push_back({std::move(name), html.substr(valueStart, valueEnd - valueStart)});
  }
  return attributes;
}

}  // namespace

std::string KvHtmlLinks::HiddenLinks(const std::string& html, References references) {
  std::vector<LinkValue> values;
  // The scheme a "//host" link takes: the first <base href>'s, else http.
  const char* relativeScheme = "http://";
  bool baseSeen = false;
  const size_t n = html.size();
  size_t i = 0;
  std::string tag;
  while (i < n) {
    if (html[i] != '<' || i + 1 >= n || !IsLetter(html[i + 1])) {
      ++i;
      continue;
    }
    i += 1;
    const std::vector<Attribute> attributes = ReadTag(html, i, &tag);
    const bool isBase = strcasecmp(tag.c_str(), "base") == 0, isMeta = strcasecmp(tag.c_str(), "meta") == 0;
    bool refresh = false;
    const std::string* content = nullptr;
    for (const Attribute& attribute : attributes) {
      if (isMeta && strcasecmp(attribute.name.c_str(), "http-equiv") == 0)
        refresh = strcasecmp(ReadValue(attribute.raw, references).c_str(), "refresh") == 0;
      if (isMeta && strcasecmp(attribute.name.c_str(), "content") == 0 && content == nullptr) content = &attribute.raw;
      if (!IsLinkAttribute(attribute.name)) continue;
      const std::string read = ReadValue(attribute.raw, references);
      if (isBase && !baseSeen && strcasecmp(attribute.name.c_str(), "href") == 0) {
        baseSeen = true;
        if (strncasecmp(read.c_str(), "https:", 6) == 0) relativeScheme = "https://";
      }
      values.push_back({attribute.raw, read});
    }
    // <meta http-equiv=refresh content="5; url=..."> sends the browser on.
    if (refresh && content != nullptr)
      values.push_back({RefreshUrl(*content), RefreshUrl(ReadValue(*content, references))});
  }
  std::string links;
  for (const LinkValue& value : values) {
    const std::string link = LinkOf(value.read, relativeScheme);
    if (link.empty()) continue;
    // Read as written up to the end of its host: the bytes hold it already.
    const size_t hostEnd = HostEnd(link);
    if (HostEnd(value.raw) == hostEnd && BeginsAlike(value.raw, link, hostEnd)) continue;
    links += link;
    links += '\n';
  }
  return links;
}

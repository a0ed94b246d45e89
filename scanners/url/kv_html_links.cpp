// kv_html_links.cpp - the links of an HTML text as a browser reads them
// (KvHtmlLinks.h).
#include "KvHtmlLinks.h"

#include <string.h>
#include <strings.h>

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

// The byte of the reference at value[i] ('&'), with its length; false when
// there is none a link can hold (other references are kept as written).
bool DecodeReference(const std::string& value, size_t i, char* byte, size_t* length) {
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
    if (j == digits || code == 0 || code > 0x7F) return false;
    if (j < value.size() && value[j] == ';') ++j;
    *byte = static_cast<char>(code);
    *length = j - i;
    return true;
  }
  for (const NamedReference& named : kNamedReferences) {
    size_t n = strlen(named.name);
    if (value.compare(i + 1, n, named.name) == 0) {
      *byte = named.byte;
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

std::string KvHtmlLinks::ReadValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    size_t length = 1;
    if (c == '&' && !DecodeReference(value, i, &c, &length)) length = 1;
    i += length - 1;
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out += c;
  }
  size_t first = 0;
  while (first < out.size() && static_cast<unsigned char>(out[first]) <= ' ') ++first;
  size_t last = out.size();
  while (last > first && static_cast<unsigned char>(out[last - 1]) <= ' ') --last;
  return out.substr(first, last - first);
}

std::string KvHtmlLinks::LinkOf(const std::string& read) {
  size_t rest;
  const char* scheme;
  if (read.size() > 2 && IsLinkSlash(read[0]) && IsLinkSlash(read[1])) {
    scheme = "http://";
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

std::string KvHtmlLinks::HiddenLinks(const std::string& html) {
  std::string links;
  const size_t n = html.size();
  size_t i = 0;
  while (i < n) {
    if (html[i] != '<' || i + 1 >= n || !IsLetter(html[i + 1])) {
      ++i;
      continue;
    }
    i += 1;
    while (i < n && !IsHtmlSpace(html[i]) && html[i] != '>' && html[i] != '/') ++i;  // the tag name
    // The attributes, to the end of the tag.
    while (i < n && html[i] != '>') {
      if (IsHtmlSpace(html[i]) || html[i] == '/') {
        ++i;
        continue;
      }
      size_t nameStart = i;
      while (i < n && !IsHtmlSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
      std::string name = html.substr(nameStart, i - nameStart);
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
      if (!IsLinkAttribute(name)) continue;
      const std::string raw = html.substr(valueStart, valueEnd - valueStart);
      const std::string link = LinkOf(ReadValue(raw));
      if (link.empty()) continue;
      // Read as written up to the end of its host: the bytes hold it already.
      const size_t hostEnd = HostEnd(link);
      if (HostEnd(raw) == hostEnd && BeginsAlike(raw, link, hostEnd)) continue;
      links += link;
      links += '\n';
    }
  }
  return links;
}

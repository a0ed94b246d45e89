// kv_mime_bare_head.cpp - see KvMimeBareHead.h.
#include "KvMimeBareHead.h"

#include <string.h>
#include <strings.h>

namespace {

// The characters RFC 5322 allows in a field name.
bool IsNameChar(unsigned char c) { return c > 32 && c < 127 && c != ':'; }
// Field values: printable 7-bit text and blanks; line breaks are handled apart.
bool IsValueChar(unsigned char c) { return (c >= 32 && c < 127) || c == '\t'; }
bool IsTokenChar(unsigned char c) { return c > 32 && c < 127 && strchr("()<>@,;:\\\"/[]?=", c) == nullptr; }

}  // namespace

// Reads one field from *at: name, colon, value and its continuation lines,
// each line ended by CR LF or LF. False on anything not well formed.
bool KvMimeBareHead::ReadField(size_t* at, size_t* nameBegin, size_t* nameEnd, size_t* valueBegin,
                               size_t* valueEnd) const {
  size_t i = *at;
  *nameBegin = i;
  while (i < m_size && IsNameChar(static_cast<unsigned char>(m_bytes[i]))) ++i;
  if (i == *nameBegin || i >= m_size || m_bytes[i] != ':') return false;
  *nameEnd = i++;
  *valueBegin = i;
  for (;;) {
    while (i < m_size && IsValueChar(static_cast<unsigned char>(m_bytes[i]))) ++i;
    *valueEnd = i;
    if (i < m_size && m_bytes[i] == '\r') ++i;
    if (i >= m_size || m_bytes[i] != '\n') return false;
    ++i;
    // A continuation line starts with a blank.
    if (i < m_size && (m_bytes[i] == ' ' || m_bytes[i] == '\t')) continue;
    *at = i;
    return true;
  }
}

bool KvMimeBareHead::NameIs(size_t begin, size_t end, const char* name) const {
  return end - begin == strlen(name) && strncasecmp(m_bytes + begin, name, end - begin) == 0;
}

// "multipart/" and a subtype token, then the end, a blank or a parameter.
bool KvMimeBareHead::IsMultipartType(size_t begin, size_t end) const {
  size_t i = begin;
  while (i < end && (m_bytes[i] == ' ' || m_bytes[i] == '\t' || m_bytes[i] == '\r' || m_bytes[i] == '\n')) ++i;
  static const char kType[] = "multipart/";
  const size_t length = sizeof(kType) - 1;
  if (end - i <= length || strncasecmp(m_bytes + i, kType, length) != 0) return false;
  i += length;
  const size_t subtype = i;
  while (i < end && IsTokenChar(static_cast<unsigned char>(m_bytes[i]))) ++i;
  if (i == subtype) return false;
  return i == end || m_bytes[i] == ';' || m_bytes[i] == ' ' || m_bytes[i] == '\t' || m_bytes[i] == '\r' ||
         m_bytes[i] == '\n';
}

// Every "boundary" in the value, quoted or not: more than one may name other
// delimiters to read the body by.
size_t KvMimeBareHead::CountBoundaries(size_t begin, size_t end) const {
  static const char kWord[] = "boundary";
  const size_t length = sizeof(kWord) - 1;
  size_t count = 0;
  for (size_t i = begin; i + length <= end; ++i) {
    if (strncasecmp(m_bytes + i, kWord, length) == 0) ++count;
  }
  return count;
}

bool KvMimeBareHead::Holds() const {
  if (m_bytes == nullptr || m_size == 0 || memchr(m_bytes, '\0', m_size) != nullptr) return false;
  size_t at = 0;
  size_t types = 0, encodings = 0, boundaries = 0;
  bool multipart = false;
  for (;;) {
    if (at >= m_size) return false;  // no empty line: not a header section alone
    if (m_bytes[at] == '\n' || (m_bytes[at] == '\r' && at + 1 < m_size && m_bytes[at + 1] == '\n')) break;
    size_t nameBegin, nameEnd, valueBegin, valueEnd;
    if (!ReadField(&at, &nameBegin, &nameEnd, &valueBegin, &valueEnd)) return false;
    if (NameIs(nameBegin, nameEnd, "Content-Type")) {
      ++types;
      multipart = IsMultipartType(valueBegin, at);
      boundaries += CountBoundaries(valueBegin, at);
    } else if (NameIs(nameBegin, nameEnd, "Content-Transfer-Encoding")) {
      ++encodings;
    }
  }
  if (types != 1 || !multipart || encodings > 1 || boundaries > 1) return false;
  // After the empty line: line breaks only.
  for (; at < m_size; ++at) {
    if (m_bytes[at] != '\r' && m_bytes[at] != '\n') return false;
  }
  return true;
}

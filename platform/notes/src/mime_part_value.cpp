// mime_part_value.cpp - reading and writing TYPE_MIME_PART values and the
// header fields of a part.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "mime_internal.h"
#include "notes/nsfitem.h"

namespace notes_sa {

// Converts between the packed bytes of a part record and its separate pieces, and looks up fields
// in the header text those pieces carry. Decoding and encoding mirror each other: type word, fixed
// header, boundary, headers, body, with nothing between them. HeaderField unfolds one field, and
// its result can be handed to FieldParameter to pick out a single parameter. No state is kept
// between calls.
bool DecodeMimePart(const std::string& value, MimePartValue* part) {
  WORD recordLength = ODSLength(_MIME_PART);
  if (value.size() < 2u + recordLength) return false;
  void* in = const_cast<char*>(value.data() + 2);
  ODSReadMemory(&in, _MIME_PART, &part->header, 1);
  size_t bytes = value.size() - 2 - recordLength;
  const MIME_PART& h = part->header;
  // The sum is made in size_t so two WORD lengths cannot wrap. What they leave is the body: 100
  // bytes with a boundary of 20 and headers of 50 give a body of 30. On failure part->header is
  // already overwritten.
  if (h.wByteCount != bytes || static_cast<size_t>(h.wBoundaryLen) + h.wHeadersLen > bytes) return false;
  size_t at = 2 + recordLength;
  part->boundary.assign(value, at, h.wBoundaryLen);
  part->headers.assign(value, at + h.wBoundaryLen, h.wHeadersLen);
  part->body.assign(value, at + h.wBoundaryLen + h.wHeadersLen, std::string::npos);
  return true;
}

std::string EncodeMimePart(const MimePartValue& part) {
  MIME_PART header = part.header;
  header.wByteCount = static_cast<WORD>(part.boundary.size() + part.headers.size() + part.body.size());
  header.wBoundaryLen = static_cast<WORD>(part.boundary.size());
  header.wHeadersLen = static_cast<WORD>(part.headers.size());
  // Cleared first, so a flag from a decoded header does not outlive a piece that has since been
  // emptied.
  header.dwFlags &= ~static_cast<DWORD>(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS);
  if (!part.boundary.empty()) header.dwFlags |= MIME_PART_HAS_BOUNDARY;
  if (!part.headers.empty()) header.dwFlags |= MIME_PART_HAS_HEADERS;
  std::string value(2u + ODSLength(_MIME_PART), '\0');
  WORD type = TYPE_MIME_PART;
  std::memcpy(&value[0], &type, 2);
  void* out = &value[2];
  ODSWriteMemory(&out, _MIME_PART, &header, 1);
  return value + part.boundary + part.headers + part.body;
}

std::string HeaderField(const std::string& headers, const char* name) {
  size_t nameLength = std::strlen(name);
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t eol = headers.find("\r\n", pos);
    if (eol == std::string::npos) eol = headers.size();
    // The strict comparison guarantees a character after the name, so the colon test stays within
    // the line.
    bool match = eol - pos > nameLength && strncasecmp(headers.c_str() + pos, name, nameLength) == 0 &&
                 headers[pos + nameLength] == ':';
    std::string value = match ? headers.substr(pos + nameLength + 1, eol - pos - nameLength - 1) : "";
    size_t next = eol + 2;
    // Folded lines are skipped for other fields too; otherwise their text could be taken for a
    // field name.
    while (next < headers.size() && (headers[next] == ' ' || headers[next] == '\t')) {
      size_t nextEol = headers.find("\r\n", next);
      if (nextEol == std::string::npos) nextEol = headers.size();
      if (match) value += " " + headers.substr(next, nextEol - next);
      next = nextEol + 2;
    }
    if (match) {
      size_t first = value.find_first_not_of(" \t");
      return first == std::string::npos ? "" : value.substr(first);
    }
    pos = next;
  }
  return "";
}

std::string FieldParameter(const std::string& value, const char* parameter) {
  std::string lower = value;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string key = std::string(parameter) + "=";
  size_t at = 0;
  while ((at = lower.find(key, at)) != std::string::npos) {
    // Rejects a match inside a longer name: for "name", "filename=a; name=b" is passed over at 4
    // and accepted at 12.
    bool starts = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
    if (starts) break;
    ++at;
  }
  if (at == std::string::npos) return "";
  size_t start = at + key.size();
  // Positions found in the lowercased copy hold for value, which keeps its case. An unclosed quote
  // yields an empty result.
  if (start < value.size() && value[start] == '"') {
    size_t close = value.find('"', start + 1);
    return close == std::string::npos ? "" : value.substr(start + 1, close - start - 1);
  }
  size_t stop = value.find_first_of("; \t", start);
  return value.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

}  // namespace notes_sa

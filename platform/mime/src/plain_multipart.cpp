// plain_multipart.cpp - see plain_multipart.h.
#include "plain_multipart.h"

#include <cstring>

#include "plain_leaf_head.h"

namespace kvmsg {

PlainMultipart::PlainMultipart(const char* data, size_t size) { holds_ = Check(data, size); }

bool PlainMultipart::Check(const char* data, size_t size) {
  PlainLeafHead head(data, size, PlainLeafHead::kMultipartHead);
  if (!head.Holds()) return false;
  boundary_ = head.Boundary();
  const std::string marker = "--" + boundary_;
  const char* const end = data + size;
  const char* part = nullptr;  // the current part's first byte
  bool closed = false;
  const char* const body = data + head.BodyBegin();
  bool previous_crlf = false;
  for (const char* line = body; line < end;) {
    const char* newline = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* next = newline != nullptr ? newline + 1 : end;
    if (end - line >= 2 && line[0] == '-' && line[1] == '-') {
      if (closed || newline == nullptr) return false;
      const char* text_end = newline > line && newline[-1] == '\r' ? newline - 1 : newline;
      const size_t length = static_cast<size_t>(text_end - line);
      const bool delimiter = length == marker.size() && std::memcmp(line, marker.data(), marker.size()) == 0;
      const bool closing = length == marker.size() + 2 && std::memcmp(line, marker.data(), marker.size()) == 0 &&
                           line[marker.size()] == '-' && line[marker.size() + 1] == '-';
      if (!delimiter && !closing) return false;
      // GMime takes the line break before a delimiter as the delimiter's
      // own kind of line end: a delimiter ended otherwise than the line
      // before it places the part's end elsewhere.
      if (line > body && previous_crlf != (text_end != newline)) return false;
      if (part != nullptr) {
        // The line break before a delimiter belongs to the delimiter.
        if (line == part) return false;
        const char* part_end = line - 1;
        if (part_end > part && part_end[-1] == '\r') --part_end;
        PlainLeafHead leaf(part, static_cast<size_t>(part_end - part), PlainLeafHead::kPartHead);
        if (!leaf.Holds() || leaf.BodyBegin() >= static_cast<size_t>(part_end - part)) return false;
      } else if (closing) {
        return false;  // no part at all
      }
      if (closing) {
        closed = true;
      } else {
        ++parts_;
        part = next;
      }
    }
    previous_crlf = newline != nullptr && newline > line && newline[-1] == '\r';
    line = next;
  }
  return closed;
}

}  // namespace kvmsg

// mime_internal.h - MIME part item values, shared by the MIME stream and the
// mail calls that add parts.
#ifndef NOTES_SRC_MIME_INTERNAL_H
#define NOTES_SRC_MIME_INTERNAL_H

#include <string>

#include "notes/ods.h"

namespace notes_sa {

// One TYPE_MIME_PART value cut into its pieces.
struct MimePartValue {
  MIME_PART header = {};
  std::string boundary, headers, body;
  bool BodyInFile() const {
    const DWORD kFileBody = MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT;
    return (header.dwFlags & kFileBody) == kFileBody;
  }
};

// value starts with the type word; false when it is no MIME part record
// whose byte count matches the bytes that follow.
bool DecodeMimePart(const std::string& value, MimePartValue* part);
// The whole value (type word first); byte count, lengths and the boundary
// and headers flags are set from the pieces, the other flags kept.
std::string EncodeMimePart(const MimePartValue& part);
// The value of a header field (unfolded, without the name), empty if absent.
std::string HeaderField(const std::string& headers, const char* name);
// A parameter of a structured field value ("boundary", "name"), unquoted.
std::string FieldParameter(const std::string& value, const char* parameter);

}  // namespace notes_sa

#endif  // NOTES_SRC_MIME_INTERNAL_H

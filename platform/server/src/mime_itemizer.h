// mime_itemizer.h - a mail in native MIME form: the "Body" items of a mail note.
//
// Domino keeps an Internet mail as a sequence of "Body" items of type
// TYPE_MIME_PART, one per MIME entity in the order of the mail, each a
// MIME_PART header followed by the part's boundary line, its headers and
// its body. The itemizer cuts a normalised (CRLF) mail into such parts:
//   - the top entity: headers (all the mail's header fields) and, for a
//     multipart, its preamble; for a single part, its body;
//   - per child of a multipart: the delimiter line as boundary, then the
//     child's headers and body (nested multiparts recurse);
//   - after the last child: an epilogue part holding the closing delimiter
//     and the epilogue.
// A body too large for one item continues in further body parts without
// boundary or headers, or, when the caller asks for it as Domino's SMTP
// listener stores mail, lives whole in a "$FILE" object: the part's item
// then holds the object's name as its body text and the MIME_PART flags
// kMimePartBodyInObject | kMimePartSharedObject. A header section too large
// for one item is kept whole, as Domino keeps long headers: the part's
// object holds the header section followed by the body, and the item holds
// the boundary and the object's name, with kMimePartHasHeaders set and a
// headers length of 0 (readers that take a part's raw content as its
// headers and its object get the entity whole, headers never turn into
// body text). Concatenating boundary + headers + body of every part in
// order gives back the mail byte for byte: nothing is lost, also for mails
// whose MIME structure is broken (the rest is kept as body).
#ifndef PLATFORM_SERVER_MIME_ITEMIZER_H
#define PLATFORM_SERVER_MIME_ITEMIZER_H

#include <cstdint>
#include <string>
#include <vector>

namespace domsim {

// The MIME_PART record in front of every TYPE_MIME_PART value (packed, 20 bytes).
#pragma pack(push, 1)
struct MimePartRecord {
  uint16_t version;  // kMimePartVersion
  uint32_t flags;    // kMimePartHas* bits
  uint8_t partType;  // kMimePartType*
  uint8_t spare;
  uint16_t byteCount;  // boundary + headers + body bytes that follow
  uint16_t boundaryLength;
  uint16_t headersLength;
  uint16_t spare2;
  uint32_t spare3;
};
#pragma pack(pop)
static_assert(sizeof(MimePartRecord) == 20, "MIME_PART is 20 bytes on disk");

constexpr uint16_t kMimePartVersion = 2;
constexpr uint32_t kMimePartHasBoundary = 0x1;
constexpr uint32_t kMimePartHasHeaders = 0x2;
constexpr uint32_t kMimePartBodyInObject = 0x4;
constexpr uint32_t kMimePartSharedObject = 0x8;
constexpr uint8_t kMimePartTypeProlog = 1;
constexpr uint8_t kMimePartTypeBody = 2;
constexpr uint8_t kMimePartTypeEpilog = 3;
// Largest boundary + headers + body held in one item: item values stay well
// below the 65400 bytes the mail code accepts when it rewrites a part.
constexpr size_t kMaxPartBytes = 60000;

struct MimeSegment {
  uint8_t partType = kMimePartTypeBody;
  std::string boundary;
  std::string headers;
  std::string body;
  // The body lives in the "$FILE" object objectName (set by the caller
  // before Encode); body holds its bytes.
  bool bodyInObject = false;
  // The headers live in that object too, in front of the body (always with
  // bodyInObject): the object's bytes are headers + body.
  bool headersInObject = false;
  std::string objectName;
  // The bytes the "$FILE" object holds: body, or headers + body.
  std::string ObjectBytes() const { return headersInObject ? headers + body : body; }
  // With Split's referenceObjects: where the object's bytes lie in the
  // split mail (body and the headers kept in the object left empty).
  bool objectByReference = false;
  size_t objectOffset = 0;
  size_t objectLength = 0;
};

class MimeItemizer {
 public:
  // Cuts `mail` (CRLF line ends, header section ended by an empty line).
  // With bodiesInObjects, a body that does not fit its item is marked
  // bodyInObject instead of continuing in further parts. A header section
  // that does not fit its item is marked headersInObject (and bodyInObject)
  // whatever bodiesInObjects says: the caller must give such a segment its
  // object. With referenceObjects an object's bytes are not copied: the
  // segment says where they lie in `mail` (a large mail is then held once).
  static std::vector<MimeSegment> Split(const std::string& mail, bool bodiesInObjects = false,
                                        bool referenceObjects = false);
  // False when the segment's bytes do not fit the 16-bit length of its
  // MIME_PART (a boundary line padded past 64 KB): such a mail cannot be
  // stored in this form.
  static bool Fits(const MimeSegment& segment);
  // The item value of a segment (MIME_PART record + bytes, no type word).
  static std::string Encode(const MimeSegment& segment);
  // The inverse of Encode (a body in an object gives bodyInObject, the
  // object's name and an empty body; headers in the object also give
  // headersInObject and empty headers); false when the bytes do not hold a
  // MIME_PART.
  static bool Decode(const std::string& value, MimeSegment* segment);
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_MIME_ITEMIZER_H

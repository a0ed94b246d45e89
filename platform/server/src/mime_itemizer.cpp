// mime_itemizer.cpp - cutting a mail into native MIME parts.
#include "mime_itemizer.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace domsim {
namespace {

// Header section of an entity starting at `begin`: its length up to and
// including the empty line (0 when the entity has no empty line).
size_t HeaderSectionLength(const std::string& mail, size_t begin, size_t end) {
  // An entity that opens with the empty line gets a length of 2, so those two bytes count as its
  // headers and the body starts behind them.
  if (mail.compare(begin, 2, "\r\n") == 0) return 2;  // no headers at all
  size_t blank = mail.find("\r\n\r\n", begin);
  // The search can run past the end into a later entity. A hit that is not complete by then counts
  // as no header section, and SplitEntity treats the entity as body from its first byte.
  if (blank == std::string::npos || blank + 4 > end) return 0;
  return blank + 4 - begin;
}

// The boundary parameter of a multipart Content-Type in a header section.
std::string MultipartBoundary(const std::string& headers) {
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t eol = headers.find("\r\n", pos);
    if (eol == std::string::npos) eol = headers.size();
    std::string field = headers.substr(pos, eol - pos);
    // Unfold the continuation lines of this field.
    size_t next = eol + 2;
    while (next < headers.size() && (headers[next] == ' ' || headers[next] == '\t')) {
      size_t nextEol = headers.find("\r\n", next);
      if (nextEol == std::string::npos) nextEol = headers.size();
      field += " " + headers.substr(next, nextEol - next);
      next = nextEol + 2;
    }
    pos = next;
    // The first Content-Type field settles the answer: every path below returns, so a second one
    // is not looked at.
    if (strncasecmp(field.c_str(), "content-type:", 13) != 0) continue;
    // Lower-casing keeps the length, so positions found in this copy also hold in field, from
    // which the boundary is cut with its case intact.
    std::string lower = field;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("multipart/") == std::string::npos) return "";
    size_t key = lower.find("boundary=");
    if (key == std::string::npos) return "";
    size_t start = key + 9;
    std::string boundary;
    if (start < field.size() && field[start] == '"') {
      size_t close = field.find('"', start + 1);
      if (close == std::string::npos) return "";
      boundary = field.substr(start + 1, close - start - 1);
    } else {
      size_t stop = field.find_first_of("; \t", start);
      boundary = field.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    }
    // An empty result means "not a multipart" to SplitEntity, so an entity with a boundary of more
    // than 70 characters stays whole as body.
    return boundary.size() <= 70 ? boundary : "";
  }
  return "";
}

// Finds the next delimiter line "--B" (optionally "--B--") at a line start
// in [from, end). Returns its position or npos; sets *closing.
size_t FindDelimiter(const std::string& mail, size_t from, size_t end, const std::string& boundary, bool* closing) {
  std::string dash = "--" + boundary;
  size_t pos = from;
  while (pos < end) {
    size_t hit = mail.find(dash, pos);
    if (hit == std::string::npos || hit + dash.size() > end) return std::string::npos;
    bool atLineStart = hit == 0 || (hit >= 2 && mail.compare(hit - 2, 2, "\r\n") == 0);
    size_t after = hit + dash.size();
    bool isClosing = mail.compare(after, 2, "--") == 0;
    size_t rest = isClosing ? after + 2 : after;
    size_t eol = mail.find("\r\n", rest);
    // A delimiter counts only when a CRLF follows it. SplitEntity relies on this when it adds 2 to
    // the line end without testing for npos.
    bool onlyBlanksAfter = eol != std::string::npos && eol <= end;
    // Only blanks may follow, which tells a boundary from a longer one that begins with it: for
    // boundary "b" the line "--b2" fails on the "2".
    for (size_t i = rest; onlyBlanksAfter && i < eol; ++i) {
      if (mail[i] != ' ' && mail[i] != '\t') onlyBlanksAfter = false;
    }
    if (atLineStart && onlyBlanksAfter) {
      *closing = isClosing;
      return hit;
    }
    pos = hit + 1;
  }
  return std::string::npos;
}

// Appends body bytes [begin, end) as the body of `segment`, continuing in
// further body parts when it does not fit one item.
struct SplitOptions {
  bool inObjects = false;
  bool referenceObjects = false;
};

// Takes the segment by value, with boundary and headers already set, and adds the body in one of
// three ways: in the item, spread over further items, or in an object. At least one segment is
// pushed even for an empty range, so an entity without a body keeps its boundary and headers.
void AppendBody(const std::string& mail, size_t begin, size_t end, MimeSegment segment, const SplitOptions& options,
                std::vector<MimeSegment>* out) {
  // Headers that go into the object take no room in the item, so only the boundary is counted for
  // them.
  size_t used = segment.boundary.size() + (segment.headersInObject ? 0 : segment.headers.size());
  size_t room = used < kMaxPartBytes ? kMaxPartBytes - used : 0;
  if (segment.headersInObject || (options.inObjects && end - begin > room)) {
    segment.bodyInObject = true;
    if (options.referenceObjects) {
      // The headers kept in the object lie right before the body.
      segment.objectByReference = true;
      segment.objectOffset = segment.headersInObject ? begin - segment.headers.size() : begin;
      // With 70000 header bytes at offset 0 and 500 body bytes behind them, the offset is 0 and
      // the length 70500. Without headers in the object the length is just that of the body.
      segment.objectLength = end - segment.objectOffset;
      // Must come after the offset, which needs the headers' size. Swapping with an empty string
      // also releases the memory.
      if (segment.headersInObject) std::string().swap(segment.headers);
    } else {
      segment.body = mail.substr(begin, end - begin);
    }
    out->push_back(std::move(segment));
    return;
  }
  // With a boundary of 40 bytes and headers of 960 the room is 59000, so a body of 130000 bytes is
  // cut into 59000, 60000 and 11000.
  size_t take = std::min(room, end - begin);
  segment.body = mail.substr(begin, take);
  out->push_back(segment);
  for (begin += take; begin < end; begin += kMaxPartBytes) {
    MimeSegment more;
    more.partType = kMimePartTypeBody;
    more.body = mail.substr(begin, std::min(kMaxPartBytes, end - begin));
    out->push_back(more);
  }
}

// An entity in [begin, end) whose boundary line (if any) is `boundaryLine`.
void SplitEntity(const std::string& mail, size_t begin, size_t end, const std::string& boundaryLine, uint8_t partType,
                 int depth, const SplitOptions& options, std::vector<MimeSegment>* out) {
  MimeSegment segment;
  segment.partType = partType;
  segment.boundary = boundaryLine;
  size_t headersLength = HeaderSectionLength(mail, begin, end);
  // Headers that do not fit one item go into the part's object, in front
  // of its body: they stay headers.
  segment.headersInObject = headersLength > 0 && headersLength + boundaryLine.size() > kMaxPartBytes;
  segment.headers = mail.substr(begin, headersLength);
  size_t bodyBegin = begin + headersLength;
  // The depth limit bounds the recursion: a multipart 20 levels down is not opened but stays as
  // body of its parent's child.
  std::string boundary = depth < 20 ? MultipartBoundary(segment.headers) : "";
  bool closing = false;
  size_t first = boundary.empty() ? std::string::npos : FindDelimiter(mail, bodyBegin, end, boundary, &closing);
  // A multipart without an opening delimiter, or whose first delimiter is already the closing one,
  // has no children to cut out and is kept as a single part.
  if (first == std::string::npos || closing) {
    AppendBody(mail, bodyBegin, end, segment, options, out);
    return;
  }
  AppendBody(mail, bodyBegin, first, segment, options, out);  // the preamble
  size_t delimiter = first;
  for (;;) {
    size_t lineEnd = mail.find("\r\n", delimiter) + 2;
    std::string line = mail.substr(delimiter, lineEnd - delimiter);
    bool nextClosing = false;
    size_t next = FindDelimiter(mail, lineEnd, end, boundary, &nextClosing);
    // The child runs right up to the next delimiter, so the CRLF before that delimiter stays in
    // the child's body. Dropping it would break the byte-for-byte concatenation.
    size_t childEnd = next == std::string::npos ? end : next;
    // A nested multipart searches only inside its child's range, so a missing inner closing line
    // cannot swallow the outer siblings.
    SplitEntity(mail, lineEnd, childEnd, line, kMimePartTypeBody, depth + 1, options, out);
    if (next == std::string::npos) return;  // no closing delimiter: the child kept the rest
    if (nextClosing) {
      size_t closeEnd = mail.find("\r\n", next);
      closeEnd = closeEnd == std::string::npos || closeEnd + 2 > end ? end : closeEnd + 2;
      // The closing line becomes this segment's boundary. The epilogue goes through AppendBody
      // like other text, so a long one continues in parts of the body type or in an object.
      MimeSegment epilog;
      epilog.partType = kMimePartTypeEpilog;
      epilog.boundary = mail.substr(next, closeEnd - next);
      AppendBody(mail, closeEnd, end, epilog, options, out);
      return;
    }
    delimiter = next;
  }
}

}  // namespace

// An empty mail still gives one segment, with all its strings empty. With referenceObjects the
// offsets count from the start of this mail, so the caller needs the same bytes when it fills the
// objects.
std::vector<MimeSegment> MimeItemizer::Split(const std::string& mail, bool bodiesInObjects, bool referenceObjects) {
  std::vector<MimeSegment> segments;
  SplitOptions options;
  options.inObjects = bodiesInObjects;
  options.referenceObjects = referenceObjects;
  SplitEntity(mail, 0, mail.size(), "", kMimePartTypeBody, 0, options, &segments);
  return segments;
}

// Counts what Encode will write, so the object name has to be set before the call. It must hold
// before Encode, whose casts to 16 bits would wrap for a larger sum.
bool MimeItemizer::Fits(const MimeSegment& segment) {
  const bool inObject = segment.bodyInObject || segment.headersInObject;
  const std::string& body = inObject ? segment.objectName : segment.body;
  size_t headers = segment.headersInObject ? 0 : segment.headers.size();
  return segment.boundary.size() + headers + body.size() <= 0xFFFF;
}

std::string MimeItemizer::Encode(const MimeSegment& segment) {
  MimePartRecord record;
  std::memset(&record, 0, sizeof record);
  record.version = kMimePartVersion;
  const bool inObject = segment.bodyInObject || segment.headersInObject;
  const std::string& body = inObject ? segment.objectName : segment.body;
  // An empty string with a lasting address lets itemHeaders be a reference in both cases, without
  // copying the headers.
  static const std::string kNone;
  const std::string& itemHeaders = segment.headersInObject ? kNone : segment.headers;
  // The headers flag is also set when the headers lie in the object, although their length in the
  // record is then 0. Decode recognises the case by this pair.
  record.flags = (segment.boundary.empty() ? 0 : kMimePartHasBoundary) |
                 (segment.headers.empty() && !segment.headersInObject ? 0 : kMimePartHasHeaders) |
                 (inObject ? kMimePartBodyInObject | kMimePartSharedObject : 0);
  record.partType = segment.partType;
  record.byteCount = static_cast<uint16_t>(segment.boundary.size() + itemHeaders.size() + body.size());
  record.boundaryLength = static_cast<uint16_t>(segment.boundary.size());
  record.headersLength = static_cast<uint16_t>(itemHeaders.size());
  std::string value(reinterpret_cast<const char*>(&record), sizeof record);
  return value + segment.boundary + itemHeaders + body;
}

bool MimeItemizer::Decode(const std::string& value, MimeSegment* segment) {
  if (value.size() < sizeof(MimePartRecord)) return false;
  MimePartRecord record;
  std::memcpy(&record, value.data(), sizeof record);
  size_t bytes = value.size() - sizeof record;
  // The byte count must match the rest of the value exactly, and boundary plus headers may not
  // exceed it. Both checks come before the first write, so a refused value leaves the segment as
  // it was.
  if (record.byteCount != bytes || record.boundaryLength + record.headersLength > bytes) return false;
  segment->partType = record.partType;
  segment->boundary = value.substr(sizeof record, record.boundaryLength);
  segment->headers = value.substr(sizeof record + record.boundaryLength, record.headersLength);
  segment->body = value.substr(sizeof record + record.boundaryLength + record.headersLength);
  const uint32_t kInObject = kMimePartBodyInObject | kMimePartSharedObject;
  segment->bodyInObject = (record.flags & kInObject) == kInObject;
  segment->headersInObject =
      segment->bodyInObject && (record.flags & kMimePartHasHeaders) != 0 && record.headersLength == 0;
  segment->objectName.clear();
  // The bytes behind the headers were read as the body; for a part in an object they are the
  // object's name, and the swap leaves the body empty.
  if (segment->bodyInObject) segment->objectName.swap(segment->body);
  return true;
}

}  // namespace domsim

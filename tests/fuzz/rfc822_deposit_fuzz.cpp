// Fuzz target: an Internet mail as the SMTP deposit takes it: the RFC 822
// header section and body, address lists, encoded words, the Date field,
// and the cut into MIME parts that become the mail note's "Body" items.
//
// Every part whose bytes fit a MIME_PART record must decode to itself, no
// header section may be left as body text, and the parts must give back the
// mail byte for byte.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "mime_itemizer.h"
#include "rfc822_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  domsim::Rfc822Message message;
  std::string error;
  if (!message.Parse(bytes, &error)) return 0;
  for (const char* name : {"From", "To", "Cc", "Bcc", "Reply-To", "Sender"}) {
    domsim::Rfc822Message::ParseAddressList(message.Field(name));
  }
  domsim::Rfc822Message::DecodeEncodedWords(message.Field("Subject"));
  domsim::Rfc822Message::DecodeEncodedWords(message.Field("From"));
  time_t posted = 0;
  domsim::Rfc822Message::ParseDate(message.Field("Date"), &posted);
  message.PrependField("Received", "from fuzz by Mail01; Thu, 17 Dec 2026 10:00:00 +0000");

  std::string whole;
  for (domsim::MimeSegment& segment : domsim::MimeItemizer::Split(message.normalized())) {
    whole += segment.boundary + segment.headers + segment.body;
    // A header section is never body text; one too large for its item
    // lives in the part's object.
    if (!segment.headersInObject && !segment.headers.empty() &&
        segment.boundary.size() + segment.headers.size() > domsim::kMaxPartBytes)
      std::abort();
    if (segment.bodyInObject) segment.objectName = "ATT00000";
    if (!domsim::MimeItemizer::Fits(segment)) continue;
    domsim::MimeSegment decoded;
    if (!domsim::MimeItemizer::Decode(domsim::MimeItemizer::Encode(segment), &decoded) ||
        decoded.partType != segment.partType || decoded.boundary != segment.boundary ||
        decoded.headersInObject != segment.headersInObject || decoded.bodyInObject != segment.bodyInObject) {
      std::abort();
    }
    if (segment.bodyInObject ? decoded.objectName != segment.objectName ||
                                   decoded.headers != (segment.headersInObject ? "" : segment.headers)
                             : decoded.headers != segment.headers || decoded.body != segment.body) {
      std::abort();
    }
  }
  if (whole != message.normalized()) std::abort();
  return 0;
}

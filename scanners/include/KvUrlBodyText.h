// KvUrlBodyText.h - a MIME text body as a mail program shows it, in UTF-8,
// for the URL scan.
//
// The URL extractor finds URLs in bytes; a body in Shift_JIS, ISO-8859-x,
// KOI8-R or UTF-16 holds a host such as "例子.test" or "bücher.test" only in
// its charset's bytes. A text/* body with bytes beyond printable ASCII is
// converted from its declared charset (detected when none is declared) to
// UTF-8 before the URLs are searched; an ASCII body is read as it is.
#ifndef SCANNERS_KVURLBODYTEXT_H
#define SCANNERS_KVURLBODYTEXT_H

#include <string>

class KvUrlBodyText {
 public:
  // Makes *text (a body as decoded from its transfer encoding, of that
  // content type and charset, either possibly "") UTF-8. True when *text is
  // UTF-8 now (an ASCII body as it is, or converted); false, *text
  // untouched, when the body is not text/* or its charset is not known.
  static bool ToUtf8(std::string* text, const char* contentType, const char* charset);
};

#endif  // SCANNERS_KVURLBODYTEXT_H

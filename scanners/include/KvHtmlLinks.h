// KvHtmlLinks.h - the links of an HTML text as a browser reads them, for the
// URL scan.
//
// A browser decodes the character references of an attribute value, drops
// the tabs and line breaks inside it and trims its spaces before it reads
// the value as a URL; it takes "//host" as a link to that host and any run of
// '/' or '\' after "http:" as the two slashes. The URL extractor reads bytes,
// so such a link written "h&#116;tp://", "http://&#x6d;alware.test",
// "ht<tab>tp://", "//host" or "http:host" is not found in the bytes, or is
// found with another host. KvHtmlLinks gives the link attributes (href, src,
// action, formaction, background) whose http, https or "//" link reads
// differently up to the end of its host: each once, as "http://" or
// "https://" and the rest of the value, one a line. A value whose link reads
// as written gives nothing: the bytes already hold it. The URL of a
// <meta http-equiv="refresh" content="0; url=..."> is read the same way; a
// "//host" link takes the scheme of the document's first <base href>, http
// when there is none. In a UTF-8 text a numeric reference beyond ASCII
// ("&#20363;", "&#xFC;") is read as its character, so a link to
// "http://&#20363;&#23376;.test" is given as "http://例子.test".
#ifndef SCANNERS_KVHTMLLINKS_H
#define SCANNERS_KVHTMLLINKS_H

#include <string>

class KvHtmlLinks {
 public:
  // The references read: those of ASCII characters only (a text in another
  // charset), or every numeric reference, in UTF-8 (a UTF-8 text).
  enum References { kAsciiReferences, kUnicodeReferences };

  // The links of html that its bytes do not show, one a line ("" for none).
  // Linear in the text; the result holds at most each link value once and a
  // few bytes more a link.
  static std::string HiddenLinks(const std::string& html, References references = kAsciiReferences);

  // One attribute value as a browser reads it: references decoded, tabs and
  // line breaks dropped, leading and trailing spaces trimmed.
  static std::string ReadValue(const std::string& value, References references = kAsciiReferences);
  // The http or https link of a value read by ReadValue, with "http://" or
  // "https://" in front ("//host" takes relativeScheme); "" when the value
  // is no such link.
  static std::string LinkOf(const std::string& read, const char* relativeScheme = "http://");
  // The URL of a refresh's content ("5; url='...'"), as a browser reads it:
  // after the delay, its ';' or ',', "url" and '=', in its quotes if quoted.
  static std::string RefreshUrl(const std::string& content);
};

#endif  // SCANNERS_KVHTMLLINKS_H

// content_extract.h - turning the parts of a mail into the texts rules read.
//
// MIME work is GMime's (header decoding of RFC 2047 words, content-type
// parsing, attached messages parsed and walked); HTML is read by libxml2's
// forgiving HTML parser (text without scripts and styles, link targets);
// URLs in plain text are found with one PCRE pattern. Nothing here parses
// MIME or HTML by hand.
#ifndef KORVI_CONTENT_EXTRACT_H
#define KORVI_CONTENT_EXTRACT_H

#include <functional>
#include <string>
#include <vector>

namespace korvi {

// Converts text from a charset into UTF-8; false when it cannot.
using CharsetConverter = std::function<bool(const std::string& charset, const std::string& in, std::string* out)>;

// The texts of one mail that the rules are matched against.
struct MailTexts {
  std::string subject;
  std::string from;
  std::vector<std::pair<std::string, std::string>> headers;  // decoded name, value
  std::vector<std::string> bodies;                           // text of text parts
  std::vector<std::string> htmlSources;                      // HTML parts as sent
  std::vector<std::string> urls;                             // in order found, no duplicates
  std::vector<std::string> fileNames;
  std::vector<std::string> contentTypes;  // "type/subtype", lower case
  void AddUrl(const std::string& url);
};

class ContentExtractor {
 public:
  // Process-wide set-up of GMime and libxml2; safe to call many times.
  static void InitLibraries();

  ContentExtractor(MailTexts* texts, const CharsetConverter& converter, size_t partLimit, int nestedDepth,
                   size_t maxUrls)
      : texts_(texts), converter_(converter), partLimit_(partLimit), nestedDepth_(nestedDepth), maxUrls_(maxUrls) {}

  // A header field as it came in the message (value possibly with encoded
  // words); declaredCharset is the charset raw 8-bit bytes are in, if known.
  void AddHeader(const std::string& name, const std::string& value, const std::string& declaredCharset);
  // A decoded body part.
  void AddBody(const std::string& content, const std::string& contentType, const std::string& charset,
               const std::string& fileName);

  // Lower-case "type/subtype" of a Content-Type value ("text/plain" when empty).
  static std::string MediaType(const std::string& contentTypeValue);
  // Text and link targets of an HTML document.
  static void HtmlToText(const std::string& html, std::string* text, std::vector<std::string>* links);
  // URLs written in plain text ("http://", "https://", "www.").
  static void FindUrls(const std::string& text, std::vector<std::string>* urls);

 private:
  std::string ToUtf8(const std::string& text, const std::string& charset);
  void AddText(const std::string& utf8, bool html);
  void AddAttachedMessage(const std::string& raw, int depth);

  MailTexts* texts_;
  CharsetConverter converter_;
  size_t partLimit_;
  int nestedDepth_;
  size_t maxUrls_;
};

}  // namespace korvi

#endif  // KORVI_CONTENT_EXTRACT_H

// html_reader_text.h - the text a reader of an HTML body sees: tags and
// comments out (a tag or comment between letters joins them, a block tag
// breaks the line), the contents of script, style and head elements out,
// character references (named and numeric) decoded, characters that show
// nothing (soft hyphen, zero-width marks) out and runs of blanks one blank.
// The filters scan this text beside the markup, so that wording spelt with
// references or split by tags is found as a reader reads it.
#ifndef LUMBRIN_DISPATCH_HTML_READER_TEXT_H
#define LUMBRIN_DISPATCH_HTML_READER_TEXT_H

#include <cstddef>
#include <string>

class CHtmlReaderText {
 public:
  // UTF-8 markup in, UTF-8 text out.
  static std::string FromMarkup(const char* utf8, size_t length);
  // True for a Content-Type value of HTML ("text/html", any case, with or
  // without parameters).
  static bool IsHtmlType(const char* contentType);

 private:
  static void AppendUtf8(unsigned long codePoint, std::string* out);
  // Decodes the reference at text[at] ('&'); the bytes it used, 0 if none.
  static size_t DecodeReference(const char* text, size_t length, size_t at, std::string* out);
  // Skips the tag, comment or declaration at text[at] ('<'); its end, and
  // whether it breaks a line and whether it opens an element whose contents
  // are never shown (its name in *hidden).
  static size_t SkipMarkup(const char* text, size_t length, size_t at, bool* breaks, std::string* hidden);
};

#endif  // LUMBRIN_DISPATCH_HTML_READER_TEXT_H

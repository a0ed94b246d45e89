// shown_text.h - the text a mail program shows for a text body whose bytes
// read otherwise: format=flowed lines joined (RFC 3676) and text/enriched
// or text/richtext without its commands (RFC 1896, RFC 1341). A word split
// over a flowed line end or between two commands is one word on screen.
#ifndef KVMSG_SHOWN_TEXT_H
#define KVMSG_SHOWN_TEXT_H

#include <string>

namespace kvmsg {

class ShownText {
 public:
  // True when a flowed line (one that ends in a blank, not the signature
  // separator "-- ") goes on in the next line of the same quote depth: only
  // then is the text shown otherwise than its lines read.
  static bool HasFlowedLine(const std::string& text);
  // The paragraphs of a format=flowed text, one a line, each with its quote
  // marks; with delete_space (delsp=yes) the blank that ends a flowed line
  // is dropped where the lines join, else it stays between them.
  static std::string Unflowed(const std::string& text, bool delete_space);
  // The text of text/enriched: commands left out ("<<" is "<"), the content
  // of <param> dropped, a lone line end shown as a blank and n > 1 of them as
  // n - 1 (inside <nofill> every line end stays).
  static std::string Enriched(const std::string& text);
  // The text of text/richtext: commands left out, <lt> shown as "<", <nl>
  // and <np> as line ends, the content of <comment> dropped, every line end
  // of the bytes a blank.
  static std::string Richtext(const std::string& text);
};

}  // namespace kvmsg

#endif  // KVMSG_SHOWN_TEXT_H

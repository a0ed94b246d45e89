// rfc822_message.h - an Internet mail file as the SMTP deposit reads it.
//
// Parse() checks that the bytes are an RFC 822 message (a header section of
// "Name: value" fields, continuation lines starting with a blank, ended by
// an empty line or the end of the file) and splits it into header fields
// and body. Line ends are normalised to CRLF, the form a mail has on the
// wire and in the mail box. Helpers pull addresses out of address lists,
// decode RFC 2047 encoded words into UTF-8 and read RFC 822 dates.
#ifndef PLATFORM_SERVER_RFC822_MESSAGE_H
#define PLATFORM_SERVER_RFC822_MESSAGE_H

#include <ctime>
#include <string>
#include <vector>

namespace domsim {

struct HeaderField {
  std::string name;   // as written
  std::string value;  // unfolded, blanks trimmed, not decoded
};

class Rfc822Message {
 public:
  // False with a reason in `error` when the bytes are not an RFC 822 mail.
  bool Parse(const std::string& bytes, std::string* error);

  const std::vector<HeaderField>& fields() const { return fields_; }
  // The first field of that name (no case), unfolded; empty when absent.
  std::string Field(const std::string& name) const;
  bool HasField(const std::string& name) const;
  // The whole message with CRLF line ends (header section, empty line, body).
  const std::string& normalized() const { return normalized_; }
  // Byte offset in normalized() where the body starts.
  size_t body_offset() const { return bodyOffset_; }
  // Prepends a header line (a trace field such as "Received").
  void PrependField(const std::string& name, const std::string& value);
  // Frees the normalised text (the fields stay): for a caller that has
  // taken what it needs of a large mail.
  void ReleaseText() { std::string().swap(normalized_); }

  // The addr-specs of an address list ("A <a@x>, b@y, grp: c@z;").
  static std::vector<std::string> ParseAddressList(const std::string& value);
  // Decodes RFC 2047 encoded words (B and Q) into UTF-8; words in an
  // unknown charset are kept as written.
  static std::string DecodeEncodedWords(const std::string& value);
  // Reads an RFC 822 date ("Mon, 2 Jan 2006 15:04:05 +0900"); false when
  // it cannot.
  static bool ParseDate(const std::string& value, time_t* utc);

 private:
  std::vector<HeaderField> fields_;
  std::string normalized_;
  size_t bodyOffset_ = 0;
};

}  // namespace domsim

#endif  // PLATFORM_SERVER_RFC822_MESSAGE_H

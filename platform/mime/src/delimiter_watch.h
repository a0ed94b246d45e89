// delimiter_watch.h - whether a body's bytes, written as they are, would
// hold the delimiter of a multipart around it at the start of a line. Such
// a line ends the body there, and what follows becomes parts of the
// sender's making (a decoded subject or file name put into the text, or a
// delimiter the body hid in quoted-printable, which the encoder does not
// escape). Base64 holds no "--": a body that would is written in base64.
#ifndef KVMSG_DELIMITER_WATCH_H
#define KVMSG_DELIMITER_WATCH_H

#include <cstddef>
#include <string>
#include <vector>

namespace kvmsg {

class EntityImpl;

class DelimiterWatch {
 public:
  // The delimiters of every multipart around entity.
  explicit DelimiterWatch(const EntityImpl* entity);
  // The body's bytes, in order, in pieces of any size.
  void Feed(const char* data, size_t size);
  bool Found() const { return found_; }

 private:
  std::vector<std::string> delimiters_;
  size_t longest_ = 0;
  std::string carry_;        // the last bytes fed, to find a delimiter across pieces
  bool carry_at_start_ = true;  // carry_ begins the body
  bool found_ = false;
};

}  // namespace kvmsg

#endif  // KVMSG_DELIMITER_WATCH_H

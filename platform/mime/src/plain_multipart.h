// plain_multipart.h - recognises a message of one multipart of plain leaf
// parts that GMime reads with nothing to warn about, so that its tree can be
// built from the bytes alone (GMime's build and release of the objects are
// most of such a mail's parse, and a located tree drops them anyway).
#ifndef KVMSG_SRC_PLAIN_MULTIPART_H
#define KVMSG_SRC_PLAIN_MULTIPART_H

#include <cstddef>
#include <string>

namespace kvmsg {

// Strict on purpose: the message's head as PlainLeafHead takes a multipart
// head; every line of its body that begins with "--" is one of its
// delimiters or, once, its closing delimiter, each exactly and ended by a
// line break; at least one part, each with a head PlainLeafHead takes as a
// part's head and a body after it. Anything else (nesting, a line GMime might read as a
// boundary, a mail cut before its closing delimiter) goes through GMime.
class PlainMultipart {
 public:
  PlainMultipart(const char* data, size_t size);
  bool Holds() const { return holds_; }
  const std::string& Boundary() const { return boundary_; }
  size_t PartCount() const { return parts_; }

 private:
  bool Check(const char* data, size_t size);

  std::string boundary_;
  size_t parts_ = 0;
  bool holds_ = false;
};

}  // namespace kvmsg

#endif  // KVMSG_SRC_PLAIN_MULTIPART_H

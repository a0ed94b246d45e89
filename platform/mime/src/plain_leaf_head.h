// plain_leaf_head.h - recognises a message whose header section GMime reads
// as a single leaf part with nothing to warn about, so that its tree can be
// built from the bytes alone (GMime's message build is most of a small
// part's parse, and a located tree drops GMime's objects anyway).
#ifndef KVMSG_SRC_PLAIN_LEAF_HEAD_H
#define KVMSG_SRC_PLAIN_LEAF_HEAD_H

#include <cstddef>
#include <string>

namespace kvmsg {

// Strict on purpose: only header sections of 7-bit, unfolded fields, ended by
// an empty line: the content fields GMime knows, each at most once, with a
// plain type and plain parameters; a message's own fields, those GMime
// questions when repeated at most once, address lists in their plainest form.
// Anything else (a multipart, a message, a repeated or encoded field, an
// unknown content field, a parameter or address GMime would question) goes
// through GMime.
//
// For a message's own head, kMultipartHead asks instead for a multipart
// (mixed, alternative or related) with a plain boundary and no transfer
// encoding, the other fields checked as above. kPartHead is a leaf's head
// inside a multipart: content fields only (GMime questions other repeated
// fields there that it leaves alone in a message's head).
class PlainLeafHead {
 public:
  enum Kind { kLeaf, kMultipartHead, kPartHead };
  PlainLeafHead(const char* data, size_t size, Kind kind = kLeaf);
  bool Holds() const { return holds_; }
  // Where the body begins (after the empty line); valid when Holds().
  size_t BodyBegin() const { return body_begin_; }
  // The multipart's boundary (kMultipartHead).
  const std::string& Boundary() const { return boundary_; }

 private:
  bool Check();
  bool CheckField(const char* name, size_t name_length, const char* value, size_t value_length);
  bool CheckMessageField(const char* name, size_t name_length, const char* value, size_t value_length);
  static bool CheckAddressList(const char* at, const char* end);
  static bool CheckAddressSpec(const char** at, const char* end);
  static bool IsNameChar(char c);
  static bool CheckType(const char* value, size_t length, bool* leaf);
  static bool CheckDisposition(const char* value, size_t length);
  static bool CheckEncoding(const char* value, size_t length);
  static bool CheckParameters(const char* at, const char* end);
  bool CheckMultipartType(const char* value, size_t length);

  const char* data_;
  size_t size_;
  Kind kind_;
  unsigned seen_ = 0;  // one bit per known field
  size_t body_begin_ = 0;
  std::string boundary_;
  bool holds_ = false;
};

}  // namespace kvmsg

#endif  // KVMSG_SRC_PLAIN_LEAF_HEAD_H

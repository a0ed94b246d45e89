// plain_leaf_head.h - recognises a message whose header section GMime reads
// as a single leaf part with nothing to warn about, so that its tree can be
// built from the bytes alone (GMime's message build is most of a small
// part's parse, and a located tree drops GMime's objects anyway).
#ifndef KVMSG_SRC_PLAIN_LEAF_HEAD_H
#define KVMSG_SRC_PLAIN_LEAF_HEAD_H

#include <cstddef>

namespace kvmsg {

// Strict on purpose: only header sections of 7-bit, unfolded fields, ended by
// an empty line: the content fields GMime knows, each at most once, with a
// plain type and plain parameters; a message's own fields, those GMime
// questions when repeated at most once, address lists in their plainest form.
// Anything else (a multipart, a message, a repeated or encoded field, an
// unknown content field, a parameter or address GMime would question) goes
// through GMime.
class PlainLeafHead {
 public:
  PlainLeafHead(const char* data, size_t size);
  bool Holds() const { return holds_; }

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

  const char* data_;
  size_t size_;
  unsigned seen_ = 0;  // one bit per known field
  bool holds_ = false;
};

}  // namespace kvmsg

#endif  // KVMSG_SRC_PLAIN_LEAF_HEAD_H

// KvMimeBareHead.h - recognises the bytes of a MIME part that hold only the
// header section of a multipart: a parse of them gives a multipart without
// children, no entity with a body and no other reading, so a walk that reads
// bodies has nothing to find in it.
//
// The test is strict: every field is well formed 7-bit text, there is one
// Content-Type naming a multipart type, at most one transfer encoding and
// one boundary parameter (more would give other readings), and nothing but
// line breaks after the empty line. Anything else answers false and is
// parsed as before.
#ifndef SERVERTASK_KVMIMEBAREHEAD_H
#define SERVERTASK_KVMIMEBAREHEAD_H

#include <stddef.h>

class KvMimeBareHead {
 public:
  KvMimeBareHead(const char* bytes, size_t size) : m_bytes(bytes), m_size(size) {}
  bool Holds() const;

 private:
  // One field's name and its unfolded value (length-limited views).
  bool ReadField(size_t* at, size_t* nameBegin, size_t* nameEnd, size_t* valueBegin, size_t* valueEnd) const;
  bool IsMultipartType(size_t begin, size_t end) const;
  size_t CountBoundaries(size_t begin, size_t end) const;
  bool NameIs(size_t begin, size_t end, const char* name) const;

  const char* m_bytes;
  size_t m_size;
};

#endif  // SERVERTASK_KVMIMEBAREHEAD_H

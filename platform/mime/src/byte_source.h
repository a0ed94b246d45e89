// byte_source.h - random access to the bytes a message was parsed from,
// whether they sit in memory or in a file, and a GMime stream over them.
#ifndef KVMSG_BYTE_SOURCE_H
#define KVMSG_BYTE_SOURCE_H

#include <gmime/gmime.h>

#include <cstdint>
#include <memory>
#include <string>

#include "resource_locator.h"

namespace kvmsg {

class ByteSource {
 public:
  // Takes over the locator. Null when a file cannot be opened.
  static std::shared_ptr<ByteSource> Open(KvMsgResourceLocator* locator);
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  uint64_t Size() const { return size_; }
  // Copies [offset, offset + length) into out (clamped to the size).
  bool Read(uint64_t offset, uint64_t length, std::string* out) const;
  // Calls sink(chunk, n) for the bytes of [offset, offset + length), in
  // chunks; stops and answers false when sink answers false.
  template <typename Sink>
  bool ForEachChunk(uint64_t offset, uint64_t length, Sink sink) const;
  // A new GMime stream over [begin, end) (caller unrefs).
  GMimeStream* NewStream(uint64_t begin, uint64_t end) const;
  // Memory sources: the bytes; null for files.
  const char* Memory() const { return memory_; }

 private:
  ByteSource() = default;
  bool ReadChunk(uint64_t offset, size_t length, char* out) const;

  std::unique_ptr<KvMsgResourceLocator, void (*)(KvMsgResourceLocator*)> locator_{nullptr, nullptr};
  const char* memory_ = nullptr;  // memory sources
  int fd_ = -1;                   // file sources
  uint64_t size_ = 0;
};

template <typename Sink>
bool ByteSource::ForEachChunk(uint64_t offset, uint64_t length, Sink sink) const {
  if (offset >= size_) return true;
  length = std::min(length, size_ - offset);
  if (memory_) return sink(memory_ + offset, static_cast<size_t>(length));
  char chunk[65536];
  while (length > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof chunk));
    if (!ReadChunk(offset, n, chunk)) return false;
    if (!sink(static_cast<const char*>(chunk), n)) return false;
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace kvmsg

#endif  // KVMSG_BYTE_SOURCE_H

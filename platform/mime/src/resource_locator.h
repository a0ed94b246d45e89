// resource_locator.h - the library's resource locators (memory or file),
// their readers and writers, and a spilling buffer that builds an owned
// resource in memory up to the memory bound and in a temporary file beyond.
#ifndef KVMSG_RESOURCE_LOCATOR_H
#define KVMSG_RESOURCE_LOCATOR_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kvmsg/kvmsg.h"

namespace kvmsg {

// Readers and writers with a public destructor, so that their locator can own them.
class ReaderBase : public KvMsgReader {
 public:
  ~ReaderBase() override = default;
};
class WriterBase : public KvMsgWriter {
 public:
  ~WriterBase() override = default;
};

class ResourceLocator : public KvMsgResourceLocator {
 public:
  // Memory over the caller's buffer (not owned, not freed).
  static ResourceLocator* OverBuffer(void* buffer, uint64_t capacity, uint64_t length);
  // Owned memory: a copy of length bytes, room for capacity (at most the
  // memory bound); an input beyond the bound goes to a temporary file.
  static ResourceLocator* OwnedCopy(const void* data, uint64_t capacity, uint64_t length);
  // A file; with remove_on_delete the file is removed with the locator.
  static ResourceLocator* OnFile(const std::string& path, bool remove_on_delete);

  ~ResourceLocator() override;
  ResourceLocator(const ResourceLocator&) = delete;
  ResourceLocator& operator=(const ResourceLocator&) = delete;

  int GetKind() const override { return kind_; }
  const void* GetData() const override;
  const char* GetPath() const override { return kind_ == KVMSG_RESOURCE_FILE ? path_.c_str() : nullptr; }
  uint64_t GetSize() const override;
  uint64_t GetCapacity() const override { return kind_ == KVMSG_RESOURCE_FILE ? 0 : capacity_; }
  KvMsgWriter* OpenWriter(int flags) override;
  void CloseWriter(KvMsgWriter* writer) override;
  KvMsgReader* OpenReader() override;
  void ReleaseReader(KvMsgReader* reader) override;

  // Memory resources: the bytes held (null for a file).
  const char* MemoryBytes() const;
  // Memory writer support: room left, and append of at most that room
  // (answers the bytes taken: 0 when owned storage cannot grow).
  uint64_t MemoryRoom() const { return capacity_ - size_; }
  uint64_t MemoryAppend(const void* data, uint64_t length);
  void MemoryReset() { size_ = 0; }
  void ForgetWriter() { writer_.reset(); }

 private:
  ResourceLocator() = default;

  int kind_ = KVMSG_RESOURCE_MEMORY;
  char* external_ = nullptr;                          // caller's buffer, or null when owned
  std::vector<char> owned_;                           // owned memory content (size() == size_)
  uint64_t capacity_ = 0;                             // memory: bytes it may hold
  uint64_t size_ = 0;                                 // memory: bytes held
  std::string path_;                                  // file resources
  bool remove_on_delete_ = false;                     // file resources
  std::unique_ptr<WriterBase> writer_;                // the open writer, if any
  std::vector<std::unique_ptr<ReaderBase>> readers_;  // open readers
};

// Collects bytes in memory up to the memory bound and moves them to a
// temporary file beyond it. Take() hands the result over as an owned
// resource (memory or file removed with the locator).
class SpillingBuffer {
 public:
  SpillingBuffer();
  ~SpillingBuffer();
  SpillingBuffer(const SpillingBuffer&) = delete;
  SpillingBuffer& operator=(const SpillingBuffer&) = delete;

  bool Append(const void* data, size_t length);  // false on an I/O failure
  uint64_t Size() const { return size_; }
  bool Failed() const { return failed_; }
  ResourceLocator* Take();  // null after a failure

 private:
  std::string memory_;
  std::FILE* file_ = nullptr;
  std::string path_;
  uint64_t size_ = 0;
  bool failed_ = false;
};

// Reads a whole locator into memory (for small inputs) - false on failure.
bool ReadAll(KvMsgResourceLocator* locator, std::string* out);

}  // namespace kvmsg

#endif  // KVMSG_RESOURCE_LOCATOR_H

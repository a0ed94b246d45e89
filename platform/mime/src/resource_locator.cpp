// resource_locator.cpp - memory and file resources with their readers and
// writers. A memory writer accepts bytes up to the capacity only: the mail
// model relies on a short write to learn that it must move to a file.
#include "resource_locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "library_state.h"

namespace kvmsg {
namespace {

// Asks the owner for size and bytes on each Read, so appends made between two reads are seen even
// when owned storage has moved.
class MemoryReader : public ReaderBase {
 public:
  explicit MemoryReader(const ResourceLocator* owner) : owner_(owner) {}
  long Read(void* buffer, size_t size) override {
    uint64_t total = owner_->GetSize();
    // Also keeps the subtraction below from wrapping: at position 10, after a reopened writer has
    // set the size to 0, the answer is 0 bytes.
    if (position_ >= total) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, total - position_));
    std::memcpy(buffer, owner_->MemoryBytes() + position_, n);
    position_ += n;
    return static_cast<long>(n);
  }

 private:
  const ResourceLocator* owner_;
  uint64_t position_ = 0;
};

class FileReader : public ReaderBase {
 public:
  explicit FileReader(std::FILE* file) : file_(file) {}
  ~FileReader() override { std::fclose(file_); }
  long Read(void* buffer, size_t size) override {
    size_t n = std::fread(buffer, 1, size, file_);
    // fread answers 0 both at the end and on an error, so ferror decides. Bytes read before an
    // error are still handed out; -1 comes once a call gets none.
    if (n == 0 && std::ferror(file_)) return -1;
    return static_cast<long>(n);
  }

 private:
  std::FILE* file_;
};

// Moves up to length bytes in chunks and answers how many the writer took. A smaller answer may
// mean the end of the input, a read error or a full writer; the reader has then already passed any
// bytes the writer refused.
size_t CopyFromReader(KvMsgWriter* writer, KvMsgReader* reader, size_t length) {
  if (!reader) return 0;
  char chunk[65536];
  size_t copied = 0;
  while (copied < length) {
    long got = reader->Read(chunk, std::min(sizeof chunk, length - copied));
    if (got <= 0) break;
    size_t put = writer->Write(chunk, static_cast<size_t>(got));
    copied += put;
    if (put < static_cast<size_t>(got)) break;
  }
  return copied;
}

class MemoryWriter : public WriterBase {
 public:
  explicit MemoryWriter(ResourceLocator* owner) : owner_(owner) {}
  size_t Write(const void* data, size_t length) override {
    // With capacity 10, 7 bytes held and 5 offered, 3 are taken. This clamp is what keeps
    // MemoryAppend, which checks no bounds, inside the buffer.
    size_t n = static_cast<size_t>(std::min<uint64_t>(length, owner_->MemoryRoom()));
    return n > 0 ? static_cast<size_t>(owner_->MemoryAppend(data, n)) : 0;
  }
  size_t Copy(KvMsgReader* reader, size_t length) override { return CopyFromReader(this, reader, length); }

 private:
  ResourceLocator* owner_;
};

class FileWriter : public WriterBase {
 public:
  explicit FileWriter(std::FILE* file) : file_(file) {}
  ~FileWriter() override { std::fclose(file_); }
  size_t Write(const void* data, size_t length) override { return std::fwrite(data, 1, length, file_); }
  size_t Copy(KvMsgReader* reader, size_t length) override { return CopyFromReader(this, reader, length); }

 private:
  std::FILE* file_;
};

}  // namespace

ResourceLocator* ResourceLocator::OverBuffer(void* buffer, uint64_t capacity, uint64_t length) {
  if (!buffer || length > capacity) return nullptr;
  auto* locator = new ResourceLocator();
  locator->external_ = static_cast<char*>(buffer);
  locator->capacity_ = capacity;
  locator->size_ = length;
  return locator;
}

// Null data is accepted for an empty copy only. Capacity is raised to length and then cut to the
// bound: with a bound of 100 and length 50, capacity 20 gives 50 and capacity 500 gives 100.
ResourceLocator* ResourceLocator::OwnedCopy(const void* data, uint64_t capacity, uint64_t length) {
  if (length > 0 && !data) return nullptr;
  uint64_t bound = LibraryState::MemoryBound();
  if (length > bound) {
    // Larger than a memory resource may be: keep the copy in a file.
    SpillingBuffer spill;
    // The result needs no check: a failed Append marks the buffer as failed, and Take then answers
    // null.
    spill.Append(data, static_cast<size_t>(length));
    return spill.Take();
  }
  auto* locator = new ResourceLocator();
  locator->capacity_ = std::min(std::max(capacity, length), bound);
  try {
    locator->owned_.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
  } catch (...) {
    delete locator;
    return nullptr;
  }
  locator->size_ = length;
  return locator;
}

// Does not touch the file: a missing one shows later, as size 0 or a null reader.
ResourceLocator* ResourceLocator::OnFile(const std::string& path, bool remove_on_delete) {
  if (path.empty()) return nullptr;
  auto* locator = new ResourceLocator();
  locator->kind_ = KVMSG_RESOURCE_FILE;
  locator->path_ = path;
  locator->remove_on_delete_ = remove_on_delete;
  return locator;
}

// Streams are closed here, before the unlink; left to member destruction they would close after
// it.
ResourceLocator::~ResourceLocator() {
  writer_.reset();
  readers_.clear();
  if (kind_ == KVMSG_RESOURCE_FILE && remove_on_delete_) unlink(path_.c_str());
}

const void* ResourceLocator::GetData() const {
  if (kind_ == KVMSG_RESOURCE_FILE) return path_.c_str();
  return MemoryBytes();
}

const char* ResourceLocator::MemoryBytes() const {
  if (kind_ == KVMSG_RESOURCE_FILE) return nullptr;
  return external_ ? external_ : owned_.data();
}

uint64_t ResourceLocator::GetSize() const {
  if (kind_ == KVMSG_RESOURCE_MEMORY) return size_;
  // The FILE is hidden inside the writer, so all open output streams are flushed; without this,
  // stat would miss bytes still buffered.
  if (writer_) std::fflush(nullptr);
  struct stat info;
  if (stat(path_.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

// The caller must keep length within MemoryRoom. Then needed never exceeds the capacity, and the
// reserve below always covers the insert.
uint64_t ResourceLocator::MemoryAppend(const void* data, uint64_t length) {
  if (external_) {
    std::memcpy(external_ + size_, data, length);
  } else {
    // Owned storage grows by doubling but never past the capacity, so an
    // output that may hold megabytes takes only what is written.
    const uint64_t needed = size_ + length;
    if (owned_.capacity() < needed) {
      const uint64_t doubled = static_cast<uint64_t>(owned_.capacity()) * 2;
      // With 4096 reserved, 4200 needed and a capacity of 6000, doubling gives 8192 and the cap
      // brings it to 6000.
      const uint64_t wanted = std::min<uint64_t>(capacity_, std::max<uint64_t>(doubled, needed));
      try {
        owned_.reserve(static_cast<size_t>(wanted));
      } catch (const std::bad_alloc&) {
        return 0;  // the writer answers a short write, as a full buffer does
      }
    }
    owned_.insert(owned_.end(), static_cast<const char*>(data), static_cast<const char*>(data) + length);
  }
  size_ += length;
  return length;
}

// One writer at a time: a second open answers null until CloseWriter. Opening discards the old
// content, in memory as in a file.
KvMsgWriter* ResourceLocator::OpenWriter(int flags) {
  if (flags != 0 || writer_) return nullptr;
  if (kind_ == KVMSG_RESOURCE_MEMORY) {
    // Both must drop together, since appends go to the end of owned_ but room is counted from
    // size_.
    size_ = 0;
    owned_.clear();
    writer_.reset(new MemoryWriter(this));
  } else {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (!file) return nullptr;
    writer_.reset(new FileWriter(file));
  }
  return writer_.get();
}

// Destroying a file writer closes its stream and so writes out its buffer. A pointer that is not
// the open writer is ignored.
void ResourceLocator::CloseWriter(KvMsgWriter* writer) {
  if (writer && writer == writer_.get()) writer_.reset();
}

// Each reader starts at the beginning with a position of its own. The locator owns it; the pointer
// holds until ReleaseReader or the locator's end.
KvMsgReader* ResourceLocator::OpenReader() {
  std::unique_ptr<ReaderBase> reader;
  if (kind_ == KVMSG_RESOURCE_MEMORY) {
    reader.reset(new MemoryReader(this));
  } else {
    if (writer_) std::fflush(nullptr);
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (!file) return nullptr;
    reader.reset(new FileReader(file));
  }
  readers_.push_back(std::move(reader));
  return readers_.back().get();
}

void ResourceLocator::ReleaseReader(KvMsgReader* reader) {
  for (auto it = readers_.begin(); it != readers_.end(); ++it) {
    if (it->get() == reader) {
      readers_.erase(it);
      return;
    }
  }
}

SpillingBuffer::SpillingBuffer() = default;

// An open file here means Take never handed it over, so it is removed; Take clears file_ to pass
// that duty on.
SpillingBuffer::~SpillingBuffer() {
  if (file_) {
    std::fclose(file_);
    unlink(path_.c_str());
  }
}

// Failure is sticky: later appends are refused, so the result can't have a gap.
bool SpillingBuffer::Append(const void* data, size_t length) {
  if (failed_) return false;
  if (length == 0) return true;
  // With a bound of 100 and 90 bytes held, 10 more stay in memory but 20 more open the file. The
  // 90 are written first to keep the order.
  if (!file_ && memory_.size() + length > LibraryState::MemoryBound()) {
    if (!LibraryState::MakeTempFile(&path_) || !(file_ = std::fopen(path_.c_str(), "wb"))) {
      // The destructor removes the file only while a stream is open, so a temporary file that
      // could not be opened is removed here.
      if (!path_.empty()) unlink(path_.c_str());
      failed_ = true;
      return false;
    }
    if (!memory_.empty() && std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size()) {
      failed_ = true;
      return false;
    }
    std::string().swap(memory_);
  }
  if (file_) {
    if (std::fwrite(data, 1, length, file_) != length) {
      failed_ = true;
      return false;
    }
  } else {
    memory_.append(static_cast<const char*>(data), length);
  }
  size_ += length;
  return true;
}

ResourceLocator* SpillingBuffer::Take() {
  if (failed_) return nullptr;
  if (file_) {
    // Closing writes the last buffered bytes, so a full disk may show only now.
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) {
      unlink(path_.c_str());
      return nullptr;
    }
    return ResourceLocator::OnFile(path_, true);
  }
  // Append kept memory_ within the bound, so OwnedCopy stays in memory and does not come back here
  // through a new spill.
  return ResourceLocator::OwnedCopy(memory_.data(), memory_.size(), memory_.size());
}

bool ReadAll(KvMsgResourceLocator* locator, std::string* out) {
  out->clear();
  if (!locator) return false;
  KvMsgReader* reader = locator->OpenReader();
  if (!reader) return false;
  char chunk[65536];
  long got;
  while ((got = reader->Read(chunk, sizeof chunk)) > 0) out->append(chunk, static_cast<size_t>(got));
  locator->ReleaseReader(reader);
  // Zero is a proper end, a negative value a read error; out then keeps the part read so far.
  return got == 0;
}

}  // namespace kvmsg

extern "C" {

// What own means depends on the kind: a file is removed with the locator, memory is copied.
// Without own, the caller's buffer must outlive the locator, and a writer opened on it writes into
// that buffer despite the const.
KVMSG_API KvMsgResourceLocator* KvMsg_CreateResourceLocator(const void* data, int kind, uint64_t capacity,
                                                            uint64_t length, int own) {
  using kvmsg::ResourceLocator;
  if (kind == KVMSG_RESOURCE_FILE) {
    const char* path = static_cast<const char*>(data);
    if (!path || !*path) return nullptr;
    return ResourceLocator::OnFile(path, own != 0);
  }
  if (kind != KVMSG_RESOURCE_MEMORY) return nullptr;
  if (own) return ResourceLocator::OwnedCopy(data, capacity, length);
  return ResourceLocator::OverBuffer(const_cast<void*>(data), capacity, length);
}

KVMSG_API void KvMsg_DeleteResourceLocator(KvMsgResourceLocator* locator) {
  delete static_cast<kvmsg::ResourceLocator*>(locator);
}

}  // extern "C"

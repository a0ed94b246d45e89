// blob.cpp - bytes in memory or in a file, and the writer that moves them
// to a temporary file once they grow.
#include "blob.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace noksi {

// Holds a run of bytes either in memory or behind a file descriptor, reads both through one call,
// and collects bytes into such a run. BlobWriter appends to a vector until the next append would
// pass its memory limit, then writes the vector to a temporary file and sends later bytes there.
// Finish passes the vector, or the descriptor and path, to a Blob, which then closes the file and
// removes it unless Keep was called. In both classes a descriptor of 0 or more marks the file
// state, so it goes back to -1 when ownership moves.
bool WriteFully(int fd, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t wrote = write(fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

std::string TempFolder(const std::string& preferred) {
  if (!preferred.empty()) return preferred;
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the temporary files would land in the root folder.
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

Blob::~Blob() { Reset(); }

Blob::Blob(Blob&& other) noexcept { *this = std::move(other); }

Blob& Blob::operator=(Blob&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  owned_ = std::move(other.owned_);
  // An empty owned_ means a view, a file or no bytes, so the other's pointer is taken as it is.
  data_ = owned_.empty() ? other.data_ : owned_.data();
  size_ = other.size_;
  fd_ = other.fd_;
  path_ = std::move(other.path_);
  removeFile_ = other.removeFile_;
  // The source must forget the descriptor and the removal flag, or its destructor would close and
  // unlink the file now held here.
  other.data_ = nullptr;
  other.size_ = 0;
  other.fd_ = -1;
  other.removeFile_ = false;
  other.owned_.clear();
  return *this;
}

void Blob::Reset() {
  if (fd_ >= 0) close(fd_);
  if (removeFile_ && !path_.empty()) unlink(path_.c_str());
  fd_ = -1;
  removeFile_ = false;
  path_.clear();
  owned_.clear();
  data_ = nullptr;
  size_ = 0;
}

Blob Blob::View(const uint8_t* data, size_t size) {
  Blob blob;
  blob.data_ = data;
  blob.size_ = size;
  return blob;
}

Blob Blob::Owned(std::vector<uint8_t> bytes) {
  Blob blob;
  blob.owned_ = std::move(bytes);
  blob.data_ = blob.owned_.data();
  blob.size_ = blob.owned_.size();
  return blob;
}

bool Blob::OpenFile(const std::string& path, Blob* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  // Reset comes only after the checks, so a failed open leaves the old content of `out` in place.
  out->Reset();
  out->fd_ = fd;
  out->path_ = path;
  out->size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

long long Blob::Read(uint64_t offset, void* out, size_t count) const {
  if (offset >= size_) return 0;
  // Subtracting avoids an overflow of offset + count: with size 10, offset 8 and count 5, 2 bytes
  // are read.
  if (count > size_ - offset) count = static_cast<size_t>(size_ - offset);
  if (!IsFile()) {
    if (count != 0) memcpy(out, data_ + offset, count);
    return static_cast<long long>(count);
  }
  size_t done = 0;
  while (done < count) {
    // pread ignores the descriptor's position, which after a BlobWriter's writes stands at the
    // end.
    ssize_t got = pread(fd_, static_cast<uint8_t*>(out) + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;  // the file shrank
    done += static_cast<size_t>(got);
  }
  return static_cast<long long>(done);
}

const uint8_t* Blob::Bytes(std::vector<uint8_t>* scratch) const {
  if (!IsFile()) return data_;
  scratch->resize(static_cast<size_t>(size_));
  if (Read(0, scratch->data(), scratch->size()) != static_cast<long long>(scratch->size())) return nullptr;
  return scratch->data();
}

BlobWriter::BlobWriter(size_t memoryLimit, std::string folder)
    : memoryLimit_(memoryLimit), folder_(TempFolder(folder)) {}

BlobWriter::~BlobWriter() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
}

bool BlobWriter::SpillToFile() {
  std::string templ = folder_ + "/nkx_XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());  // 0600, a new name
  if (fd < 0) return false;
  // Stored before the write, so that the destructor removes the file even when the write fails.
  fd_ = fd;
  path_ = name.data();
  bool ok = WriteFully(fd_, memory_.data(), memory_.size());
  // The swap frees the buffer; clear() would keep its capacity.
  std::vector<uint8_t>().swap(memory_);
  return ok;
}

bool BlobWriter::Append(const void* data, size_t size) {
  if (failed_) return false;
  if (size == 0) return true;
  // With a limit of 100 and 90 bytes held, appending 20 first spills the 90, then the 20 go to the
  // file; reaching exactly 100 stays in memory. A failure is final for later calls.
  if (fd_ < 0 && memory_.size() + size > memoryLimit_ && !SpillToFile()) failed_ = true;
  if (!failed_) {
    if (fd_ >= 0) {
      failed_ = !WriteFully(fd_, data, size);
    } else {
      const uint8_t* bytes = static_cast<const uint8_t*>(data);
      memory_.insert(memory_.end(), bytes, bytes + size);
    }
  }
  if (!failed_) size_ += size;
  return !failed_;
}

bool BlobWriter::AppendFrom(const Blob& blob, uint64_t offset, uint64_t count) {
  if (!blob.IsFile()) {
    if (offset > blob.size() || count > blob.size() - offset) return false;
    return Append(blob.data() + offset, static_cast<size_t>(count));
  }
  const size_t kChunk = 1 << 20;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
  while (count > 0) {
    size_t want = count < kChunk ? static_cast<size_t>(count) : kChunk;
    long long got = blob.Read(offset, buffer.get(), want);
    // A read of 0 here means the blob ended before `count` bytes; the chunks already appended stay
    // in the writer.
    if (got <= 0 || !Append(buffer.get(), static_cast<size_t>(got))) return false;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<uint64_t>(got);
  }
  return true;
}

bool BlobWriter::Finish(Blob* out) {
  if (failed_) return false;
  out->Reset();
  if (fd_ < 0) {
    *out = Blob::Owned(std::move(memory_));
    memory_.clear();
    size_ = 0;
    return true;
  }
  out->fd_ = fd_;
  out->path_ = path_;
  out->size_ = size_;
  out->removeFile_ = true;
  // From here the blob owns the file, and the writer's destructor must not unlink it.
  fd_ = -1;
  path_.clear();
  size_ = 0;
  return true;
}

}  // namespace noksi

// blob.h - the bytes of one file or archive member the engine works on,
// held in memory while they are small and in a private temporary file
// beyond that, so that no file and no member is ever read whole into
// memory: a 4 GB attachment or member costs the engine a few buffers.
//
// A Blob is either a view of bytes (a caller's memory block, a member read
// into memory) or a file (the caller's file, read in place; or a temporary
// file the blob owns and removes). BlobWriter collects bytes as they come
// (a member being unpacked, an archive being written anew) and moves them
// to a temporary file once they pass its memory limit.
#ifndef NOKSI_BLOB_H
#define NOKSI_BLOB_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace noksi {

class Blob {
 public:
  Blob() = default;
  ~Blob();
  Blob(Blob&& other) noexcept;
  Blob& operator=(Blob&& other) noexcept;
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  // A view of bytes that outlive the blob.
  static Blob View(const uint8_t* data, size_t size);
  // Bytes the blob holds itself.
  static Blob Owned(std::vector<uint8_t> bytes);
  // A file read in place (not removed with the blob); false when it cannot
  // be opened.
  static bool OpenFile(const std::string& path, Blob* out);

  bool IsFile() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  // Memory blobs only: the bytes.
  const uint8_t* data() const { return data_; }
  // File blobs only: the file's path.
  const std::string& path() const { return path_; }
  // Reads up to `count` bytes at `offset`; the number read (fewer only at
  // the end), or -1 on a read error.
  long long Read(uint64_t offset, void* out, size_t count) const;
  // The bytes as a memory block: the blob's own for a memory blob, else
  // read into `scratch` (only for files known to be small).
  const uint8_t* Bytes(std::vector<uint8_t>* scratch) const;
  // A temporary file the blob made stays when the blob goes.
  void Keep() { removeFile_ = false; }

 private:
  friend class BlobWriter;
  void Reset();

  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  std::vector<uint8_t> owned_;
  int fd_ = -1;
  std::string path_;
  bool removeFile_ = false;  // a temporary file of the engine's
};

class BlobWriter {
 public:
  // Bytes past `memoryLimit` move to a temporary file in `folder`.
  BlobWriter(size_t memoryLimit, std::string folder);
  ~BlobWriter();
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  // False once a write failed (the bytes are then incomplete).
  bool Append(const void* data, size_t size);
  // Appends `count` bytes of a blob from `offset`, in chunks.
  bool AppendFrom(const Blob& blob, uint64_t offset, uint64_t count);
  uint64_t size() const { return size_; }
  // Hands the bytes over as a blob; false when a write failed.
  bool Finish(Blob* out);

 private:
  bool SpillToFile();

  size_t memoryLimit_;
  std::string folder_;
  std::vector<uint8_t> memory_;
  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
  bool failed_ = false;
};

// Writes all of the bytes to a descriptor (short writes and interruptions
// taken care of); false on an error.
bool WriteFully(int fd, const void* data, size_t size);

// The folder for the engine's temporary files: `preferred`, else TMPDIR,
// else /tmp.
std::string TempFolder(const std::string& preferred);

// Reads a blob in chunks of `chunk` bytes, calling `take(bytes, count)` for
// each; false on a read error or when take answers false.
template <typename Take>
bool ReadChunks(const Blob& blob, size_t chunk, Take take) {
  if (!blob.IsFile()) return blob.size() == 0 || take(blob.data(), static_cast<size_t>(blob.size()));
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk]);
  for (uint64_t at = 0; at < blob.size();) {
    long long got = blob.Read(at, buffer.get(), chunk);
    if (got <= 0) return false;
    if (!take(buffer.get(), static_cast<size_t>(got))) return false;
    at += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace noksi

#endif  // NOKSI_BLOB_H

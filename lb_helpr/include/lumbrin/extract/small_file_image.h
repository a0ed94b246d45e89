// small_file_image.h - the bytes of a regular file of moderate size, read
// whole once.
//
// A document extracted from a file is typed by the virus-scan engine and
// then read again by the conversion kit, each opening the file on its own.
// A file of at most kReadOnceLimit bytes is read once instead and both are
// handed its bytes. The engine types a file from its first
// kEngineTypingWindow bytes and a buffer from all of it, so the buffer it is
// given is the file's first bytes up to that window (TypingSize()).
#ifndef LUMBRIN_EXTRACT_SMALL_FILE_IMAGE_H
#define LUMBRIN_EXTRACT_SMALL_FILE_IMAGE_H

#include <cstddef>
#include <memory>

class LbSmallFileImage {
 public:
  // The engine's typing window for files.
  static constexpr size_t kEngineTypingWindow = 64 * 1024;
  // Larger files are read by each as before: while the kit converts, it
  // holds a copy of its own, and an image of 128 KiB or more would be
  // allocated by mmap, whose freeing moves the allocator's mmap threshold
  // (large documents measured up to twice slower after it).
  static constexpr size_t kReadOnceLimit = 128 * 1024 - 1;

  // Reads the file whole; false (and nothing kept) when it cannot be opened,
  // is no regular file, is larger than `limit` or is not read to its size:
  // the caller then reads it as a file as before.
  bool Load(const char* path, size_t limit);

  const char* data() const { return bytes_ != nullptr ? bytes_.get() : ""; }
  size_t size() const { return size_; }
  // How many of the first bytes a file of `size` is typed from.
  static size_t TypingSize(size_t size) { return size < kEngineTypingWindow ? size : kEngineTypingWindow; }

 private:
  std::unique_ptr<char[]> bytes_;  // not cleared first: every byte is read
  size_t size_ = 0;
};

#endif

// small_file_image.h - the bytes of a small regular file, read whole once.
//
// A document extracted from a file is typed by the virus-scan engine and
// then read again by the conversion kit, each opening the file on its own.
// A small file is read once instead and both are handed its bytes: the
// engine types a file from its first kEngineTypingWindow bytes and a buffer
// from all of them, so the two agree only on files no larger than that
// window, the limit a caller gives here.
#ifndef LUMBRIN_EXTRACT_SMALL_FILE_IMAGE_H
#define LUMBRIN_EXTRACT_SMALL_FILE_IMAGE_H

#include <cstddef>
#include <memory>

class LbSmallFileImage {
 public:
  // The engine's typing window for files.
  static constexpr size_t kEngineTypingWindow = 64 * 1024;

  // Reads the file whole; false (and nothing kept) when it cannot be opened,
  // is no regular file, is larger than `limit` or is not read to its size:
  // the caller then reads it as a file as before.
  bool Load(const char* path, size_t limit);

  const char* data() const { return bytes_ != nullptr ? bytes_.get() : ""; }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> bytes_;  // not cleared first: every byte is read
  size_t size_ = 0;
};

#endif

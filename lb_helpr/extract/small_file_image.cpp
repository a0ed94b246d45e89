// small_file_image.cpp - a small regular file read whole (see
// small_file_image.h).
#include "lumbrin/extract/small_file_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

namespace {

// Closes the descriptor when the reading ends, however it ends.
class ImageDescriptor {
 public:
  explicit ImageDescriptor(int fd) : fd_(fd) {}
  ~ImageDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  ImageDescriptor(const ImageDescriptor&) = delete;
  ImageDescriptor& operator=(const ImageDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool LbSmallFileImage::Load(const char* path, size_t limit) {
  // The old image goes first, so a failed load leaves the object empty, not stale.
  bytes_.reset();
  size_ = 0;
  if (path == nullptr) return false;
  const ImageDescriptor file(open(path, O_RDONLY | O_CLOEXEC));
  struct stat info;
  // Checking the open descriptor, not the path, ties type and size to the file being read. The
  // negative test must precede the unsigned cast.
  if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<unsigned long long>(info.st_size) > limit)
    return false;
  const size_t size = static_cast<size_t>(info.st_size);
  // An empty file still gets one byte, so success always leaves a non-null buffer.
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[size > 0 ? size : 1]);
  if (bytes == nullptr) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = read(file.get(), bytes.get() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  // A file that shrank after fstat ends early and is refused.
  if (done != size) return false;
  bytes_ = std::move(bytes);
  size_ = size;
  return true;
}

// document.cpp - reading a document from a file or a caller's stream.
#include "document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dtskit {

namespace {
// Loads a document whole into its own storage, from a file or a caller's stream, or wraps bytes
// held elsewhere. Both loaders reset the target, size the storage up front, fill it in a loop and
// set the data pointer only once every byte is there. After a failure the document therefore has
// its name but a size of 0.
constexpr long kStreamPiece = 1 << 20;
}

Document Document::View(const std::string& name, const uint8_t* data, size_t size) {
  Document document;
  document.name_ = name;
  document.data_ = data;
  document.size_ = size;
  return document;
}

bool Document::LoadFile(const char* path, Document* out, int* code) {
  *out = Document();
  out->name_ = path;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *code = dtsErFileNotFound;
    return false;
  }
  struct stat info;
  // Directories, pipes and devices are refused here, since st_size gives a content length only for
  // regular files.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *code = dtsErFileNotFound;
    return false;
  }
  out->storage_.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < out->storage_.size()) {
    const ssize_t got = read(fd, out->storage_.data() + done, out->storage_.size() - done);
    // A signal interrupted the read before any byte came, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  // A file that shrank after fstat ends the loop early and is caught here.
  if (done != out->storage_.size()) {
    *code = dtsErReadFailed;
    return false;
  }
  out->data_ = out->storage_.data();
  out->size_ = out->storage_.size();
  return true;
}

bool Document::LoadStream(const dtsInputStream& stream, Document* out, int* code) {
  *out = Document();
  if (stream.name != nullptr) out->name_ = stream.name;
  if (stream.size < 0 || stream.read == nullptr || stream.seek == nullptr) {
    *code = dtsErReadFailed;
    return false;
  }
  out->storage_.resize(static_cast<size_t>(stream.size));
  int64_t done = 0;
  while (done < stream.size) {
    // A stream of 2,500,000 bytes is asked for in pieces of 1,048,576, 1,048,576 and 402,848.
    const long want = static_cast<long>(std::min<int64_t>(kStreamPiece, stream.size - done));
    stream.seek(stream.userData, done);
    const long got = stream.read(stream.userData, out->storage_.data() + done, want);
    // A short read is fine, as the next round seeks to the new position. A count above the request
    // is not believed and fails the load.
    if (got <= 0 || got > want) break;
    done += got;
  }
  if (done != stream.size) {
    *code = dtsErReadFailed;
    return false;
  }
  out->data_ = out->storage_.data();
  out->size_ = out->storage_.size();
  return true;
}

std::string Document::Extension() const {
  const size_t slash = name_.find_last_of("/\\");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name_.rfind('.');
  // A dot in a directory name does not count: "dir.v2/readme" has its last dot at 3 but its last
  // element starts at 7, so the result is empty.
  if (dot == std::string::npos || dot < start) return std::string();
  std::string extension = name_.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return extension;
}

}  // namespace dtskit

// ole_package.cpp - the packaged file of an OLE1 Package object.
#include "ole_package.h"

#include <strings.h>

namespace noksi {

namespace {

const uint32_t kEmbeddedFormat = 2;
const uint16_t kPackageSignature = 2;
const uint16_t kEmbeddedFile = 3;
const size_t kMaxText = 4096;  // a name or path longer than this is no package's

// Reads little-endian values and texts from a blob, bounded by `end`.
class FieldReader {
 public:
  FieldReader(const Blob& blob, uint64_t at, uint64_t end) : blob_(blob), at_(at), end_(end) {}
  uint64_t at() const { return at_; }

  bool U16(uint16_t* value) {
    uint8_t b[2];
    if (!Take(b, 2)) return false;
    *value = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
  }
  bool U32(uint32_t* value) {
    uint8_t b[4];
    if (!Take(b, 4)) return false;
    *value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
             static_cast<uint32_t>(b[3]) << 24;
    return true;
  }
  // A text of a 32-bit length (its terminating zero counted).
  bool Counted(std::string* text) {
    uint32_t length = 0;
    if (!U32(&length) || length > kMaxText) return false;
    return Fixed(length, text);
  }
  // A zero-terminated text.
  bool Terminated(std::string* text) {
    text->clear();
    for (;;) {
      uint8_t c;
      if (text->size() > kMaxText || !Take(&c, 1)) return false;
      if (c == 0) return true;
      text->push_back(static_cast<char>(c));
    }
  }
  // `length` bytes read as a text up to the first zero.
  bool Fixed(uint32_t length, std::string* text) {
    text->assign(length, '\0');
    if (length > 0 && !Take(&(*text)[0], length)) return false;
    text->resize(text->find('\0') == std::string::npos ? text->size() : text->find('\0'));
    return true;
  }
  bool Skip(uint64_t count) {
    if (count > end_ - at_) return false;
    at_ += count;
    return true;
  }

 private:
  bool Take(void* out, size_t count) {
    if (count > end_ - at_ || blob_.Read(at_, out, count) != static_cast<long long>(count)) return false;
    at_ += count;
    return true;
  }

  const Blob& blob_;
  uint64_t at_;
  uint64_t end_;
};

// The last part of a packager's path, written with either slash.
std::string PackagedBaseName(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool OlePackage::Read(const Blob& object, PackagedFile* out) {
  FieldReader header(object, 0, object.size());
  uint32_t version = 0, format = 0, nativeSize = 0;
  std::string className, topic, item;
  if (!header.U32(&version) || !header.U32(&format) || format != kEmbeddedFormat || !header.Counted(&className) ||
      strcasecmp(className.c_str(), "Package") != 0 || !header.Counted(&topic) || !header.Counted(&item) ||
      !header.U32(&nativeSize) || nativeSize > object.size() - header.at()) {
    return false;
  }
  // The native data: signature, label, source path, the kind (an embedded
  // file, not a link), the temporary path, then the file's size and bytes.
  FieldReader native(object, header.at(), header.at() + nativeSize);
  uint16_t signature = 0, reserved = 0, kind = 0;
  uint32_t tempLength = 0, size = 0;
  std::string label, source, temp;
  if (!native.U16(&signature) || signature != kPackageSignature || !native.Terminated(&label) ||
      !native.Terminated(&source) || !native.U16(&reserved) || !native.U16(&kind) || kind != kEmbeddedFile ||
      !native.U32(&tempLength) || tempLength > kMaxText || !native.Fixed(tempLength, &temp) || !native.U32(&size)) {
    return false;
  }
  out->offset = native.at();
  if (!native.Skip(size)) return false;
  out->size = size;
  out->name = PackagedBaseName(temp);
  if (out->name.empty()) out->name = PackagedBaseName(source);
  if (out->name.empty()) out->name = PackagedBaseName(label);
  return true;
}

}  // namespace noksi

// binary_reader.h - bounds-checked little-endian reads from a byte string.
#ifndef DTSEARCH_BINARY_READER_H
#define DTSEARCH_BINARY_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace dtskit {

// Every read checks its bounds: a record that claims more bytes than its
// stream holds reads as absent, never beyond the end.
class ByteView {
 public:
  ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteView(const std::string& bytes)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())), size_(bytes.size()) {}

  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  bool Has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
  uint8_t U8(size_t offset) const { return Has(offset, 1) ? data_[offset] : 0; }
  uint16_t U16(size_t offset) const {
    return Has(offset, 2) ? static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8)) : 0;
  }
  uint32_t U32(size_t offset) const {
    return Has(offset, 4) ? static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
                                (static_cast<uint32_t>(data_[offset + 2]) << 16) |
                                (static_cast<uint32_t>(data_[offset + 3]) << 24)
                          : 0;
  }
  // A view of [offset, offset + length), empty when out of bounds.
  ByteView Slice(size_t offset, size_t length) const {
    return Has(offset, length) ? ByteView(data_ + offset, length) : ByteView(nullptr, 0);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Windows-1252, the charset of 8-bit text in Word and PowerPoint documents,
// to Unicode.
uint32_t Windows1252ToUnicode(uint8_t byte);

}  // namespace dtskit

#endif  // DTSEARCH_BINARY_READER_H

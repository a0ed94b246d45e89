// transfer_decoder.h - the decoding of a body's transfer encoding, chunk by
// chunk, that keeps every byte a lenient mail reader shows: a final base64
// quantum without its "=" padding, base64 text that goes on after a padded
// quantum, a quoted-printable escape cut short at the end, the last uuencode
// line without its line break. GMime does the arithmetic.
#ifndef KVMSG_TRANSFER_DECODER_H
#define KVMSG_TRANSFER_DECODER_H

#include <gmime/gmime.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvmsg {

class TransferDecoder {
 public:
  using Output = std::function<bool(const char*, size_t)>;

  // Null for an encoding that needs no decoding (7bit, 8bit, binary, unknown).
  static std::unique_ptr<TransferDecoder> For(const std::string& encoding);
  virtual ~TransferDecoder() = default;

  // Decodes the next bytes; false when out refused bytes.
  virtual bool Feed(const char* data, size_t length, const Output& out) = 0;
  // Decodes what is still held after the last chunk.
  virtual bool Finish(const Output& out) = 0;
};

}  // namespace kvmsg

#endif  // KVMSG_TRANSFER_DECODER_H

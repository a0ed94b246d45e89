// KvZipCrc32 - the CRC-32 of the zip format (zlib's crc32, polynomial
// 0xEDB88320), folded with the carry-less multiply of the processor where it
// has one: the sample archive writer checksums every byte it packs, and zlib's
// table loop costs a tenth of packing a file that deflates well.
#ifndef SCANNERS_SANDBOX_KVZIPCRC32_H
#define SCANNERS_SANDBOX_KVZIPCRC32_H

#include <cstddef>
#include <cstdint>

class KvZipCrc32 {
 public:
  // The CRC-32 of data continued from crc (0 for the first block), equal to
  // zlib's crc32(crc, data, length) for every input.
  static uint32_t Update(uint32_t crc, const unsigned char* data, size_t length);
};

#endif  // SCANNERS_SANDBOX_KVZIPCRC32_H

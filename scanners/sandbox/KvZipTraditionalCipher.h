// KvZipTraditionalCipher - the traditional PKWARE password encryption of zip
// entries (the 12-byte encryption header and the byte stream cipher).
//
// minizip carries this cipher too, but the Debian build of its writer reads
// zlib's CRC table as 64-bit entries while zlib hands out 32-bit ones: the
// entries it writes cannot be decrypted by anyone. The sample archive writer
// therefore deflates and encrypts the data itself and hands minizip the
// finished bytes as a raw entry marked encrypted.
#ifndef SCANNERS_SANDBOX_KVZIPTRADITIONALCIPHER_H
#define SCANNERS_SANDBOX_KVZIPTRADITIONALCIPHER_H

#include <cstddef>
#include <cstdint>

class KvZipTraditionalCipher {
 public:
  static constexpr size_t kHeaderSize = 12;

  // Keys set from the password.
  explicit KvZipTraditionalCipher(const char* password);

  // Fills header with the encrypted 12-byte header: ten random bytes and the
  // two high bytes of the entry's CRC-32, which readers check the password
  // against.
  void MakeHeader(uint32_t crc, unsigned char header[kHeaderSize]);
  // Encrypts length bytes in place.
  void Encrypt(unsigned char* data, size_t length);

 private:
  unsigned char NextKeyByte() const;
  void UpdateKeys(unsigned char plain);

  uint32_t keys_[3];  // the cipher state
};

#endif  // SCANNERS_SANDBOX_KVZIPTRADITIONALCIPHER_H

// KvZipTraditionalCipher - the traditional zip password cipher (see the
// header for why it is not minizip's).
//
// The state is three 32-bit keys, started from 0x12345678, 0x23456789 and
// 0x34567890 and updated with every plain byte: key 0 by a CRC-32 step, key 1
// by a linear congruence over key 0's low byte, key 2 by a CRC-32 step over
// key 1's high byte. Each byte is XORed with a byte drawn from key 2.
#include "KvZipTraditionalCipher.h"

#include <zlib.h>

#include <random>

namespace {

uint32_t CrcStep(uint32_t crc, unsigned char byte) {
  const z_crc_t* table = get_crc_table();
  return table[(crc ^ byte) & 0xff] ^ (crc >> 8);
}

}  // namespace

KvZipTraditionalCipher::KvZipTraditionalCipher(const char* password) {
  keys_[0] = 0x12345678u;
  keys_[1] = 0x23456789u;
  keys_[2] = 0x34567890u;
  for (const char* p = password; p != nullptr && *p != '\0'; ++p) UpdateKeys(static_cast<unsigned char>(*p));
}

unsigned char KvZipTraditionalCipher::NextKeyByte() const {
  uint32_t temp = (keys_[2] & 0xffffu) | 2u;
  return static_cast<unsigned char>(((temp * (temp ^ 1u)) >> 8) & 0xffu);
}

void KvZipTraditionalCipher::UpdateKeys(unsigned char plain) {
  keys_[0] = CrcStep(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xffu)) * 134775813u + 1u;
  keys_[2] = CrcStep(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
}

void KvZipTraditionalCipher::Encrypt(unsigned char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char plain = data[i];
    data[i] = plain ^ NextKeyByte();
    UpdateKeys(plain);
  }
}

void KvZipTraditionalCipher::MakeHeader(uint32_t crc, unsigned char header[kHeaderSize]) {
  std::random_device random;
  for (size_t i = 0; i < kHeaderSize - 2; ++i) header[i] = static_cast<unsigned char>(random() & 0xffu);
  header[kHeaderSize - 2] = static_cast<unsigned char>((crc >> 16) & 0xffu);
  header[kHeaderSize - 1] = static_cast<unsigned char>((crc >> 24) & 0xffu);
  Encrypt(header, kHeaderSize);
}

// KvZipCrc32 - CRC-32 by folding (see the header for why).
//
// The reflected CRC of a message is the remainder of the message times x^32
// modulo the polynomial; the remainder of a long message can be found by
// folding: four 128-bit lanes each multiplied (carry-less) by x^(512) mod P
// split in two 64-bit halves and added to the next 64 bytes, then the four
// lanes folded into one, the rest of the 16-byte blocks folded in, and the
// 128 bits reduced to 64, to 32 and by Barrett's reduction to the CRC. The
// constants are those of Intel's "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ" for the zip polynomial. Blocks shorter than
// 64 bytes, the tail after the last whole 16 bytes and processors without the
// instruction go through zlib's crc32, the reference the tests compare with.
#include "KvZipCrc32.h"

#include <immintrin.h>
#include <zlib.h>

namespace {

const size_t kFoldMinimum = 64;

#define KV_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

KV_CLMUL_TARGET inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One lane moved 128 (or 512) bits on: its halves times the constants, plus
// the next block.
KV_CLMUL_TARGET inline __m128i Fold(__m128i lane, __m128i constants, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The raw remainder (no pre- or post-inversion) of length bytes, length a
// multiple of 16 and at least 64, continued from the raw remainder crc.
KV_CLMUL_TARGET uint32_t FoldBlocks(uint32_t crc, const unsigned char* data, size_t length) {
  const __m128i foldBy4 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i foldBy1 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  const __m128i fold32 = _mm_set_epi64x(0, 0x163cd6124LL);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
  __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(data + 16);
  __m128i x3 = Load(data + 32);
  __m128i x4 = Load(data + 48);
  data += 64;
  length -= 64;
  for (; length >= 64; data += 64, length -= 64) {
    x1 = Fold(x1, foldBy4, Load(data));
    x2 = Fold(x2, foldBy4, Load(data + 16));
    x3 = Fold(x3, foldBy4, Load(data + 32));
    x4 = Fold(x4, foldBy4, Load(data + 48));
  }
  x1 = Fold(x1, foldBy1, x2);
  x1 = Fold(x1, foldBy1, x3);
  x1 = Fold(x1, foldBy1, x4);
  for (; length >= 16; data += 16, length -= 16) x1 = Fold(x1, foldBy1, Load(data));

  // 128 bits to 64 (also appends the 32 zero bits of the remainder).
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(foldBy1, x1, 0x01), _mm_srli_si128(x1, 8));
  // 64 to 32.
  __m128i upper = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), fold32, 0x00), upper);
  // Barrett reduction to the remainder.
  __m128i kept = x1;
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x00);
  x1 = _mm_xor_si128(x1, kept);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#undef KV_CLMUL_TARGET

uint32_t ZlibCrc(uint32_t crc, const unsigned char* data, size_t length) {
  return static_cast<uint32_t>(crc32_z(crc, data, length));
}

}  // namespace

uint32_t KvZipCrc32::Update(uint32_t crc, const unsigned char* data, size_t length) {
  if (length < kFoldMinimum || !HasCarrylessMultiply()) return ZlibCrc(crc, data, length);
  const size_t folded = length & ~static_cast<size_t>(15);
  crc = ~FoldBlocks(~crc, data, folded);
  return ZlibCrc(crc, data + folded, length - folded);
}

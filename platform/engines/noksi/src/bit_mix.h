// bit_mix.h - the last step of the memos' 64-bit hashes: every input bit
// reaches every output bit, so buckets taken from the low bits spread evenly.
#ifndef NOKSI_BIT_MIX_H
#define NOKSI_BIT_MIX_H

#include <cstdint>

namespace noksi {

inline uint64_t MixBits(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 33);
}

}  // namespace noksi

#endif  // NOKSI_BIT_MIX_H

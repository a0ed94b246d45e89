// byte_pairs.h - the pairs of consecutive bytes a text holds, letters
// folded: a look-up that rules most strings out of the text before any
// search of their own (a string is in the text only if each of its pairs
// is). The screens ask it of hundreds of strings per text.
#ifndef NOKSI_SRC_BYTE_PAIRS_H
#define NOKSI_SRC_BYTE_PAIRS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace noksi {

class BytePairs {
 public:
  BytePairs(const uint8_t* data, size_t size) {
    memset(pairs_, 0, sizeof(pairs_));
    for (size_t at = 0; at + 1 < size; ++at) {
      const unsigned pair = PairOf(data[at], data[at + 1]);
      pairs_[pair >> 6] |= 1ull << (pair & 63);
    }
  }
  BytePairs(const BytePairs&) = delete;
  BytePairs& operator=(const BytePairs&) = delete;

  // False when the bytes cannot be in the text, in either case of their
  // letters: a pair of them is not. Strings of fewer than two bytes may be.
  bool MayHold(const uint8_t* bytes, size_t length) const {
    for (size_t i = 0; i + 1 < length; ++i) {
      const unsigned pair = PairOf(bytes[i], bytes[i + 1]);
      if (((pairs_[pair >> 6] >> (pair & 63)) & 1) == 0) return false;
    }
    return true;
  }

 private:
  // libmagic's letters are those of the C locale.
  static uint8_t Folded(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c | 0x20) : c; }
  static unsigned PairOf(uint8_t first, uint8_t second) {
    return static_cast<unsigned>(Folded(first)) << 8 | Folded(second);
  }
  uint64_t pairs_[65536 / 64];
};

}  // namespace noksi

#endif  // NOKSI_SRC_BYTE_PAIRS_H

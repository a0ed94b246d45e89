// candidate_sift.h - the forward candidate sifts' shared steps (PrefixWindow
// and LiteralReports): the skip over blocks of 64 bytes, the bound on
// dense candidates and the places at the end whose window would reach past
// the text.
#ifndef KVASLEX_SRC_CANDIDATE_SIFT_H
#define KVASLEX_SRC_CANDIDATE_SIFT_H

#include <cstdint>
#include <vector>

#include "kvaslex/byte_skip.h"

class CandidateSift {
 public:
  // More candidates than `freeCandidates` beyond one per bytesPerCandidate
  // bytes read up to `at` (0: no bound).
  static bool dense(size_t found, uint32_t at, uint32_t bytesPerCandidate, uint32_t freeCandidates) {
    return bytesPerCandidate && found > freeCandidates + at / bytesPerCandidate;
  }

  // Blocks of 64 places from *p whose windows all lie before `end`: the
  // skip reads each place's byte at `offset` (and stops at a NUL byte
  // there too). `keep` may drop members of a block (given its mask and
  // start), `maybeStart` decides a member, `stop` (given the next block's
  // start) ends the sift. False at a NUL byte or a stop; *p is where the
  // byte-by-byte part goes on.
  template <typename Keep, typename MaybeStart, typename Stop>
  static bool skipBlocks(const ByteSkip& skip, const unsigned char* text, uint32_t offset, uint32_t end, uint32_t* p,
                         std::vector<uint32_t>* out, Keep keep, MaybeStart maybeStart, Stop stop) {
    for (;;) {
      uint64_t m = 0;
      *p = skip.forward(text + offset, *p, end, &m);
      if (!m) return true;
      m = keep(m, *p);
      for (; m; m &= m - 1) {
        const uint32_t q = *p + (uint32_t)__builtin_ctzll(m);
        if (text[q + offset] == 0) return false;
        if (maybeStart(text + q)) out->push_back(q);
      }
      *p += 64;
      if (stop(*p)) return false;
    }
  }

  // Every place from `from` to `length`: its window would reach past the
  // text, so the full check decides. False at a NUL byte.
  static bool keepTail(const unsigned char* text, uint32_t from, uint32_t length, std::vector<uint32_t>* out) {
    for (uint32_t p = from; p < length; ++p) {
      if (text[p] == 0) return false;
      out->push_back(p);
    }
    return true;
  }
};

#endif  // KVASLEX_SRC_CANDIDATE_SIFT_H

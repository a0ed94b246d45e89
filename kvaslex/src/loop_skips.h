// loop_skips.h - states a token run leaves only on a few bytes.
//
// Behind a ".*"-like gap the automaton sits in a state that every byte but
// a handful (the line end, the first letter of what follows, NUL) leads back
// to, with nothing accepted on the way. A run standing in such a state can
// move straight to the next of those bytes: every step in between is the
// same self-loop and reports nothing. The sets are made once with the flat
// rows and read by the runs.
#ifndef KVASLEX_SRC_LOOP_SKIPS_H
#define KVASLEX_SRC_LOOP_SKIPS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kvaslex/byte_skip.h"
#include "kvaslex/lb_lexer_tables.h"

struct LbLoopSkips {
  // Bytes that leave a state, at most this many (NUL always among them:
  // it leads to the end-of-buffer state).
  static constexpr int kMaxLeave = 4;

  std::vector<uint64_t> bits;    // one per state: the state has a leave set
  std::vector<uint32_t> before;  // per word of bits: the states with a set in the words before it
  std::vector<uint32_t> leave;   // per such state, ascending: its bytes, one a byte, repeated to fill four

  // Made from the flat rows of t; nullptr when no state qualifies (or on
  // a failed allocation: the runs then step byte by byte).
  static LbLoopSkips* make(const _lb_lexer* t);

  bool has(int state) const { return (bits[(size_t)state >> 6] >> (state & 63)) & 1; }
  // The leave set of a state for which has() holds.
  uint32_t leaveOf(int state) const {
    const size_t w = (size_t)state >> 6;
    const uint64_t below = bits[w] & ((1ull << (state & 63)) - 1);
    return leave[before[w] + ByteSkip::ones(below)];
  }
  size_t bytes() const {
    return bits.size() * sizeof(uint64_t) + before.size() * sizeof(uint32_t) + leave.size() * sizeof(uint32_t);
  }

  // The first position in [p, end) whose byte is in the set, or end.
  // Inline: the runs take it a few times per token, mostly a short way.
  static inline uint32_t next(const unsigned char* text, uint32_t p, uint32_t end, uint32_t set);
};

inline uint32_t LbLoopSkips::next(const unsigned char* text, uint32_t p, uint32_t end, uint32_t set) {
#if defined(__SSE2__)
  const __m128i b0 = _mm_set1_epi8((char)(set & 0xFF));
  const __m128i b1 = _mm_set1_epi8((char)((set >> 8) & 0xFF));
  const __m128i b2 = _mm_set1_epi8((char)((set >> 16) & 0xFF));
  const __m128i b3 = _mm_set1_epi8((char)(set >> 24));
  auto hits = [&](const unsigned char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, b0), _mm_cmpeq_epi8(v, b1)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, b2), _mm_cmpeq_epi8(v, b3)));
    return (uint32_t)_mm_movemask_epi8(m);
  };
  for (; (uint64_t)p + 32 <= end; p += 32) {
    const uint32_t m = hits(text + p) | hits(text + p + 16) << 16;
    if (m) return p + (uint32_t)__builtin_ctz(m);
  }
  if ((uint64_t)p + 16 <= end) {
    const uint32_t m = hits(text + p);
    if (m) return p + (uint32_t)__builtin_ctz(m);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const uint32_t b = text[p];
    if (b == (set & 0xFF) || b == ((set >> 8) & 0xFF) || b == ((set >> 16) & 0xFF) || b == (set >> 24)) return p;
  }
  return end;
}

#endif  // KVASLEX_SRC_LOOP_SKIPS_H

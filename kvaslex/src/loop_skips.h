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

#include "kvaslex/byte_skip.h"
#include "kvaslex/lb_lexer_tables.h"

struct LbLoopSkips {
  // Bytes that leave a state, at most this many (NUL always among them:
  // it leads to the end-of-buffer state).
  static const int kMaxLeave = 4;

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
  static uint32_t next(const unsigned char* text, uint32_t p, uint32_t end, uint32_t set);
};

#endif  // KVASLEX_SRC_LOOP_SKIPS_H

// ByteSkip: a backward search, 64 bytes at a time, for the last byte of a
// text stretch that the start finder cannot step over from its idle state;
// in the plain form also the set members of a block of 64, for a forward
// search.
//
// A byte stops the search when it is in a 256-bit set (plain form), or, in
// the pair form, when it is in the Y set of some group while the byte before
// it is in that group's X set (a run that does not die one byte in). A NUL
// byte always stops it: NUL sends the whole text to the token loop.
//
// Each set is tested with two byte shuffles over the low nibble and one over
// the high nibble, which takes any set at the same cost. The search needs
// AVX2 and is used only where the processor has it; available() says so.
#ifndef KVASLEX_BYTE_SKIP_H
#define KVASLEX_BYTE_SKIP_H

#include <cstdint>

class ByteSkip {
 public:
  static constexpr int kMaxGroups = 4;

  // True when this processor runs the search.
  static bool available();
  // True when it runs the forward search 64 bytes a vector (AVX-512BW).
  static bool wideAvailable();
  // Set bits of a block's mask, without the library call the compiler makes
  // of its builtin where the processor's instruction is not assumed.
  static uint32_t ones(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (uint32_t)((x * 0x0101010101010101ull) >> 56);
  }

  // The plain form over the bytes set in member (NUL is added). The pair
  // form keeps this set as a first test: it must hold every Y byte.
  void setPlain(const bool member[256]);
  // Back to the plain form, with no group; addPair then adds groups (false
  // when kMaxGroups are held).
  void clearPairs();
  bool addPair(const uint64_t y[4], const uint64_t x[4]);

  bool ready() const { return mode_ != kNone; }

  // A set as two 16-entry tables: entry n of `low` has bit h set when the
  // byte h * 16 + n (h < 8) is a member, `high` the same for h + 8.
  struct Tables {
    alignas(16) uint8_t low[16];
    alignas(16) uint8_t high[16];
  };

  // Moves p down over bytes that cannot stop the search, 64 at a time, while
  // a whole block and (pair form) the byte below it lie above offset 0.
  // Returns the position just past the stopping byte and sets *found, or,
  // when fewer than 65 bytes are left, the position reached with *found
  // false (the caller finishes byte by byte).
  uint32_t back(const unsigned char* text, uint32_t p, bool* found) const;

  // Moves p up, 64 bytes at a time, over blocks with no byte of the plain
  // set (NUL included) while a whole block lies below end. Returns the
  // start of the first block that has one, with *members its bit per byte
  // (bit i: byte i of the block), or the position reached with *members 0.
  // Only where available() and the plain form is set. Where
  // wideAvailable(), two blocks are tested a step with 64-byte vectors
  // unless narrow asks for the 32-byte ones (the same answer either way).
  uint32_t forward(const unsigned char* text, uint32_t p, uint32_t end, uint64_t* members,
                   bool narrow = false) const;

 private:
  static void fill(const uint64_t bits[4], Tables* out);

  enum Mode { kNone, kPlain, kPairs };
  Mode mode_ = kNone;
  Tables plain_;
  Tables pairY_[kMaxGroups], pairX_[kMaxGroups];
  int groups_ = 0;
};

#endif

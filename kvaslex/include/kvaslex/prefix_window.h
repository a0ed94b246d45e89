// PrefixWindow: a forward window of candidate match starts for pattern sets
// whose matches begin with a few fixed classes (phrases, ".WILD." phrases,
// expressions with a literal head), made from the token loop's automaton.
//
// A pattern match that starts at a position either ends within its first
// kLength bytes or leaves the automaton alive after them; so the positions
// whose first kLength byte classes do one or the other (read from the start
// state, ordinary or at a line start) hold every pattern start. The window
// keeps the class pairs that begin such a string and a hashed bit per class
// quadruple, and finds the candidates moving forward, 64 bytes at a time
// over bytes that begin no string, then with a few loads per byte that stay
// in the first-level cache. The token run from each candidate confirms it
// (a position where no pattern starts reports no pattern).
//
// This replaces the backward pass where the pass costs most: after the
// first word of a phrase or ".WILD." phrase the reverse automaton stays busy
// over the whole gap before it (a repeat), and its rows grow beyond the
// cache; the window reads no row at all.
//
// None is made when a pattern matches the empty string (every position is
// a start) or when the strings of kLength classes that begin a match are
// too many to enumerate (a pattern that begins with a repeat of a wide
// class: the window would pass most positions anyway).
#ifndef KVASLEX_PREFIX_WINDOW_H
#define KVASLEX_PREFIX_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvaslex/byte_skip.h"
#include "kvaslex/lb_lexer_tables.h"

class StartFinder;

class PrefixWindow {
 public:
  static constexpr unsigned kLength = 4;
  // Automaton states the enumeration may visit before it gives up.
  static constexpr size_t kMaxVisits = 1u << 18;

  // The patterns are the rules lowRule..highRule of tables. The rules
  // below lowRule are the built-in line ends: a state they accept reports
  // them whatever pattern accepts there too, so such a string counts when
  // a pattern match starts at its first byte (the finder, built beside
  // these tables, says so; without one it always counts). nullptr when no
  // window fits (see above) or memory runs out.
  static PrefixWindow* build(const _lb_lexer* tables, int lowRule, int highRule, const StartFinder* finder);

  // Every position of text (ascending, appended to *out) where a pattern
  // may start; the last kLength - 1 positions are always given. False,
  // with *out incomplete, when the text holds a NUL byte (the token loop
  // treats it in a way of its own), when the candidates so far number more
  // than kFreeCandidates beyond one per bytesPerCandidate bytes (0: no
  // bound), or when the window has to look at most bytes one by one (text
  // made of the patterns' first letters): the backward pass does better
  // on such text, and its starts are exact.
  bool candidates(const unsigned char* text, uint32_t length, std::vector<uint32_t>* out,
                  uint32_t bytesPerCandidate = 0) const;
  static constexpr uint32_t kFreeCandidates = 64;
  // Bytes looked at one by one, per KiB of text, beyond which candidates()
  // gives up (its first kFreeLooks are not counted).
  static constexpr uint32_t kMaxLooksPerKiB = 384;
  static constexpr uint32_t kFreeLooks = 1024;

  size_t memoryBytes() const;

 private:
  PrefixWindow() = default;
  bool enumerate(const _lb_lexer* t, int state, unsigned depth, unsigned char* classes, size_t* visits);
  void markQuad(const unsigned char* c) {
    const size_t i = quadOf(c);
    quads_[i >> 6] |= 1ull << (i & 63);
    for (unsigned k = 1; k < kLength; ++k) at_[k][c[k]] = true;
  }
  // Which of the window's later bytes must begin some string too (see
  // follows_), from the classes met at each place while building.
  void findFollows();
  static constexpr unsigned kQuadBits = 18;
  static size_t quadOf(const unsigned char* c) {
    const uint32_t key = (uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | c[3];
    return (size_t)((key * 0x9E3779B1u) >> (32 - kQuadBits));
  }
  bool maybeStart(const unsigned char* at) const;
  // A state that accepts rule, reached over the classes c[0..length), may
  // report a pattern.
  bool mayReport(int rule, const unsigned char* c, unsigned length) const;

  // Per class pair c0 * stride_ + c1: kShort when a pattern ends within
  // the pair (every position that begins with it is a candidate), kLonger
  // when a string of kLength classes begins with it (the quad decides).
  static constexpr uint8_t kShort = 1, kLonger = 2;
  int lowRule_ = 0, highRule_ = 0;
  const StartFinder* finder_ = nullptr;  // while building
  unsigned char byteOf_[256] = {};       // a byte of each class
  size_t stride_ = 0;
  unsigned char classOf_[256] = {};
  std::vector<uint8_t> pairs_;
  std::vector<uint64_t> quads_;
  // Per place k of the window (1 .. kLength - 1): the classes a string
  // holds there (while building).
  std::vector<std::vector<bool>> at_;
  // Bit k - 1: every class a string holds at place k also begins some
  // string, so a window needs a byte of firstBytes_ at k as well as at 0.
  // A block's mask of such bytes then drops, with two shifts and ands,
  // the windows that break off early (the ends of words).
  unsigned follows_ = 0;
  ByteSkip firstBytes_;   // bytes whose class begins some string
  bool first_[256] = {};  // the same (and NUL), for the byte-by-byte search
};

#endif

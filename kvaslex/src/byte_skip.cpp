// Backward vector search for the bytes that stop the start finder's skip
// (see byte_skip.h).
#include "kvaslex/byte_skip.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVASLEX_BYTE_SKIP_AVX2 1
#endif

bool ByteSkip::available() {
#ifdef KVASLEX_BYTE_SKIP_AVX2
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

bool ByteSkip::wideAvailable() {
#ifdef KVASLEX_BYTE_SKIP_AVX2
  // Not on the first server cores with 512-bit vectors, which lower the
  // whole core's clock while they run them (the C library keeps to 256 bits
  // there for the same reason): the server's other tasks would pay for it.
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          !__builtin_cpu_is("skylake-avx512") && !__builtin_cpu_is("cascadelake") &&
                          !__builtin_cpu_is("cooperlake");
  return has;
#else
  return false;
#endif
}

void ByteSkip::fill(const uint64_t bits[4], Tables* out) {
  memset(out, 0, sizeof *out);
  for (int b = 0; b < 256; ++b) {
    if (!((bits[b >> 6] >> (b & 63)) & 1u)) continue;
    const int h = b >> 4, n = b & 15;
    if (h < 8)
      out->low[n] = (uint8_t)(out->low[n] | (1u << h));
    else
      out->high[n] = (uint8_t)(out->high[n] | (1u << (h - 8)));
  }
}

void ByteSkip::setPlain(const bool member[256]) {
  uint64_t bits[4] = {1, 0, 0, 0};  // NUL
  for (int b = 0; b < 256; ++b)
    if (member[b]) bits[b >> 6] |= 1ull << (b & 63);
  fill(bits, &plain_);
  mode_ = kPlain;
}

void ByteSkip::clearPairs() {
  groups_ = 0;
  if (mode_ == kPairs) mode_ = kPlain;
}

bool ByteSkip::addPair(const uint64_t y[4], const uint64_t x[4]) {
  if (groups_ == kMaxGroups) return false;
  fill(y, &pairY_[groups_]);
  fill(x, &pairX_[groups_]);
  ++groups_;
  mode_ = kPairs;
  return true;
}

#ifdef KVASLEX_BYTE_SKIP_AVX2
namespace {

struct Sets {
  __m256i low, high;
};

__attribute__((target("avx2"))) inline Sets load(const ByteSkip::Tables& t) {
  const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(t.low));
  const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(t.high));
  return Sets{_mm256_broadcastsi128_si256(l), _mm256_broadcastsi128_si256(h)};
}

// Non-zero in every byte of v that is in the set, 0 in the others.
__attribute__((target("avx2"))) inline __m256i members(__m256i v, const Sets& s) {
  const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, (char)128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16,
                                         32, 64, (char)128, 0, 0, 0, 0, 0, 0, 0, 0);
  // A shuffle gives 0 where the index byte has its top bit set: the low
  // table answers for bytes below 0x80, the high one (index flipped) above.
  const __m256i rows = _mm256_or_si256(_mm256_shuffle_epi8(s.low, v),
                                       _mm256_shuffle_epi8(s.high, _mm256_xor_si256(v, _mm256_set1_epi8((char)0x80))));
  const __m256i column = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(7));
  return _mm256_and_si256(rows, _mm256_shuffle_epi8(bitOf, column));
}

// 0xFF in every byte of v that is not in the set, 0 in the others.
__attribute__((target("avx2"))) inline __m256i outside(__m256i v, const Sets& s) {
  return _mm256_cmpeq_epi8(members(v, s), _mm256_setzero_si256());
}

// Bit i set: byte i of the 32 stops the search (pass: 0xFF where it does not).
__attribute__((target("avx2"))) inline uint32_t stops(__m256i pass, __m256i v) {
  const __m256i nul = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
  return ~(uint32_t)_mm256_movemask_epi8(pass) | (uint32_t)_mm256_movemask_epi8(nul);
}

// The position just past the last stopping byte of the 64 below p, from
// the stop masks of the lower (a) and upper (b) 32; one of them is not 0.
inline uint32_t pastLastStop(uint32_t p, uint32_t a, uint32_t b) {
  if (b) return p - 32 + (32u - (uint32_t)__builtin_clz(b));
  return p - 64 + (32u - (uint32_t)__builtin_clz(a));
}

// True when no byte of the 64 at `at` is in the set.
__attribute__((target("avx2"))) inline bool noneIn(const unsigned char* at, const Sets& s) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
  const __m256i any = _mm256_or_si256(members(a, s), members(b, s));
  return _mm256_testz_si256(any, any) != 0;
}

__attribute__((target("avx2"))) uint32_t backPlain(const ByteSkip::Tables& set, const unsigned char* text, uint32_t p,
                                                   bool* found) {
  const Sets s = load(set);  // NUL is a member
  while (p >= 65) {
    if (noneIn(text + p - 64, s)) {
      p -= 64;
      continue;
    }
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p - 64));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p - 32));
    *found = true;
    return pastLastStop(p, stops(outside(a, s), a), stops(outside(b, s), b));
  }
  *found = false;
  return p;
}

// The pair form. The plain set (every Y byte) is tested first: a block
// without any Y byte needs no pair test.
__attribute__((target("avx2"))) uint32_t backPairs(const ByteSkip::Tables& plain, const ByteSkip::Tables* yTables,
                                                   const ByteSkip::Tables* xTables, int groups,
                                                   const unsigned char* text, uint32_t p, bool* found) {
  const Sets any = load(plain);
  Sets ys[ByteSkip::kMaxGroups], xs[ByteSkip::kMaxGroups];
  for (int g = 0; g < groups; ++g) {
    ys[g] = load(yTables[g]);
    xs[g] = load(xTables[g]);
  }
  while (p >= 65) {
    if (noneIn(text + p - 64, any)) {
      p -= 64;
      continue;
    }
    const __m256i ya = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p - 64));
    const __m256i yb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p - 32));
    const __m256i xa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p - 65));
    const __m256i xb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p - 33));
    __m256i passA = _mm256_set1_epi8(-1), passB = passA;
    for (int g = 0; g < groups; ++g) {
      passA = _mm256_and_si256(passA, _mm256_or_si256(outside(ya, ys[g]), outside(xa, xs[g])));
      passB = _mm256_and_si256(passB, _mm256_or_si256(outside(yb, ys[g]), outside(xb, xs[g])));
    }
    const uint32_t ma = stops(passA, ya), mb = stops(passB, yb);
    if ((ma | mb) == 0) {
      p -= 64;
      continue;
    }
    *found = true;
    return pastLastStop(p, ma, mb);
  }
  *found = false;
  return p;
}

__attribute__((target("avx2"))) uint32_t forwardPlain(const ByteSkip::Tables& set, const unsigned char* text,
                                                      uint32_t p, uint32_t end, uint64_t* members) {
  const Sets s = load(set);  // NUL is a member
  for (; (uint64_t)p + 64 <= end; p += 64) {
    if (noneIn(text + p, s)) continue;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + p + 32));
    const uint32_t low = ~(uint32_t)_mm256_movemask_epi8(outside(a, s));
    const uint32_t high = ~(uint32_t)_mm256_movemask_epi8(outside(b, s));
    *members = (uint64_t)high << 32 | low;
    return p;
  }
  *members = 0;
  return p;
}

// The same test over 64 bytes a vector: the tables in each 16-byte lane.
struct WideSets {
  __m512i low, high, bitOf;
};

// The zero-masked broadcast: the plain one reads an undefined source.
__attribute__((target("avx512f"))) inline __m512i inEveryLane(__m128i x) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, x);
}

__attribute__((target("avx512f,avx512bw"))) inline WideSets loadWide(const ByteSkip::Tables& t) {
  const __m128i bitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, (char)128, 0, 0, 0, 0, 0, 0, 0, 0);
  return WideSets{inEveryLane(_mm_load_si128(reinterpret_cast<const __m128i*>(t.low))),
                  inEveryLane(_mm_load_si128(reinterpret_cast<const __m128i*>(t.high))), inEveryLane(bitOf)};
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i membersWide(const unsigned char* at, const WideSets& s) {
  const __m512i v = _mm512_loadu_si512(at);
  const __m512i rows = _mm512_or_si512(_mm512_shuffle_epi8(s.low, v),
                                       _mm512_shuffle_epi8(s.high, _mm512_xor_si512(v, _mm512_set1_epi8((char)0x80))));
  const __m512i column = _mm512_and_si512(_mm512_srli_epi16(v, 4), _mm512_set1_epi8(7));
  return _mm512_and_si512(rows, _mm512_shuffle_epi8(s.bitOf, column));
}

// The bit per byte of the block at p that is in the set.
__attribute__((target("avx512f,avx512bw"))) inline uint64_t blockMembers(const unsigned char* at,
                                                                         const WideSets& s) {
  const __m512i m = membersWide(at, s);
  return _mm512_test_epi8_mask(m, m);
}

// forwardPlain two blocks a step: on text that the skip steps over the
// loop is bound by the bytes it reads, and one test and branch per 128
// bytes keeps more of them under way. The first block goes alone: on text
// dense with members the block after a stop has some too, and its pair's
// second block would be tested for nothing (and again at the next call).
__attribute__((target("avx512f,avx512bw"))) uint32_t forwardPlainWide(const ByteSkip::Tables& set,
                                                                      const unsigned char* text, uint32_t p,
                                                                      uint32_t end, uint64_t* members) {
  const WideSets s = loadWide(set);  // NUL is a member
  if ((uint64_t)p + 64 <= end) {
    const uint64_t first = blockMembers(text + p, s);
    if (first) {
      *members = first;
      return p;
    }
    p += 64;
  }
  for (; (uint64_t)p + 128 <= end; p += 128) {
    const __m512i a = membersWide(text + p, s);
    const __m512i b = membersWide(text + p + 64, s);
    const __m512i any = _mm512_or_si512(a, b);
    if (!_mm512_test_epi8_mask(any, any)) continue;
    const uint64_t low = _mm512_test_epi8_mask(a, a);
    if (low) {
      *members = low;
      return p;
    }
    *members = _mm512_test_epi8_mask(b, b);
    return p + 64;
  }
  if ((uint64_t)p + 64 <= end) {
    const uint64_t last = blockMembers(text + p, s);
    if (last) {
      *members = last;
      return p;
    }
    p += 64;
  }
  *members = 0;
  return p;
}

}  // namespace
#endif

uint32_t ByteSkip::forward(const unsigned char* text, uint32_t p, uint32_t end, uint64_t* members,
                           bool narrow) const {
  *members = 0;
#ifdef KVASLEX_BYTE_SKIP_AVX2
  if (!available() || mode_ == kNone) return p;
  if (!narrow && wideAvailable()) return forwardPlainWide(plain_, text, p, end, members);
  return forwardPlain(plain_, text, p, end, members);
#else
  (void)text;
  (void)end;
  (void)narrow;
  return p;
#endif
}

uint32_t ByteSkip::back(const unsigned char* text, uint32_t p, bool* found) const {
  *found = false;
#ifdef KVASLEX_BYTE_SKIP_AVX2
  if (!available()) return p;
  if (mode_ == kPlain) return backPlain(plain_, text, p, found);
  if (mode_ == kPairs) return backPairs(plain_, pairY_, pairX_, groups_, text, p, found);
#else
  (void)text;
#endif
  return p;
}

// plain_text.cpp - printable ASCII without the characters that libmagic's
// typing text tests key on.
#include "plain_text.h"

#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace noksi {

namespace {

// The characters some text test that types markup, mail, scripts or
// documents needs.
constexpr char kTestCharacters[] = "<%#:{\\(";

// 1: a byte of plain text; 0: not ASCII text, or one of kTestCharacters.
struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = true;
    plain[static_cast<unsigned char>('\t')] = plain[static_cast<unsigned char>('\n')] = true;
    plain[static_cast<unsigned char>('\r')] = true;
    for (size_t i = 0; kTestCharacters[i] != '\0'; ++i) plain[static_cast<unsigned char>(kTestCharacters[i])] = false;
  }
};
constexpr PlainBytes kPlain;

#ifdef __SSE2__
#if defined(__GNUC__) && defined(__x86_64__)
// The high halves of bytes that kPlain holds some of.
constexpr int PlainHighHalves() {
  int halves = 0;
  for (int h = 0; h < 16; ++h) {
    bool any = false;
    for (int l = 0; l < 16; ++l) any = any || kPlain.plain[h * 16 + l];
    halves += any ? 1 : 0;
  }
  return halves;
}
static_assert(PlainHighHalves() <= 8, "a byte holds one class bit per high half of plain bytes");

// kPlain as two tables of sixteen: a byte's high half names a class (one
// bit, none for halves no plain byte has), its low half the classes in
// which it is plain; the byte is plain when they share the bit. Built from
// kPlain itself, so the two checks cannot differ.
struct NibbleTables {
  uint8_t high[16] = {};
  uint8_t low[16] = {};
  constexpr NibbleTables() {
    int classes = 0;
    for (int h = 0; h < 16; ++h) {
      bool any = false;
      for (int l = 0; l < 16; ++l) any = any || kPlain.plain[h * 16 + l];
      if (!any) continue;
      const uint8_t bit = static_cast<uint8_t>(1u << classes++);
      high[h] = bit;
      for (int l = 0; l < 16; ++l) {
        if (kPlain.plain[h * 16 + l]) low[l] = static_cast<uint8_t>(low[l] | bit);
      }
    }
  }
};
constexpr NibbleTables kNibbleTables;
#endif

// The bytes of kPlain sixteen at a time (32 where the processor has AVX2): a
// text part is checked whole before libmagic runs, and byte by byte the
// check cost a fifth of typing it.
class PlainBlocks {
 public:
  // The number of leading bytes, a multiple of 16, that are all plain; stops
  // at the first block that holds another.
  static size_t PlainPrefix(const uint8_t* data, size_t size) {
    size_t at = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    static const bool wide = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;
    }();
    if (wide) at = WidePlainPrefix(data, size);
#endif
    const __m128i blank = _mm_set1_epi8(0x20);
    const __m128i lastPrintable = _mm_set1_epi8(0x7E - 0x20);
    for (; at + 16 <= size; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      // Printable: 0x20 to 0x7E, as an unsigned distance from the blank.
      const __m128i distance = _mm_sub_epi8(bytes, blank);
      __m128i plain = _mm_cmpeq_epi8(_mm_min_epu8(distance, lastPrintable), distance);
      plain = _mm_or_si128(plain, Equal(bytes, '\t'));
      plain = _mm_or_si128(plain, Equal(bytes, '\n'));
      plain = _mm_or_si128(plain, Equal(bytes, '\r'));
      __m128i test = _mm_setzero_si128();
      for (size_t c = 0; kTestCharacters[c] != '\0'; ++c) test = _mm_or_si128(test, Equal(bytes, kTestCharacters[c]));
      if (_mm_movemask_epi8(_mm_andnot_si128(test, plain)) != 0xFFFF) break;
    }
    return at;
  }

 private:
  static __m128i Equal(__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); }

#if defined(__GNUC__) && defined(__x86_64__)
  // The same check 32 bytes at a time, on processors with AVX2.
  __attribute__((target("avx2"))) static size_t WidePlainPrefix(const uint8_t* data, size_t size) {
    const __m256i high =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleTables.high)));
    const __m256i low =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbleTables.low)));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    size_t at = 0;
    for (; at + 32 <= size; at += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
      const __m256i highClass = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
      const __m256i lowClasses = _mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble));
      const __m256i other = _mm256_cmpeq_epi8(_mm256_and_si256(highClass, lowClasses), _mm256_setzero_si256());
      if (!_mm256_testz_si256(other, other)) break;
    }
    return at;
  }
#endif
};
#endif

}  // namespace

bool PlainText::IsPlainByte(uint8_t c) { return kPlain.plain[c]; }

bool PlainText::TextTestsCannotMatter(const uint8_t* data, size_t size) {
  // A leading "@" starts a text test whose findings are not listed.
  if (size == 0 || data[0] == '@') return false;
  size_t i = 0;
#ifdef __SSE2__
  i = PlainBlocks::PlainPrefix(data, size);
#endif
  for (; i < size; ++i) {
    if (!kPlain.plain[data[i]]) return false;
  }
  return true;
}

}  // namespace noksi

// plain_text.cpp - printable ASCII without the characters that libmagic's
// typing text tests key on.
#include "plain_text.h"

#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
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
// The bytes of kPlain sixteen at a time: a text part is checked whole before
// libmagic runs, and byte by byte the check cost a fifth of typing it.
class PlainBlocks {
 public:
  // The number of leading bytes, a multiple of 16, that are all plain; stops
  // at the first block that holds another.
  static size_t PlainPrefix(const uint8_t* data, size_t size) {
    const __m128i blank = _mm_set1_epi8(0x20);
    const __m128i lastPrintable = _mm_set1_epi8(0x7E - 0x20);
    size_t at = 0;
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

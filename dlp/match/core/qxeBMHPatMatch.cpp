// Boyer-Moore-Horspool search of one keyword (all occurrences, overlapping
// ones included). The last keyword byte is tested first, then the first,
// then the rest; the window moves by the shift of the text byte under the
// keyword's last position.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "qxe/qxeKeyword.h"
#include "qxe/qxeLog.h"

namespace {
// Finds keywords in a byte buffer, either each occurrence of one keyword or a series of keywords
// in order. Two scans move by a shift table and a third tests 16 start positions at once with
// SSE2; they pass hits to QxeOccurrences in ascending order. The sequence search calls the
// single-hit helper for one keyword after another, starting each time behind the previous hit.
// Keywords under 3 bytes or longer than the text give no hits and no error.
inline uint8_t fold(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// The keyword as the matchers compare it: folded to lower case unless the match is case sensitive.
void preparePattern(const KeywordRecord& keyword, int caseSensitive, uint8_t* pattern) {
  // The callers reserve MAK_KEYWORD_LEN bytes for pattern, so keyword.len must not exceed that. No
  // terminator is written.
  for (uint32_t i = 0; i < keyword.len; ++i) pattern[i] = caseSensitive ? keyword.text[i] : fold(keyword.text[i]);
}

// Horspool's bad-character shifts: how far the window moves for the byte under its last position.
void buildShiftTable(const uint8_t* pattern, uint32_t m, uint32_t* shift) {
  for (uint32_t c = 0; c < 256; ++c) shift[c] = m;
  // The last byte is left out, since its shift would be 0 and the window would stop moving. Later
  // positions overwrite earlier ones, so the rightmost counts: for "abcab" a moves 1, c 2, b 3 and
  // other bytes 5.
  for (uint32_t i = 0; i + 1 < m; ++i) shift[pattern[i]] = m - 1 - i;
}
}  // namespace

// Returns 0 with or without hits, and -4 if a hit cannot be stored; hits added before that remain
// in out.
int qfluxBMHRPatternMatcher(const uint8_t* text, uint32_t size, const KeywordRecord& keyword, int caseSensitive,
                            QxeOccurrences* out) {
  const uint32_t m = keyword.len;
  if (m < 3 || m > size || text == nullptr) return 0;
  uint8_t pattern[MAK_KEYWORD_LEN];
  preparePattern(keyword, caseSensitive, pattern);
  uint32_t shift[256];
  buildShiftTable(pattern, m, shift);
  // pos is the text index under the keyword's last byte, so the window starts at pos - m + 1.
  for (uint32_t pos = m - 1; pos < size;) {
    const uint8_t c = caseSensitive ? text[pos] : fold(text[pos]);
    if (c == pattern[m - 1]) {
      const uint32_t start = pos - m + 1;
      const uint8_t first = caseSensitive ? text[start] : fold(text[start]);
      if (first == pattern[0] && qflux_strncmp(caseSensitive, text + start, pattern, m - 1) == 0) {
        if (out->add(keyword.id, start) != 0) {
          QXE_LOG_ERROR("null", "resizeKeywordRecord fail");
          return -4;
        }
      }
    }
    // The shift is the same after a hit as after a miss, which is why overlaps are found: "aaa" in
    // "aaaa" moves by 1 and hits at 0 and 1.
    pos += shift[c];
  }
  return 0;
}

int qfluxExactPatternMatcher(const uint8_t* text, uint32_t size, const KeywordRecord& keyword, int caseSensitive,
                             QxeOccurrences* out) {
  const uint32_t m = keyword.len;
  if (m < 3 || m > size || text == nullptr) return 0;
  uint8_t pattern[MAK_KEYWORD_LEN];
  preparePattern(keyword, caseSensitive, pattern);
  const uint32_t lastStart = size - m;
  // Compares only the m - 2 inner bytes; both callers have already matched the first and last
  // byte.
  auto matchAt = [&](uint32_t start) { return memcmp(text + start + 1, pattern + 1, m - 2) == 0; };
  // 16 window starts at a time: the bytes under the keyword's first and last
  // positions are compared at once, the rest only where both agree.
  const __m128i first = _mm_set1_epi8(static_cast<char>(pattern[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(pattern[m - 1]));
  uint32_t start = 0;
  // The first test keeps the unsigned subtraction from wrapping. The second keeps all 16 starts
  // valid, so the tail load ends within the text. For size 40 and m = 5, lastStart is 35: blocks
  // run at 0 and 16, and starts 32 to 35 are left to the loop below.
  for (; lastStart >= 15 && start <= lastStart - 15; start += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + start));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + start + m - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
    while (mask != 0) {
      // Takes the lowest set bit first, which keeps hits in ascending order: bits 2 and 4 give
      // start + 2, then start + 4.
      const uint32_t at = start + static_cast<uint32_t>(__builtin_ctz(mask));
      if (matchAt(at) && out->add(keyword.id, at) != 0) {
        QXE_LOG_ERROR("null", "resizeKeywordRecord fail");
        return -4;
      }
      mask &= mask - 1;
    }
  }
  for (; start <= lastStart; ++start) {
    if (text[start] == pattern[0] && text[start + m - 1] == pattern[m - 1] && matchAt(start) &&
        out->add(keyword.id, start) != 0) {
      QXE_LOG_ERROR("null", "resizeKeywordRecord fail");
      return -4;
    }
  }
  return 0;
}

// Finds the same hits as the first matcher, but compares the leading m - 1 bytes before testing
// the last one.
int qfluxBMHPatternMatcher(const uint8_t* text, uint32_t size, const KeywordRecord& keyword, int caseSensitive,
                           QxeOccurrences* out) {
  const uint32_t m = keyword.len;
  if (m < 3 || m > size || text == nullptr) return 0;
  uint8_t pattern[MAK_KEYWORD_LEN];
  preparePattern(keyword, caseSensitive, pattern);
  uint32_t shift[256];
  buildShiftTable(pattern, m, shift);
  for (uint32_t pos = m - 1; pos < size;) {
    const uint8_t c = caseSensitive ? text[pos] : fold(text[pos]);
    const uint32_t start = pos - m + 1;
    if (qflux_strncmp(caseSensitive, text + start, pattern, m - 1) == 0 && c == pattern[m - 1] &&
        out->add(keyword.id, start) != 0) {
      QXE_LOG_ERROR("null", "resizeKeywordRecord fail");
      return -4;
    }
    pos += shift[c];
  }
  return 0;
}

// Returns the position just behind the first hit at or after start, or start itself if there is
// none. In that case record is left untouched, which the sequence search uses to recognise a miss.
uint32_t qfluxBMHROnePatternInstanceMatcher(const uint8_t* text, uint32_t size, const KeywordRecord& keyword,
                                            int caseSensitive, uint32_t start, KeywordOccurrence* record) {
  if (text == nullptr || record == nullptr || start >= size) return start;
  // Collects every hit in the rest of the text and uses the first. The list belongs to this
  // function and is freed on both paths, as a failed search may have stored some hits.
  QxeOccurrences found{nullptr, 0, 0};
  if (qfluxBMHRPatternMatcher(text + start, size - start, keyword, caseSensitive, &found) != 0 || found.count == 0) {
    free(found.items);
    return start;
  }
  // The hit is relative to text + start: with start 100 and a hit at 5, pos is 105, and a keyword
  // of 4 bytes returns 109.
  record->pos = start + found.items[0].pos;
  free(found.items);
  return record->pos + keyword.len;
}

// Each keyword is searched with its own case setting. The caller owns the array placed in records
// and releases it with free; with n of 0 or less it stays null and the call succeeds.
int qfluxKeywordSequenceMatcher(const uint8_t* text, uint32_t len, const KeywordRecord* keywords, int n,
                                int allowMissing, KeywordOccurrence** records, int* nrecords, int* found) {
  if (records == nullptr || nrecords == nullptr || found == nullptr || (n > 0 && keywords == nullptr)) return -3;
  *records = nullptr;
  *nrecords = 0;
  *found = 0;
  if (n <= 0) return 0;
  KeywordOccurrence* made = static_cast<KeywordOccurrence*>(malloc(sizeof(KeywordOccurrence) * static_cast<size_t>(n)));
  if (made == nullptr) {
    QXE_LOG_ERROR("null", "no mem for record");
    return -4;
  }
  uint32_t next = 0;
  for (int k = 0; k < n; ++k) {
    made[k].id = keywords[k].id;
    // len can serve as the mark because a real hit starts below it.
    made[k].pos = len;  // not found
    const uint32_t after =
        qfluxBMHROnePatternInstanceMatcher(text, len, keywords[k], keywords[k].caseSensitive, next, &made[k]);
    if (made[k].pos != len) {
      ++*found;
      // Advances only after a hit, so with allowMissing a missing keyword does not shorten the
      // text left for the next one. Hits of consecutive keywords cannot overlap.
      next = after;
    } else if (!allowMissing) {
      *found = 0;
      break;
    }
  }
  *records = made;
  *nrecords = n;
  return 0;
}

// Preparation and search driver of the multi-keyword matcher (qxeKeyword.h).
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "qxe/qxeKeyword.h"
#include "qxe/qxeLog.h"
#include "qxe/qxeScratch.h"

namespace {

// Splits keywords by case flag and length, builds a one-pass matcher for each list that is long
// enough, and runs a text through whichever form each list has. Preparation lowers the keywords of
// group 0 in place and the search lowers a copy of the text by the same rules, so both sides must
// keep sharing one lowering function. The groups refer to keywords by index, so a search needs the
// very array that was prepared. The thresholds are strict: 37 keywords in a list of group 0 are
// still searched one by one, 38 are not.
const uint32_t kTrieThreshold[2] = {37, 39};  // more than this many: one-pass matcher

inline uint8_t foldAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

}  // namespace

// Returns 0, or -4 when the array cannot grow. From 1000 entries it grows to 1500, then 2250; from
// 300 it grows by the minimum of 200 to 500.
int QxeOccurrences::add(uint64_t id, uint32_t pos) {
  if (count == capacity) {
    // Grows by half (at least 200) so that many occurrences are not copied over and over.
    const uint32_t more = capacity / 2 > 200 ? capacity / 2 : 200;
    // Kept apart from items until it is known to be good: a failed realloc leaves the old block
    // allocated, and the search still has to free it.
    KeywordOccurrence* grown =
        static_cast<KeywordOccurrence*>(realloc(items, sizeof(KeywordOccurrence) * (capacity + more)));
    if (grown == nullptr) {
      QXE_LOG_ERROR("null", "no mem for newArray");
      return -4;
    }
    items = grown;
    capacity += more;
  }
  items[count].id = id;
  items[count].pos = pos;
  ++count;
  return 0;
}

namespace {

// Lowers the byte at i; a capital's UTF-8 lead byte may change with it.
inline void lowerAt(uint8_t* buffer, uint32_t i) {
  const uint8_t c = buffer[i];
  if (c >= 'A' && c <= 'Z') {
    buffer[i] = static_cast<uint8_t>(c + 32);
    return;
  }
  // The rules below need a lead byte, and the first byte has none before it.
  if (i == 0) return;
  const uint8_t before = buffer[i - 1];
  if (before == 0xD0) {  // Cyrillic capitals
    if (c == 0x81) {
      buffer[i - 1] = 0xD1;
      buffer[i] = 0x91;
    } else if (c >= 0x90 && c <= 0x9F) {
      buffer[i] = static_cast<uint8_t>(c + 0x20);
    } else if (c >= 0xA0 && c <= 0xAF) {
      // The small letters from U+0440 on lie under the next lead byte: D0 A0 becomes D1 80, while
      // D0 90 above only becomes D0 B0.
      buffer[i - 1] = 0xD1;
      buffer[i] = static_cast<uint8_t>(c - 0x20);
    }
  } else if (before == 0xC4) {  // Latin Extended-A capitals before their small letters
    if (c == 0x86 || c == 0x8C || c == 0x90 || c == 0xA0 || c == 0xBD) buffer[i] = static_cast<uint8_t>(c + 1);
  } else if (before == 0xC5) {
    // U+0145 (C5 85) is the capital whose small letter is C5 86.
    if (c == 0x85 || c == 0x8C || c == 0x90 || c == 0xA0 || c == 0xBD) buffer[i] = static_cast<uint8_t>(c + 1);
  }
}

}  // namespace

// Every rule replaces bytes one for one, so the length and all positions stay the same. The buffer
// needs size bytes and must be the source itself or not overlap it.
void dlp_utf8_tolower_copy(const uint8_t* source, uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr || source == nullptr) return;
  // Runs of 16 ASCII bytes only need A-Z lowered (the multi-byte rules
  // change continuation bytes from 0x80 up alone), done 16 at a time; other
  // runs are copied as they are and lowered byte by byte where they landed
  // (a rule looks at the byte before, which is then in place).
  const __m128i beforeA = _mm_set1_epi8('A' - 1);
  const __m128i afterZ = _mm_set1_epi8('Z' + 1);
  const __m128i caseBit = _mm_set1_epi8(0x20);
  uint32_t i = 0;
  // i never passes size, so the unsigned difference cannot wrap. Of 40 bytes, two runs are done
  // here and the last 8 below.
  while (size - i >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    __m128i* at = reinterpret_cast<__m128i*>(buffer + i);
    if (_mm_movemask_epi8(bytes) == 0) {
      // The comparisons are signed, which is right only because the mask has shown that all
      // sixteen bytes are below 0x80.
      const __m128i capital = _mm_and_si128(_mm_cmpgt_epi8(bytes, beforeA), _mm_cmplt_epi8(bytes, afterZ));
      _mm_storeu_si128(at, _mm_add_epi8(bytes, _mm_and_si128(capital, caseBit)));
      i += 16;
      continue;
    }
    if (source != buffer) _mm_storeu_si128(at, bytes);
    // The first byte of a run may change the last byte of the run before, as when D0 ends one and
    // A0 starts the next; that byte is already stored in the buffer.
    for (const uint32_t end = i + 16; i < end; ++i) lowerAt(buffer, i);
  }
  if (source != buffer) memcpy(buffer + i, source + i, size - i);
  for (; i < size; ++i) lowerAt(buffer, i);
}

void dlp_utf8_tolower(uint8_t* buffer, uint32_t size) { dlp_utf8_tolower_copy(buffer, buffer, size); }

// Only zero or not zero may be relied on: one path returns memcmp's signed result, the other 1.
// Without case only A-Z are folded, so other letters must agree byte for byte.
int qflux_strncmp(int caseSensitive, const uint8_t* a, const uint8_t* b, uint32_t n) {
  if (caseSensitive) return memcmp(a, b, n);
  for (uint32_t i = 0; i < n; ++i)
    if (foldAscii(a[i]) != foldAscii(b[i])) return 1;
  return 0;
}

// Frees nothing, so whatever the group owns must be released first.
void clearPara(KeywordMatchPara* para) {
  if (para == nullptr) return;
  memset(para, 0, sizeof(KeywordMatchPara));
  // The starting point for a running minimum: long keywords of 12 and 7 bytes bring it down to 7.
  para->minLongLen = MAK_KEYWORD_LEN;
}

// Frees every pointer it finds, so the group must have been cleared or prepared before. It ends
// cleared, which makes a second call harmless.
int freeKeywordPara(KeywordMatchPara* para) {
  if (para == nullptr) return 0;
  free(para->shortIdx);
  free(para->longIdx);
  if (para->hashTable) {
    for (uint32_t b = 0; b < para->hashTableSize; ++b) {
      // A bucket's first keyword sits in the table itself; only the further ones are separate
      // nodes.
      for (QxeHashNode* node = para->hashTable[b].next; node;) {
        QxeHashNode* next = node->next;
        free(node);
        node = next;
      }
    }
    free(para->hashTable);
  }
  free(para->bucketUsed);
  free(para->prefixFilter);
  free(para->usedBefore);
  free(para->headStart);
  free(para->heads);
  freeTrie(para);
  clearPara(para);
  return 0;
}

// Changes the keyword records: lengths are capped and the text of group 0 is lowered. Earlier
// contents of both groups are freed first, and any failure leaves both empty.
int preprocessMultiPatternMatcher(KeywordRecord* keywords, int n, KeywordMatchPara* para0, KeywordMatchPara* para1) {
  if (para0 == nullptr || para1 == nullptr) return -3;
  freeKeywordPara(para0);
  freeKeywordPara(para1);
  KeywordMatchPara* groups[2] = {para0, para1};
  if (n <= 0 || keywords == nullptr) return 0;
  // selectKeywordMatchAlg: the split by case flag and length.
  for (int g = 0; g < 2; ++g) {
    // Each list has room for all n keywords, since they may all fall into one; the filling below
    // therefore needs no bounds check.
    groups[g]->shortIdx = static_cast<uint32_t*>(calloc(static_cast<size_t>(n), sizeof(uint32_t)));
    groups[g]->longIdx = static_cast<uint32_t*>(calloc(static_cast<size_t>(n), sizeof(uint32_t)));
    if (!groups[g]->shortIdx || !groups[g]->longIdx) {
      if (g == 0)
        QXE_LOG_ERROR("null", "no mem for short_idx0");
      else
        QXE_LOG_ERROR("null", "no mem for short_idx1");
      QXE_LOG_ERROR("null", "selectKeywordMatchAlg error");
      freeKeywordPara(para0);
      freeKeywordPara(para1);
      return -4;
    }
  }
  for (int i = 0; i < n; ++i) {
    KeywordRecord& keyword = keywords[i];
    // A longer keyword is from here on matched by its first MAK_KEYWORD_LEN bytes alone. This
    // comes before the lowering and the minimum, which both use the length.
    if (keyword.len > MAK_KEYWORD_LEN) keyword.len = MAK_KEYWORD_LEN;
    const int g = keyword.caseSensitive ? 1 : 0;
    if (g == 0) dlp_utf8_tolower(keyword.text, keyword.len);
    KeywordMatchPara* para = groups[g];
    if (keyword.len <= 4) {
      para->shortIdx[para->shortCount++] = static_cast<uint32_t>(i);
    } else {
      para->longIdx[para->longCount++] = static_cast<uint32_t>(i);
      if (keyword.len < para->minLongLen) para->minLongLen = keyword.len;
    }
  }
  for (int g = 0; g < 2; ++g) {
    KeywordMatchPara* para = groups[g];
    int rc = 0;
    // A trie that was built gives rc 0, so control still reaches the test of the long list: 40
    // short and 50 long keywords in group 0 get both matchers.
    if (para->shortCount > kTrieThreshold[g] && (rc = constructTrie(keywords, para, g)) != 0) {
      QXE_LOG_ERROR("null", "constructTrie error");
    } else if (para->longCount > kTrieThreshold[g] && (rc = preprocess4KRRPatMatcher(keywords, para, g)) != 0) {
      QXE_LOG_ERROR("null", "preprocess4KRRPatMatcher error");
    }
    if (rc != 0) {
      freeKeywordPara(para0);
      freeKeywordPara(para1);
      return rc;
    }
  }
  return 0;
}

// On success the caller owns the array and releases it with free, even when the count is 0.
// Occurrences are not sorted by position overall: group 0 comes before group 1, and within a group
// the short list before the long one.
int qfluxMultiKeywordMatcher(const uint8_t* text, uint32_t size, const KeywordRecord* keywords, int n,
                             const KeywordMatchPara* para0, const KeywordMatchPara* para1,
                             KeywordOccurrence** occurrences, uint32_t* count) {
  if (occurrences == nullptr || count == nullptr || para0 == nullptr || para1 == nullptr) return -3;
  *occurrences = nullptr;
  *count = 0;
  QxeOccurrences found{static_cast<KeywordOccurrence*>(malloc(sizeof(KeywordOccurrence) * 1000)), 0, 1000};
  // The extra byte keeps the request above zero for an empty text. The buffer must outlive the
  // loop below, which searches in it.
  QxeScratch scratch(QXE_SCRATCH_KEYWORD_TEXT, size_t{size} + 1);
  uint8_t* lowered = reinterpret_cast<uint8_t*>(scratch.data());
  if (found.items == nullptr || lowered == nullptr) {
    QXE_LOG_ERROR("null", "no mem for record");
    free(found.items);
    return -4;
  }
  // Positions found in the lowered copy hold for the caller's text too, because lowering keeps the
  // length.
  dlp_utf8_tolower_copy(text, lowered, size);

  int rc = 0;
  const KeywordMatchPara* groups[2] = {para0, para1};
  for (int g = 0; g < 2 && rc == 0; ++g) {
    // The lowered text holds no A-Z, so neither group needs folding.
    const uint8_t* subject = g == 0 ? lowered : text;
    const KeywordMatchPara* para = groups[g];
    if (para->trie) {
      rc = DLPTrieMatcher(subject, size, keywords, para, g, &found);
    } else {
      for (uint32_t k = 0; k < para->shortCount && rc == 0; ++k)
        rc = qfluxExactPatternMatcher(subject, size, keywords[para->shortIdx[k]], g, &found);
    }
    if (rc != 0) break;
    // Without a table the long list was at or below its threshold, and each keyword gets its own
    // pass.
    if (para->hashTable) {
      // Case-sensitive matching of the lowered text finds what folding would.
      rc = qfluxKRRPatternMatcher(subject, size, keywords, para, 1, &found);
    } else {
      for (uint32_t k = 0; k < para->longCount && rc == 0; ++k)
        rc = qfluxExactPatternMatcher(subject, size, keywords[para->longIdx[k]], g, &found);
    }
  }
  (void)n;
  if (rc != 0) {
    free(found.items);
    return rc;
  }
  *occurrences = found.items;
  *count = found.count;
  return 0;
}

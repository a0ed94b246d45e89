// Karp-Rabin search of all long keywords of a group in one pass: one hash
// (base 256, modulus 70037) over the shortest long length m; every keyword
// is entered under the hash of its first m bytes and confirmed by a full
// comparison, so keywords sharing a prefix are told apart. Bit tables
// come first: one of the first and the last four of the keywords' first m
// bytes taken together, tested for 64 positions without a branch, then one
// of each four alone; the hash of m bytes is only worked out where all may
// belong to a keyword, which is rare in text, and the occurrences stay the
// same and in the same order. Where the text needs no folding, a bucket's
// keywords are looked at through a packed copy of their first sixteen bytes
// (32 bytes a keyword, where the 1.1 MiB of buckets and the keyword records
// miss the cache), and a record is only read for a keyword longer than that
// whose first sixteen bytes agree.
#include <immintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "qxe/qxeKeyword.h"
#include "qxe/qxeLog.h"

namespace {

const uint32_t kPrime = 70037;

inline uint8_t fold(uint8_t c, int caseSensitive) {
  return (!caseSensitive && c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
}

uint32_t calcHashValueByHornerRule(const uint8_t* bytes, uint32_t m, int caseSensitive) {
  uint32_t h = fold(bytes[0], caseSensitive);
  for (uint32_t i = 1; i < m; ++i) h = (fold(bytes[i], caseSensitive) + (h << 8)) % kPrime;
  return h;
}

// The same hash with one 64-bit remainder per five bytes instead of one per
// byte (the sum stays below 2^57): both give the m bytes' value modulo the
// prime.
uint32_t windowHash(const uint8_t* bytes, uint32_t m) {
  uint64_t h = 0;
  uint32_t i = 0;
  for (; m - i >= 5; i += 5) {
    h = (h << 40 | uint64_t{bytes[i]} << 32 | uint64_t{bytes[i + 1]} << 24 | uint64_t{bytes[i + 2]} << 16 |
         uint64_t{bytes[i + 3]} << 8 | bytes[i + 4]) %
        kPrime;
  }
  for (; i < m; ++i) h = h << 8 | bytes[i];
  return static_cast<uint32_t>(h % kPrime);
}

// Two bit tables of 2^16 bits (8 KiB each, so both stay in the first-level
// cache): one for the first four bytes, one for the last four of the m;
// behind them one of 2^18 bits (32 KiB) for both fours at once.
const uint32_t kPrefixFilterBits = 16;
const size_t kPrefixFilterWords = (size_t{1} << kPrefixFilterBits) / 64;
const uint32_t kPairFilterBits = 18;
const size_t kPairFilterWords = (size_t{1} << kPairFilterBits) / 64;

// The four bytes at text, with A-Z lowered when case does not count.
inline uint32_t prefixOf(const uint8_t* text, int caseSensitive) {
  uint32_t x;
  memcpy(&x, text, sizeof x);
  if (!caseSensitive) {
    const uint32_t low = x & 0x7F7F7F7Fu;
    const uint32_t atLeastA = low + 0x3F3F3F3Fu;  // high bit set from 'A'
    const uint32_t pastZ = low + 0x25252525u;     // high bit set from '['
    x |= (atLeastA & ~pastZ & ~x & 0x80808080u) >> 2;
  }
  return x;
}

inline uint32_t prefixSlot(uint32_t prefix) { return (prefix * 0x9E3779B1u) >> (32 - kPrefixFilterBits); }
// 32-bit products only, so that eight slots can be worked out at once.
const uint32_t kHeadFactor = 0x9E3779B1u;
const uint32_t kTailFactor = 0x85EBCA77u;
inline uint32_t pairSlot(uint32_t head, uint32_t tail) {
  return (head * kHeadFactor ^ tail * kTailFactor) >> (32 - kPairFilterBits);
}

// The pair-table bits of eight window starts at once (bit i: the start at
// + i), for text that needs no folding; at[0, m + 11] must be readable.
// The pair table is read as 32-bit words, which on this little-endian
// target hold the same bits as the 64-bit ones.
__attribute__((target("avx2"), always_inline)) inline uint32_t pairBits8(const uint8_t* at, uint32_t m,
                                                                         const uint32_t* pairs) {
  // Both halves get the same 16 bytes; each picks its four 4-byte pieces.
  const __m256i pieces = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,  //
                                          4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
  const __m256i heads =
      _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))), pieces);
  const __m256i tails = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + m - 4))), pieces);
  const __m256i slots = _mm256_srli_epi32(_mm256_xor_si256(_mm256_mullo_epi32(heads, _mm256_set1_epi32(kHeadFactor)),
                                                           _mm256_mullo_epi32(tails, _mm256_set1_epi32(kTailFactor))),
                                          32 - kPairFilterBits);
  const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pairs), _mm256_srli_epi32(slots, 5), 4);
  const __m256i bits = _mm256_srlv_epi32(words, _mm256_and_si256(slots, _mm256_set1_epi32(31)));
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(bits, 31))));
}

// The bits of groups * 8 window starts from at (at most 64).
__attribute__((target("avx2"))) uint64_t pairBitsWide(const uint8_t* at, uint32_t groups, uint32_t m,
                                                      const uint64_t* pairs) {
  uint64_t passing = 0;
  for (uint32_t g = 0; g < groups; ++g)
    passing |= uint64_t{pairBits8(at + 8 * g, m, reinterpret_cast<const uint32_t*>(pairs))} << (8 * g);
  return passing;
}

// The detection may run before the run-time library's own start-up code:
// it is started here first.
bool avx2Present() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

std::atomic<bool> wideFilter{avx2Present()};

int putKeywordIdxIntoHashTab(QxeHashBucket* table, uint32_t hash, int32_t idx) {
  QxeHashBucket& bucket = table[hash];
  if (bucket.idx < 0) {
    bucket.idx = idx;
    return 0;
  }
  QxeHashNode* node = static_cast<QxeHashNode*>(malloc(sizeof(QxeHashNode)));
  if (node == nullptr) return -4;
  node->idx = idx;
  node->next = nullptr;
  QxeHashNode** tail = &bucket.next;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return 0;
}

// The masks of the first sixteen bytes of a keyword of len bytes (5 or more).
inline uint64_t lowMask(uint32_t len) { return len >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * len)) - 1; }
inline uint64_t highMask(uint32_t len) {
  return len >= 16 ? ~uint64_t{0} : len <= 8 ? 0 : (uint64_t{1} << (8 * (len - 8))) - 1;
}

// The first sixteen bytes of a keyword (fewer when shorter), its index and length.
QxeKeywordHead headOf(const KeywordRecord& keyword, uint32_t idx) {
  QxeKeywordHead head{0, 0, keyword.id, idx, keyword.len};
  uint8_t first[16] = {0};
  memcpy(first, keyword.text, keyword.len < 16 ? keyword.len : 16);
  memcpy(&head.low, first, 8);
  memcpy(&head.high, first + 8, 8);
  return head;
}

// Packs the buckets' keyword heads in bucket order (see KeywordMatchPara).
// Without memory the packed form is left out: the lists serve alone.
void packBuckets(const KeywordRecord* keywords, KeywordMatchPara* para) {
  const uint32_t words = (kPrime + 63) / 64;
  uint32_t used = 0;
  para->usedBefore = static_cast<uint32_t*>(malloc(words * sizeof(uint32_t)));
  if (para->usedBefore == nullptr) return;
  for (uint32_t w = 0; w < words; ++w) {
    para->usedBefore[w] = used;
    used += static_cast<uint32_t>(__builtin_popcountll(para->bucketUsed[w]));
  }
  uint32_t entries = 0;
  for (uint32_t b = 0; b < kPrime; ++b) {
    if (para->hashTable[b].idx < 0) continue;
    ++entries;
    for (const QxeHashNode* node = para->hashTable[b].next; node; node = node->next) ++entries;
  }
  para->headStart = static_cast<uint32_t*>(malloc((used + 1) * sizeof(uint32_t)));
  para->heads = static_cast<QxeKeywordHead*>(malloc((entries > 0 ? entries : 1) * sizeof(QxeKeywordHead)));
  if (para->headStart == nullptr || para->heads == nullptr) {
    free(para->usedBefore);
    free(para->headStart);
    free(para->heads);
    para->usedBefore = para->headStart = nullptr;
    para->heads = nullptr;
    return;
  }
  uint32_t k = 0, e = 0;
  for (uint32_t b = 0; b < kPrime; ++b) {
    const QxeHashBucket& bucket = para->hashTable[b];
    if (bucket.idx < 0) continue;
    para->headStart[k++] = e;
    para->heads[e++] = headOf(keywords[bucket.idx], static_cast<uint32_t>(bucket.idx));
    for (const QxeHashNode* node = bucket.next; node; node = node->next)
      para->heads[e++] = headOf(keywords[node->idx], static_cast<uint32_t>(node->idx));
  }
  para->headStart[k] = e;
}

}  // namespace

int preprocess4KRRPatMatcher(const KeywordRecord* keywords, KeywordMatchPara* para, int caseSensitive) {
  const uint32_t m = para->minLongLen;
  uint32_t bp1 = 1;
  for (uint32_t i = 1; i < m; ++i) bp1 = (bp1 << 8) % kPrime;
  para->bp1 = bp1;
  for (uint32_t k = 0; k < 256; ++k) para->removeTable[k] = (k * bp1) % kPrime;
  para->hashTable = static_cast<QxeHashBucket*>(malloc(sizeof(QxeHashBucket) * kPrime));
  if (para->hashTable == nullptr) {
    QXE_LOG_ERROR("null", "no mem for hash");
    return -4;
  }
  para->hashTableSize = kPrime;
  for (uint32_t b = 0; b < kPrime; ++b) para->hashTable[b] = QxeHashBucket{-1, nullptr};
  para->bucketUsed = static_cast<uint64_t*>(calloc((kPrime + 63) / 64, sizeof(uint64_t)));
  if (para->bucketUsed == nullptr) {
    QXE_LOG_ERROR("null", "no mem for hash");
    return -4;
  }
  if (m >= 4) {
    para->prefixFilter = static_cast<uint64_t*>(calloc(2 * kPrefixFilterWords + kPairFilterWords, sizeof(uint64_t)));
    if (para->prefixFilter == nullptr) {
      QXE_LOG_ERROR("null", "no mem for hash");
      return -4;
    }
  }
  for (uint32_t k = 0; k < para->longCount; ++k) {
    const KeywordRecord& keyword = keywords[para->longIdx[k]];
    if (keyword.len < 5 || keyword.len > MAK_KEYWORD_LEN) continue;
    if (para->prefixFilter) {
      const uint32_t headBytes = prefixOf(keyword.text, caseSensitive);
      const uint32_t tailBytes = prefixOf(keyword.text + m - 4, caseSensitive);
      const uint32_t head = prefixSlot(headBytes);
      const uint32_t tail = prefixSlot(tailBytes);
      const uint32_t pair = pairSlot(headBytes, tailBytes);
      para->prefixFilter[head / 64] |= uint64_t{1} << (head % 64);
      para->prefixFilter[kPrefixFilterWords + tail / 64] |= uint64_t{1} << (tail % 64);
      para->prefixFilter[2 * kPrefixFilterWords + pair / 64] |= uint64_t{1} << (pair % 64);
    }
    const uint32_t hash = calcHashValueByHornerRule(keyword.text, m, caseSensitive);
    para->bucketUsed[hash / 64] |= uint64_t{1} << (hash % 64);
    if (putKeywordIdxIntoHashTab(para->hashTable, hash, static_cast<int32_t>(para->longIdx[k])) != 0) {
      QXE_LOG_ERROR("null", "putKeywordIdxIntoHashTab fail (%d) on keyword %d", -4, static_cast<int>(k));
      return -4;  // the caller frees the table with the group
    }
  }
  packBuckets(keywords, para);
  return 0;
}

namespace {

// Every long keyword at pos, in the order of its bucket.
inline int reportBucket(const uint8_t* text, uint32_t size, uint32_t pos, uint32_t h, const KeywordRecord* keywords,
                        const KeywordMatchPara* para, int caseSensitive, QxeOccurrences* out) {
  // The bit table (9 KiB) stays in cache where the buckets (1.1 MiB) do not.
  if (para->bucketUsed != nullptr && (para->bucketUsed[h / 64] >> (h % 64) & 1) == 0) return 0;
  const QxeHashBucket& bucket = para->hashTable[h];
  if (bucket.idx < 0) return 0;
  const QxeHashNode head{bucket.idx, bucket.next};
  for (const QxeHashNode* node = &head; node; node = node->next) {
    const KeywordRecord& keyword = keywords[node->idx];
    if (keyword.len <= size - pos && qflux_strncmp(caseSensitive, keyword.text, text + pos, keyword.len) == 0) {
      if (out->add(keyword.id, pos) != 0) {
        QXE_LOG_ERROR("null", "resizeKeywordRecord fail");
        return -4;
      }
    }
  }
  return 0;
}

// The same occurrences in the same order for text that needs no folding,
// from the packed heads: a keyword record is only read when its first
// sixteen bytes are those of the window and it is longer.
inline int reportPacked(const uint8_t* text, uint32_t size, uint32_t pos, uint32_t h, const KeywordRecord* keywords,
                        const KeywordMatchPara* para, QxeOccurrences* out) {
  const uint64_t word = para->bucketUsed[h / 64];
  if ((word >> (h % 64) & 1) == 0) return 0;
  if (size - pos < 16) return reportBucket(text, size, pos, h, keywords, para, 1, out);  // near the end
  const uint32_t k =
      para->usedBefore[h / 64] + static_cast<uint32_t>(__builtin_popcountll(word & ((uint64_t{1} << (h % 64)) - 1)));
  uint64_t low, high;
  memcpy(&low, text + pos, 8);
  memcpy(&high, text + pos + 8, 8);
  for (uint32_t e = para->headStart[k]; e < para->headStart[k + 1]; ++e) {
    const QxeKeywordHead& head = para->heads[e];
    if ((low & lowMask(head.len)) != head.low || (high & highMask(head.len)) != head.high) continue;
    const bool whole = head.len <= 16 || (head.len <= size - pos && memcmp(keywords[head.idx].text + 16,
                                                                           text + pos + 16, head.len - 16) == 0);
    if (whole && out->add(head.id, pos) != 0) {
      QXE_LOG_ERROR("null", "resizeKeywordRecord fail");
      return -4;
    }
  }
  return 0;
}

}  // namespace

namespace {

// The filtered search: the pair table is tested for 64 window starts
// without a branch, giving a mask of the starts that pass; only those are
// tested against the single tables, hashed and looked up, from the lowest
// start up, so the occurrences keep the order of the byte-by-byte walk.
template <bool kCaseSensitive>
int filteredSearch(const uint8_t* text, uint32_t size, const KeywordRecord* keywords, const KeywordMatchPara* para,
                   QxeOccurrences* out) {
  const uint32_t m = para->minLongLen;
  const uint64_t* heads = para->prefixFilter;
  const uint64_t* tails = para->prefixFilter + kPrefixFilterWords;
  const uint64_t* pairs = para->prefixFilter + 2 * kPrefixFilterWords;
  const uint32_t starts = size - m + 1;  // window starts 0 .. size - m
  const int caseSensitive = kCaseSensitive ? 1 : 0;
  const bool wide = wideFilter.load(std::memory_order_relaxed);
  for (uint32_t block = 0; block < starts; block += 64) {
    const uint32_t count = starts - block < 64 ? starts - block : 64;
    const uint8_t* at = text + block;
    uint64_t passing = 0;
    uint32_t i = 0;
    if (kCaseSensitive && wide) {
      // Eight at a time while the 16-byte loads stay inside the text.
      uint32_t groups = count / 8;
      while (groups > 0 && block + 8 * groups + m + 4 > size) --groups;
      passing = pairBitsWide(at, groups, m, pairs);
      i = 8 * groups;
    }
    for (; i < count; ++i) {
      const uint32_t pair = pairSlot(prefixOf(at + i, caseSensitive), prefixOf(at + i + m - 4, caseSensitive));
      passing |= ((pairs[pair / 64] >> (pair % 64)) & 1) << i;
    }
    while (passing != 0) {
      const uint32_t pos = block + static_cast<uint32_t>(__builtin_ctzll(passing));
      passing &= passing - 1;
      const uint32_t head = prefixSlot(prefixOf(text + pos, caseSensitive));
      const uint32_t tail = prefixSlot(prefixOf(text + pos + m - 4, caseSensitive));
      if ((heads[head / 64] >> (head % 64) & 1) == 0 || (tails[tail / 64] >> (tail % 64) & 1) == 0) continue;
      const uint32_t h = kCaseSensitive ? windowHash(text + pos, m) : calcHashValueByHornerRule(text + pos, m, 0);
      const int rc = kCaseSensitive && para->heads != nullptr
                         ? reportPacked(text, size, pos, h, keywords, para, out)
                         : reportBucket(text, size, pos, h, keywords, para, caseSensitive, out);
      if (rc != 0) return -4;
    }
  }
  return 0;
}

}  // namespace

bool qxeKeywordWideFilter(bool on) { return wideFilter.exchange(on && avx2Present()); }

int qfluxKRRPatternMatcher(const uint8_t* text, uint32_t size, const KeywordRecord* keywords,
                           const KeywordMatchPara* para, int caseSensitive, QxeOccurrences* out) {
  const uint32_t m = para->minLongLen;
  if (para->hashTable == nullptr || size < m || m == 0) return 0;
  if (para->prefixFilter != nullptr && m >= 4) {
    return caseSensitive ? filteredSearch<true>(text, size, keywords, para, out)
                         : filteredSearch<false>(text, size, keywords, para, out);
  }
  uint32_t h = calcHashValueByHornerRule(text, m, caseSensitive);
  for (uint32_t pos = 0;; ++pos) {
    if (reportBucket(text, size, pos, h, keywords, para, caseSensitive, out) != 0) return -4;
    if (pos + m >= size) break;
    const uint32_t e = para->removeTable[fold(text[pos], caseSensitive)];
    const uint32_t rest = h >= e ? h - e : h + kPrime - e;
    h = (fold(text[pos + m], caseSensitive) + (rest << 8)) % kPrime;
  }
  return 0;
}

// qxeKeyword.h - multi-keyword matching of the DLP matching core.
//
// The keyword searcher hands all keywords of a policy over once; each search
// then reports every occurrence (keyword id, byte offset) of any of them,
// with no word-boundary rule. Keywords are split by case sensitivity (group
// 0 without case, group 1 with case) and by length (short: up to 4 bytes,
// long: 5 or more), and each part gets its algorithm:
//   - many short keywords: a trie of the 3- and 4-byte keywords, one pass;
//   - many long keywords: Karp-Rabin with one hash over the shortest long
//     length and a 70037-bucket table, confirmed byte by byte; bit tables
//     of four-byte pieces of the keywords pick the positions worth hashing;
//   - otherwise Boyer-Moore-Horspool per keyword.
// All paths find the same occurrences; 1- and 2-byte keywords are never
// reported. Case-insensitive keywords are matched on a lower-cased copy of
// the same length, so offsets always refer to the given text.
#ifndef QXE_QXEKEYWORD_H
#define QXE_QXEKEYWORD_H

#include <cstdint>

const uint32_t MAK_KEYWORD_LEN = 256;

struct KeywordRecord {
  uint64_t id;
  uint16_t caseSensitive;  // 0: matched without regard to case
  uint8_t text[MAK_KEYWORD_LEN + 2];
  uint32_t len;
};

struct KeywordOccurrence {
  uint64_t id;
  uint32_t pos;  // offset of the occurrence's first byte
};

struct QxeTrieNode;
struct QxeHashNode {
  int32_t idx;
  QxeHashNode* next;
};
struct QxeHashBucket {
  int32_t idx;  // -1 when empty
  QxeHashNode* next;
};

// A long keyword as the one-pass matcher checks it first: its first sixteen
// bytes (fewer for a shorter keyword, the rest zero) beside its id, index
// and length, so that a window is told apart without reading the keyword
// record (a keyword of up to sixteen bytes is decided there).
struct QxeKeywordHead {
  uint64_t low;
  uint64_t high;
  uint64_t id;
  uint32_t idx;
  uint32_t len;
};

struct KeywordMatchPara {
  uint32_t* shortIdx;
  uint32_t shortCount;
  uint32_t* longIdx;
  uint32_t longCount;
  uint32_t minLongLen;
  QxeHashBucket* hashTable;
  uint32_t hashTableSize;
  uint64_t* bucketUsed;  // one bit per bucket: the scan skips empty ones unread
  uint32_t bp1;
  uint32_t removeTable[256];
  QxeTrieNode** trie;  // 256 roots, or none
  uint32_t trieSize;
  // Bits per hash of the first and of the last four of a long keyword's
  // first minLongLen bytes (folded without case), then per hash of both
  // together: positions missing any are passed over unhashed.
  uint64_t* prefixFilter;
  // The buckets' keywords packed in bucket order (each bucket's in its list
  // order): the used buckets before word w of bucketUsed are usedBefore[w];
  // the k-th used bucket's keywords are heads[headStart[k] .. headStart[k + 1]).
  uint32_t* usedBefore;
  uint32_t* headStart;
  QxeKeywordHead* heads;
};

// Growing occurrence array (starts at 1000, grows by half, at least 200); the array passes
// to the caller, who frees it with free().
struct QxeOccurrences {
  KeywordOccurrence* items;
  uint32_t count;
  uint32_t capacity;
  int add(uint64_t id, uint32_t pos);  // 0, or -4 when it cannot grow
};

int preprocessMultiPatternMatcher(KeywordRecord* keywords, int n, KeywordMatchPara* para0, KeywordMatchPara* para1);
int qfluxMultiKeywordMatcher(const uint8_t* text, uint32_t size, const KeywordRecord* keywords, int n,
                             const KeywordMatchPara* para0, const KeywordMatchPara* para1,
                             KeywordOccurrence** occurrences, uint32_t* count);
int freeKeywordPara(KeywordMatchPara* para);
void clearPara(KeywordMatchPara* para);
void dlp_utf8_tolower(uint8_t* buffer, uint32_t size);
// The same lowering of size bytes of source into buffer (the same bytes as
// a copy lowered in place; source may be buffer).
void dlp_utf8_tolower_copy(const uint8_t* source, uint8_t* buffer, uint32_t size);
int qflux_strncmp(int caseSensitive, const uint8_t* a, const uint8_t* b, uint32_t n);

// The building blocks (also used by the benchmarks and tests).
int constructTrie(const KeywordRecord* keywords, KeywordMatchPara* para, int caseSensitive);
void freeTrie(KeywordMatchPara* para);
int DLPTrieMatcher(const uint8_t* text, uint32_t size, const KeywordRecord* keywords, const KeywordMatchPara* para,
                   int caseSensitive, QxeOccurrences* out);
int preprocess4KRRPatMatcher(const KeywordRecord* keywords, KeywordMatchPara* para, int caseSensitive);
int qfluxKRRPatternMatcher(const uint8_t* text, uint32_t size, const KeywordRecord* keywords,
                           const KeywordMatchPara* para, int caseSensitive, QxeOccurrences* out);
// The long-keyword matcher tests eight positions at once with AVX2 where the
// processor has it; off, it tests one at a time (the same occurrences).
// Returns the setting before.
bool qxeKeywordWideFilter(bool on);
int qfluxBMHRPatternMatcher(const uint8_t* text, uint32_t size, const KeywordRecord& keyword, int caseSensitive,
                            QxeOccurrences* out);
// The same occurrences in the same order as qfluxBMHRPatternMatcher, for a
// text that needs no folding (case-sensitive, or already lowered): the
// bytes under the keyword's first and last positions are tested for 16
// window starts at once.
int qfluxExactPatternMatcher(const uint8_t* text, uint32_t size, const KeywordRecord& keyword, int caseSensitive,
                             QxeOccurrences* out);

// Variants for other hosts of the core (no caller in the engine):
// Horspool without the first-byte test; the first occurrence of one keyword
// from a start offset (its offset goes into *record, the result is the end
// of the occurrence, or start when there is none); and an ordered search of
// a keyword sequence, each keyword searched from where the previous ended.
int qfluxBMHPatternMatcher(const uint8_t* text, uint32_t size, const KeywordRecord& keyword, int caseSensitive,
                           QxeOccurrences* out);
uint32_t qfluxBMHROnePatternInstanceMatcher(const uint8_t* text, uint32_t size, const KeywordRecord& keyword,
                                            int caseSensitive, uint32_t start, KeywordOccurrence* record);
int qfluxKeywordSequenceMatcher(const uint8_t* text, uint32_t len, const KeywordRecord* keywords, int n,
                                int allowMissing, KeywordOccurrence** records, int* nrecords, int* found);

#endif  // QXE_QXEKEYWORD_H

// Text signatures by character picking.
//
// 1. Keep the useful bytes (letters, digits, bytes from 0x80 up).
// 2. Score every byte value by how evenly its occurrences spread over the
//    text (span / root-mean-square gap) and pick the best few.
// 3. Thin the positions of a picked byte to the most frequent neighbour
//    contexts, hash the 61-byte window around each, keep the k strongest
//    hashes and fold each window into 8 bytes.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qxe/qxeLog.h"
#include "qxeSigGenInternal.h"

namespace {

// Derives an ordered array of distinct signatures from a document's normalized text.
// qxeTextSignatures normalizes the bytes, ranks byte values and collects each picked one's
// positions; filterOccurancePosAtChar thins them when there are at least k, and
// createSignatureAtChar appends to one vector shared by the picked bytes. qxeUniqueSignatures then
// sorts that vector and copies it to a malloc'd result. Positions must stay kHalfWindow away from
// both ends of the normalized text, since the helpers index around them without checks.
const int kHalfWindow = 30;
const int kWindow = 61;

struct CharStat {
  int byte;
  int count;
  double score;
};

struct ContextPos {
  uint32_t context;
  int pos;
  int groupSize;
};

// Thins positions to the target, preferring large context groups.
std::vector<int> filterOccurancePosAtChar(const uint8_t* text, const std::vector<int>& positions, int k) {
  // k = 100 aims at 200 positions, k = 300 at 450.
  const size_t target = k <= 256 ? static_cast<size_t>(2 * k) : static_cast<size_t>(k + k / 2);
  std::vector<ContextPos> items;
  items.reserve(positions.size());
  // The context packs both neighbours: 'a' before and 'b' after give 256 * 97 + 98 = 24930.
  for (int p : positions) items.push_back({256u * text[p - 1] + text[p + 1], p, 0});
  std::sort(items.begin(), items.end(), [](const ContextPos& a, const ContextPos& b) {
    return a.context != b.context ? a.context > b.context : a.pos < b.pos;
  });
  for (size_t i = 0; i < items.size();) {
    size_t j = i;
    while (j < items.size() && items[j].context == items[i].context) ++j;
    for (size_t m = i; m < j; ++m) items[m].groupSize = static_cast<int>(j - i);
    i = j;
  }
  // Context as second key keeps groups of equal size apart, which the cut below needs to find a
  // group's end.
  std::sort(items.begin(), items.end(), [](const ContextPos& a, const ContextPos& b) {
    if (a.groupSize != b.groupSize) return a.groupSize > b.groupSize;
    if (a.context != b.context) return a.context > b.context;
    return a.pos < b.pos;
  });
  // The cut never splits a group, so the target can be exceeded: with a target of 200 and groups
  // of 150 and 80, keep grows to 230.
  size_t keep = std::min(items.size(), target);
  while (keep > 0 && keep < items.size() && items[keep].context == items[keep - 1].context) ++keep;
  std::vector<int> kept;
  kept.reserve(keep);
  for (size_t i = 0; i < keep; ++i) kept.push_back(items[i].pos);
  return kept;
}

// Signatures of one picked byte at its (thinned) positions.
void createSignatureAtChar(const uint8_t* text, const std::vector<int>& positions, int k,
                           std::vector<uint8_t>& signatures) {
  struct Hashed {
    uint32_t hash;
    int pos;
  };
  std::vector<Hashed> hashed;
  hashed.reserve(positions.size());
  uint32_t S = 0, W = 0;
  for (int p : positions) {
    for (int i = 0; i < kWindow; ++i) {
      const uint32_t byte = text[p - kHalfWindow + i];
      S += byte;
      W += byte * static_cast<uint32_t>(i);
    }
    const uint32_t hash = (7u * S + 5u * W) % 1000037u;
    hashed.push_back({hash, p});
    // W runs on and S restarts from the hash, so each hash depends on the windows before it. The
    // order of positions therefore matters: filtered ones come in group order, unfiltered ones in
    // text order.
    S = hash + 1;
  }
  std::sort(hashed.begin(), hashed.end(),
            [](const Hashed& a, const Hashed& b) { return a.hash != b.hash ? a.hash > b.hash : a.pos < b.pos; });
  const size_t make = std::min(hashed.size(), static_cast<size_t>(k));
  for (size_t h = 0; h < make; ++h) {
    uint32_t sums[QXE_SIG_SIZE] = {0};
    const int start = hashed[h].pos - kHalfWindow;
    for (int i = 0; i < kWindow; ++i) sums[i % QXE_SIG_SIZE] += text[start + i];
    for (int j = 0; j < QXE_SIG_SIZE; ++j) signatures.push_back(static_cast<uint8_t>(sums[j] & 0xFF));
  }
}

}  // namespace

int qxeTextSignatures(const uint8_t* doc, int len, const SigGenTable* table, int side, int top, uint8_t** out,
                      int* count, int* normLen) {
  *out = nullptr;
  *count = 0;
  *normLen = 0;
  // Normalizing only drops bytes, so such a text could not pass the check on n either; normLen
  // stays 0 here.
  if (len <= kWindow) return 0;
  std::vector<uint8_t> text;
  text.reserve(static_cast<size_t>(len));
  for (int i = 0; i < len; ++i)
    if (infoCharIndicator[doc[i]]) text.push_back(doc[i]);
  const int n = static_cast<int>(text.size());
  *normLen = n;
  if (n <= kWindow) {
    QXE_LOG_INFO("null", "normalized file too short (%d)", n);
    return 0;
  }
  // calcCharScore over positions 30 .. n - 31.
  int first[256], latest[256], occurrences[256];
  double gaps[256];
  for (int b = 0; b < 256; ++b) {
    first[b] = latest[b] = -1;
    occurrences[b] = 0;
    gaps[b] = 0;
  }
  // Keeps a full window around each position: n = 62 leaves only 30 and 31.
  for (int p = kHalfWindow; p <= n - kHalfWindow - 1; ++p) {
    const uint8_t b = text[p];
    if (occurrences[b] == 0) {
      first[b] = p;
    } else {
      const double d = p - latest[b];
      gaps[b] += d * d;
    }
    latest[b] = p;
    ++occurrences[b];
  }
  std::vector<CharStat> stats(256);
  for (int b = 0; b < 256; ++b) {
    double score = 0;
    // Positions 30, 40, 50 score 20 / sqrt(200 / 3), about 2.45; the uneven 30, 31, 50 score 20 /
    // sqrt(362 / 3), about 1.82.
    if (occurrences[b] >= 2) score = (latest[b] - first[b]) / std::sqrt(gaps[b] / occurrences[b]);
    stats[b] = {b, occurrences[b], score};
  }
  std::stable_sort(stats.begin(), stats.end(), [](const CharStat& a, const CharStat& b) { return a.score > b.score; });
  // A repeated byte scores above 0 and the others exactly 0, so a first entry without repeats
  // means there are none.
  if (stats[0].count < 2) {
    QXE_LOG_INFO("null", "no good char is found, so no sig-gen");
    return 0;
  }
  std::vector<int> picked;
  for (int i = 0; i < top && i < 256 && stats[i].count >= 2; ++i) picked.push_back(stats[i].byte);

  const int k = getSigNumPerChar(table, static_cast<uint32_t>(n), side);
  std::vector<uint8_t> signatures;
  signatures.reserve(static_cast<size_t>(k) * picked.size() * QXE_SIG_SIZE);
  for (int byte : picked) {
    std::vector<int> positions;
    for (int p = kHalfWindow; p <= n - kHalfWindow - 1; ++p)
      if (text[p] == byte) positions.push_back(p);
    if (static_cast<int>(positions.size()) >= k) positions = filterOccurancePosAtChar(text.data(), positions, k);
    createSignatureAtChar(text.data(), positions, k, signatures);
  }
  return qxeUniqueSignatures(signatures, out, count);
}

// Reorders and compacts the caller's vector in place; when it is empty, out and count are left as
// they were.
int qxeUniqueSignatures(std::vector<uint8_t>& signatures, uint8_t** out, int* count) {
  const size_t made = signatures.size() / QXE_SIG_SIZE;
  if (made == 0) return 0;
  qsort(signatures.data(), made, QXE_SIG_SIZE, qfluxCompare);
  size_t unique = 1;
  for (size_t i = 1; i < made; ++i) {
    // Comparing with the last kept signature is enough only because the sort puts equal ones side
    // by side.
    if (memcmp(&signatures[i * QXE_SIG_SIZE], &signatures[(unique - 1) * QXE_SIG_SIZE], QXE_SIG_SIZE) != 0) {
      memmove(&signatures[unique * QXE_SIG_SIZE], &signatures[i * QXE_SIG_SIZE], QXE_SIG_SIZE);
      ++unique;
    }
  }
  uint8_t* result = static_cast<uint8_t*>(malloc(unique * QXE_SIG_SIZE));
  if (result == nullptr) {
    QXE_LOG_ERROR("null", "no mem for signature (sig_num: %d)", static_cast<int>(unique));
    return -4;
  }
  memcpy(result, signatures.data(), unique * QXE_SIG_SIZE);
  *out = result;
  *count = static_cast<int>(unique);
  return 0;
}

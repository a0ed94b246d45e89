// Rolling-hash text signatures (the Karp-Rabin and Adler-style variants).
//
// Every 61-byte window of the normalized text (cut to the maximum content
// size) is hashed with a rolling hash; windows whose 64-bit hash is
// divisible by 137 are picked and folded into signatures. The client form
// keeps every pick (at most 10000); the server form cuts the text into
// pieces of 1024 window starts and keeps a few evenly spaced picks of each.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qxe/qxeLog.h"
#include "qxeSigGenInternal.h"

namespace {

// Turns a text into signatures in three steps: qxeRollingSignatures filters and cuts the bytes,
// windowHashes gives one hash per window start, and createSigAt appends a signature for each
// chosen window to one flat byte vector. The hash only decides which windows are chosen; the
// signature is made from the window's bytes, so both hash variants share createSigAt.
// infoCharIndicator must be filled beforehand, or the text filters down to nothing.
const int kRollingWindow = 61;
const uint64_t kModulus = (1ull << 56) - 1;
const uint64_t kPrime = 137;
int MaxContentSize = 1024;

// A window's first byte has been multiplied by 8 a total of 61 times, giving 2^183. As 2^56 is 1
// under the modulus, 183 - 3 * 56 = 15 leaves 2^15 = 32768.
uint64_t charBp(uint8_t c) { return static_cast<uint64_t>(c) * 32768u; }  // c * 8^61 mod 2^56 - 1
uint64_t charP(uint8_t c) { return static_cast<uint64_t>(c) * 61u; }

// Hash of every window start 0 .. n - 61.
std::vector<uint64_t> windowHashes(const std::vector<uint8_t>& text, bool adler) {
  // Needs n >= 61, which the caller checks; a shorter text would wrap the unsigned size below.
  const size_t n = text.size();
  std::vector<uint64_t> hashes;
  hashes.reserve(n - kRollingWindow + 1);
  if (adler) {
    uint32_t a = 1, b = 0;
    for (int i = 0; i < kRollingWindow; ++i) {
      a += text[static_cast<size_t>(i)];
      b += a;
    }
    hashes.push_back((static_cast<uint64_t>(b) << 32) | a);
    for (size_t s = 1; s + kRollingWindow <= n; ++s) {
      const uint8_t out = text[s - 1], in = text[s + kRollingWindow - 1];
      a = a + in - out;
      // The leaving byte was counted in 61 partial sums, hence charP; a - 1 adds each byte of the
      // new window once. b stays at or below 61 + 255 * 1891 = 482266, so it needs no modulus.
      b = static_cast<uint32_t>(b - charP(out) + a - 1);
      hashes.push_back((static_cast<uint64_t>(b) << 32) | a);
    }
  } else {
    uint64_t h = 0;
    for (int i = 0; i < kRollingWindow; ++i) h = ((h + text[static_cast<size_t>(i)]) * 8) % kModulus;
    hashes.push_back(h);
    for (size_t s = 1; s + kRollingWindow <= n; ++s) {
      const uint64_t subtract = charBp(text[s - 1]);
      // Adding the modulus keeps the unsigned difference from wrapping and leaves the residue
      // unchanged.
      if (h < subtract) h += kModulus;
      h = ((h - subtract + text[s + kRollingWindow - 1]) * 8) % kModulus;
      hashes.push_back(h);
    }
  }
  return hashes;
}

void createSigAt(const std::vector<uint8_t>& text, size_t start, std::vector<uint8_t>& out) {
  uint32_t sums[QXE_SIG_SIZE] = {0};
  // Bytes QXE_SIG_SIZE apart share a sum, of which the low 8 bits are kept: 300 becomes 44.
  for (int i = 0; i < kRollingWindow; ++i) sums[i % QXE_SIG_SIZE] += text[start + static_cast<size_t>(i)];
  for (int j = 0; j < QXE_SIG_SIZE; ++j) out.push_back(static_cast<uint8_t>(sums[j] & 0xFF));
}

}  // namespace

// Zero or a negative size turns the cut off. The pointer returned is to the live limit, so writing
// through it affects later calls.
int* setMaxmiumContentSize(int size) {
  MaxContentSize = size;
  return &MaxContentSize;
}

int qxeRollingSignatures(const uint8_t* doc, int len, int side, bool adler, uint8_t** out, int* count, int* normLen) {
  *out = nullptr;
  *count = 0;
  *normLen = 0;
  if (len <= kRollingWindow - 1) {
    QXE_LOG_INFO("null", "file too short (%d)", len);
    return 0;
  }
  std::vector<uint8_t> text;
  for (int i = 0; i < len; ++i)
    if (infoCharIndicator[doc[i]]) text.push_back(doc[i]);
  if (MaxContentSize > 0 && text.size() > static_cast<size_t>(MaxContentSize))
    text.resize(static_cast<size_t>(MaxContentSize));
  const int n = static_cast<int>(text.size());
  *normLen = n;
  if (n <= kRollingWindow - 1) {
    QXE_LOG_INFO("null", "normalized file too short (%d)", n);
    return 0;
  }
  const std::vector<uint64_t> hashes = windowHashes(text, adler);
  std::vector<uint8_t> signatures;
  if (side != 1) {
    size_t picked = 0;
    for (size_t s = 0; s < hashes.size() && picked < 10000; ++s) {
      if (hashes[s] % kPrime != 0) continue;
      createSigAt(text, s, signatures);
      ++picked;
    }
    if (picked == 0 || picked == 10000)
      QXE_LOG_INFO("null", "oh shit, we get a unsuitable prime, j = %d", static_cast<int>(picked));
  } else {
    const size_t pieceSize = 1024;
    const size_t pieces = static_cast<size_t>(n) / pieceSize + 1;
    // Short texts share up to 8 picks among their pieces: n = 3000 makes 3 pieces with 2 picks
    // each. From 7168 on there are at least 8 pieces, with one pick each.
    const size_t per = n < 7168 ? 8 / pieces : 1;
    for (size_t piece = 0; piece < pieces; ++piece) {
      std::vector<size_t> picks;
      for (size_t s = piece * pieceSize; s < std::min(hashes.size(), (piece + 1) * pieceSize) && picks.size() < 5000;
           ++s)
        if (hashes[s] % kPrime == 0) picks.push_back(s);
      if (per >= picks.size()) {
        for (size_t s : picks) createSigAt(text, s, signatures);
      } else {
        // Picks are taken at equal fractions: 10 picks with per = 4 give indexes 2, 4, 6 and 8.
        // More picks than per are present here, so no index repeats.
        for (size_t i = 0; (i + 1) * picks.size() / (per + 1) < picks.size() && i < per; ++i)
          createSigAt(text, picks[(i + 1) * picks.size() / (per + 1)], signatures);
      }
    }
  }
  return qxeUniqueSignatures(signatures, out, count);
}

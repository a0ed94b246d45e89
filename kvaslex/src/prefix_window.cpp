// Forward window of candidate match starts (see prefix_window.h).
#include "kvaslex/prefix_window.h"

#include <emmintrin.h>

#include <memory>
#include <new>

#include "candidate_sift.h"
#include "kvaslex/start_finder.h"
#include "lexer_step.h"

using kvaslex_step::acceptOf;
using kvaslex_step::isJam;
using kvaslex_step::nextState;

PrefixWindow* PrefixWindow::build(const _lb_lexer* t, int lowRule, int highRule, const StartFinder* finder) {
  if (!lb_lexerTablesReady(t) || t->metaEntries < 2 || t->metaEntries > 256) return nullptr;
  try {
    std::unique_ptr<PrefixWindow> w(new PrefixWindow);
    w->lowRule_ = lowRule;
    w->highRule_ = highRule;
    w->finder_ = finder;
    w->stride_ = (size_t)t->metaEntries;
    for (int b = 0; b < 256; ++b) {
      if (t->ec_table[b] < 0 || t->ec_table[b] >= t->metaEntries) return nullptr;
      w->classOf_[b] = (unsigned char)t->ec_table[b];
    }
    for (int b = 255; b > 0; --b) w->byteOf_[w->classOf_[b]] = (unsigned char)b;
    w->pairs_.assign(w->stride_ * w->stride_, 0);
    w->quads_.assign(((size_t)1 << kQuadBits) / 64, 0);
    w->at_.assign(kLength, std::vector<bool>(w->stride_, false));
    size_t visits = 0;
    for (int start : {1, 2}) {
      if (w->mayReport(acceptOf(t, start), nullptr, 0)) return nullptr;  // every position is a start
      unsigned char classes[kLength] = {};
      if (!w->enumerate(t, start, 0, classes, &visits)) return nullptr;
    }
    // A "\r\n" token hides the position of its '\n' from the token loop:
    // where a pattern may begin with '\n', the '\r' before it is tried too,
    // so that the loop steps over the '\n' as it does trying every start.
    const size_t cr = w->classOf_['\r'], lf = w->classOf_['\n'];
    bool lineFeedStarts = false;
    for (size_t c1 = 0; c1 < w->stride_; ++c1) lineFeedStarts = lineFeedStarts || w->pairs_[lf * w->stride_ + c1];
    if (lineFeedStarts)
      for (size_t c1 = 0; c1 < w->stride_; ++c1) w->pairs_[cr * w->stride_ + c1] |= kShort;
    bool first[256] = {};
    for (int b = 1; b < 256; ++b)
      for (size_t c1 = 0; c1 < w->stride_ && !first[b]; ++c1)
        first[b] = w->pairs_[w->classOf_[b] * w->stride_ + c1] != 0;
    w->finder_ = nullptr;
    w->findFollows();
    w->firstBytes_.setPlain(first);
    for (int b = 0; b < 256; ++b) w->first_[b] = b == 0 || first[b];
    return w.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Walks the strings of classes from state (classes[0..depth) read so far)
// and marks those that end a pattern or stay alive for kLength classes.
bool PrefixWindow::enumerate(const _lb_lexer* t, int state, unsigned depth, unsigned char* c, size_t* visits) {
  for (size_t k = 1; k < stride_; ++k) {
    if (++*visits > kMaxVisits) return false;
    // Every position that begins with this pair is a candidate already.
    if (depth == 1 && (pairs_[c[0] * stride_ + k] & kShort)) continue;
    if (depth >= 2 && (pairs_[c[0] * stride_ + c[1]] & kShort)) return true;
    c[depth] = (unsigned char)k;
    const int next = nextState(t, state, (int)k);
    if (mayReport(acceptOf(t, next), c, depth + 1)) {
      if (depth == 0) {
        for (size_t c1 = 0; c1 < stride_; ++c1) pairs_[k * stride_ + c1] |= kShort;
      } else if (depth == 1) {
        pairs_[c[0] * stride_ + k] |= kShort;
      } else {
        pairs_[c[0] * stride_ + c[1]] |= kLonger;
        if (depth + 1 == kLength) {
          markQuad(c);
        } else {
          // Three classes end it: every fourth one makes a candidate.
          for (size_t c3 = 0; c3 < stride_; ++c3) {
            c[3] = (unsigned char)c3;
            markQuad(c);
          }
        }
      }
      continue;
    }
    if (isJam(t, next)) continue;
    if (depth + 1 == kLength) {
      pairs_[c[0] * stride_ + c[1]] |= kLonger;
      markQuad(c);
      continue;
    }
    if (!enumerate(t, next, depth + 1, c, visits)) return false;
  }
  return true;
}

void PrefixWindow::findFollows() {
  std::vector<bool> begins(stride_, false);
  bool anyShort = false;
  for (size_t c0 = 0; c0 < stride_; ++c0)
    for (size_t c1 = 0; c1 < stride_; ++c1) {
      const uint8_t pair = pairs_[c0 * stride_ + c1];
      if (!pair) continue;
      begins[c0] = true;
      at_[1][c1] = true;
      anyShort = anyShort || (pair & kShort);
    }
  follows_ = 0;
  for (unsigned k = 1; k < kLength; ++k) {
    // A pair that ends a pattern passes whatever follows it.
    if (k >= 2 && anyShort) break;
    bool within = true;
    for (size_t c = 0; c < stride_ && within; ++c) within = !at_[k][c] || begins[c];
    if (!within) break;
    follows_ |= 1u << (k - 1);
  }
  std::vector<std::vector<bool>>().swap(at_);
}

bool PrefixWindow::mayReport(int rule, const unsigned char* c, unsigned length) const {
  if (rule < 1 || rule > highRule_) return false;  // none, the any-byte or the end rule
  if (rule >= lowRule_ || !finder_ || length == 0) return true;
  unsigned char text[kLength];
  for (unsigned i = 0; i < length; ++i) text[i] = byteOf_[c[i]];
  return finder_->startsAtZero(text, length);
}

// Bit i set where byte i of the 64 at `block` is NUL.
static inline uint64_t nulBits(const unsigned char* block) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    bits |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) << (16 * i);
  }
  return bits;
}

// The window at `at`, which has at least kLength bytes.
inline bool PrefixWindow::maybeStart(const unsigned char* at) const {
  const unsigned char c[kLength] = {classOf_[at[0]], classOf_[at[1]], classOf_[at[2]], classOf_[at[3]]};
  const uint8_t pair = pairs_[c[0] * stride_ + c[1]];
  if (pair & kShort) return true;
  if (!pair) return false;
  const size_t i = quadOf(c);
  return (quads_[i >> 6] >> (i & 63)) & 1u;
}

bool PrefixWindow::candidates(const unsigned char* text, uint32_t length, std::vector<uint32_t>* out,
                              uint32_t bytesPerCandidate) const {
  uint32_t p = 0;
  const uint32_t full = length >= kLength - 1 ? length - (kLength - 1) : 0;  // windows within the text
  uint64_t looks = 0;
  auto tooBusy = [&](uint32_t at) {
    return looks > kFreeLooks + (uint64_t)at * kMaxLooksPerKiB / 1024 ||
           CandidateSift::dense(out->size(), at, bytesPerCandidate, kFreeCandidates);
  };
  // Windows are dropped by their later bytes; a NUL byte, which the skip
  // counts among the first bytes, is always kept so that it is met below.
  const bool dropEarlyEnds = follows_ && ByteSkip::available();
  if (ByteSkip::available()) {
    // Blocks of 64 whose windows all lie within the text; the skip stops
    // at a NUL byte as well.
    auto keep = [&](uint64_t m, uint32_t at) {
      looks += ByteSkip::ones(m);
      if (!dropEarlyEnds) return m;
      // The last places of the block look into the next one: kept.
      const uint64_t tail = ~0ull << (64 - (kLength - 1));
      uint64_t kept = m;
      for (unsigned k = 1; k < kLength; ++k)
        if ((follows_ >> (k - 1)) & 1u) kept &= (m >> k) | tail;
      return kept | (m & nulBits(text + at));
    };
    if (!CandidateSift::skipBlocks(
            firstBytes_, text, 0, full, &p, out, keep, [this](const unsigned char* at) { return maybeStart(at); },
            tooBusy))
      return false;
  }
  for (; p < full; ++p) {
    if (!first_[text[p]]) continue;
    if (text[p] == 0) return false;
    ++looks;
    if (maybeStart(text + p)) out->push_back(p);
    if ((looks & 63) == 0 && tooBusy(p)) return false;
  }
  if (!CandidateSift::keepTail(text, p, length, out)) return false;
  return !CandidateSift::dense(out->size(), length, bytesPerCandidate, kFreeCandidates);
}

size_t PrefixWindow::memoryBytes() const {
  return sizeof(*this) + pairs_.capacity() + quads_.capacity() * sizeof(uint64_t);
}

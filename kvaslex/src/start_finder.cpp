// Backward pass that finds the pattern starts of a text (see start_finder.h).
#include "kvaslex/start_finder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "kvaslex/byte_skip.h"
#include "kvaslex/literal_reports.h"
#include "kvaslex/nfa_machine.h"

namespace {

const uint8_t kStartsAnywhere = 1;
const uint8_t kStartsAtLineStart = 2;
// Bits of StartFinder::above_: the roots a backward epsilon walk from a
// state meets, and whether it meets a state a byte moves from.
const uint8_t kRootBits = kStartsAnywhere | kStartsAtLineStart;
const uint8_t kMovable = 4;
const int32_t kUnknown = -1;
// Skip sampling of the backward pass: after this many skips...
const uint32_t kSkipSample = 64;
// ...averaging fewer bytes than this, skipping pauses for this many bytes.
const uint32_t kShortSkip = 8;
const uint32_t kNoSkipSpan = 16384;
// A skip pause also starts after this many bytes stepped without a skip.
const uint32_t kNoSkipRun = 256;
// ...or when more than half of the last this many bytes were stepped.
const uint32_t kStepWindow = 4096;

// Whether a pass entry at position q says a match starts there.
inline bool startsAt(int32_t entry, const unsigned char* text, uint32_t q, bool lineStartAtZero) {
  return (entry & kStartsAnywhere) ||
         ((entry & kStartsAtLineStart) && (q == 0 ? lineStartAtZero : text[q - 1] == '\n'));
}

struct SetHash {
  size_t operator()(const std::vector<int>& v) const {
    size_t h = 1469598103934665603ull;
    for (int x : v) h = (h ^ (size_t)x) * 1099511628211ull;
    return h;
  }
};

}  // namespace

// The lazily built rows of one pass (kept between the passes that take it).
class StartFinder::Cache {
 public:
  explicit Cache(const StartFinder& f) : f_(f), stamp_((size_t)f.states_ + 1, 0) {}

  // Empties the cache and makes the idle state (nothing under way) id 0,
  // with its whole row; the bytes that keep the pass idle are then known.
  void reset() {
    rows_.clear();
    sets_.clear();
    flags_.clear();
    index_.clear();
    bytes_ = 0;
    if (!idleReady_) makeIdle();
    std::vector<int> idle{tagOf(0, idleFlags_)};
    addState(std::move(idle), idleFlags_);
    for (int c = 0; c <= f_.classes_; ++c) {
      if (rows_[(size_t)c] == kUnknown) rows_[(size_t)c] = make(0, c, nullptr);
    }
    idleEntry_ = entryOf(0);
    boringCount_ = 0;
    for (int b = 0; b < 256; ++b) {
      boring_[b] = idleFlags_ == 0 && b != 0 && rows_[f_.classOf_[b]] == idleEntry_;
      boringCount_ += boring_[b] ? 1 : 0;
    }
    makeRanges();
    makePairs();
    ready_ = true;
  }

  bool ready() const { return ready_; }
  const int32_t* rows() const { return rows_.data(); }
  int32_t idleEntry() const { return idleEntry_; }
  size_t bytes() const {
    size_t idle = idleSet_.size() * sizeof(int) + inIdle_.size();
    for (const auto& m : idleMove_) idle += m.size() * sizeof(int) + sizeof(m);
    for (const auto& m : pairMove_) idle += m.size() * sizeof(int) + sizeof(m);
    return bytes_ + idle + sizeof(*this) + stamp_.size() * sizeof(uint32_t);
  }

  // The entry for state id on class c, made now; *restarted is set when
  // the cache had to start afresh to hold it.
  int32_t make(int id, int c, bool* restarted) {
    std::vector<int> target;
    uint8_t flags = 0;
    step(*sets_[(size_t)id], c, &target, &flags);
    auto it = index_.find(target);
    if (it != index_.end()) {
      const int32_t entry = entryOf(it->second);
      rows_[(size_t)id * (size_t)f_.stride_ + (size_t)c] = entry;
      return entry;
    }
    if (restarted && bytes_ + costOf(target) > f_.limits_.cacheBytes) {
      reset();
      *restarted = true;
      auto again = index_.find(target);
      if (again != index_.end()) return entryOf(again->second);
      return entryOf(addState(std::move(target), flags));
    }
    const int to = addState(std::move(target), flags);
    rows_[(size_t)id * (size_t)f_.stride_ + (size_t)c] = entryOf(to);
    return entryOf(to);
  }

  int states() const { return (int)sets_.size(); }

  // Moves p down past bytes that keep the idle state idle, and past bytes
  // whose run dies at the byte before them (see makePairs).
  uint32_t skipIdle(const unsigned char* text, uint32_t p) const {
    if (vector_.ready()) {
      bool found = false;
      p = vector_.back(text, p, &found);
      if (found) return p;
    }
#ifdef __SSE2__
    // The pairs when there are (a few ranges, see makePairs), else the
    // bytes that leave the idle state.
    const bool plain = pairGroups_ == 0 && rangeCount_ > 0 && rangeCount_ <= kMaxRanges;
    if (plain || pairGroups_ > 0) {
      while (p >= 17) {
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p - 16));
        __m128i hit = _mm_set1_epi8(-1);
        if (plain) {
          hit = _mm_setzero_si128();
          for (int r = 0; r < rangeCount_; ++r) {
            const __m128i d = _mm_sub_epi8(y, lowVector_[r]);
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(d, spanVector_[r]), d));
          }
          if (!_mm_movemask_epi8(hit)) {
            p -= 16;
            continue;
          }
        }
        if (pairGroups_ > 0) {
          const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + p - 17));
          __m128i live = _mm_setzero_si128();
          for (int g = 0; g < pairGroups_; ++g)
            live = _mm_or_si128(live, _mm_and_si128(inRanges(y, groupY_[g]), inRanges(x, groupX_[g])));
          // NUL is in no group, and must stop the skip (it ends the pass).
          live = _mm_or_si128(live, _mm_cmpeq_epi8(y, _mm_setzero_si128()));
          hit = _mm_and_si128(hit, live);
        }
        const unsigned mask = (unsigned)_mm_movemask_epi8(hit);
        if (mask) return p - 16 + (32u - (unsigned)__builtin_clz(mask));
        p -= 16;
      }
    }
#endif
    while (p >= 4 && boring_[text[p - 1]] && boring_[text[p - 2]] && boring_[text[p - 3]] && boring_[text[p - 4]])
      p -= 4;
    while (p > 0 && skippable(text, p)) --p;
    return p;
  }
  // The byte before p can be stepped over from the idle state.
  bool skippable(const unsigned char* text, uint32_t p) const {
    const unsigned y = text[p - 1];
    if (boring_[y]) return true;
    if (pairGroups_ == 0 || p < 2 || y == 0) return false;
    const unsigned x = text[p - 2];
    return !((pairLive_[y][x >> 6] >> (x & 63)) & 1u);
  }
  bool canSkip() const { return boringCount_ > 0; }
  const bool* boring() const { return boring_; }

 private:
  static const int kMaxRanges = 6;

  int32_t entryOf(int id) const { return (int32_t)(((uint32_t)id * (uint32_t)f_.stride_) << 2) | flags_[(size_t)id]; }
  size_t costOf(const std::vector<int>& set) const {
    // Row, set (kept once, as the index key), index node and bookkeeping.
    return (size_t)f_.stride_ * sizeof(int32_t) + set.size() * sizeof(int) + 96;
  }

  // A state is the class of the byte read last, what is under way beyond
  // what every restart on that class leads to, and its flags. The last
  // class and the flags ride at the end of the set as one negative entry.
  static int tagOf(int lastClass, uint8_t flags) { return -1 - ((lastClass << 2) | (int)flags); }
  static int lastClassOf(const std::vector<int>& set) { return (-1 - set.back()) >> 2; }

  int addState(std::vector<int>&& set, uint8_t flags) {
    const int id = (int)sets_.size();
    bytes_ += costOf(set);
    rows_.resize(rows_.size() + (size_t)f_.stride_, kUnknown);
    flags_.push_back(flags);
    auto placed = index_.emplace(std::move(set), id);
    sets_.push_back(&placed.first->first);  // index nodes never move
    return id;
  }

  // Adds the states that reach `from` by epsilon moves; keeps those a
  // later byte can move from, and notes the roots met.
  // States of the idle closure stop the walk: they and all they reach are
  // in every state already (kept apart, see makeIdle).
  void close(int from, std::vector<int>* out, uint8_t* flags) {
    todo_.clear();
    if (stamp_[(size_t)from] == stampValue_ || inIdle_[(size_t)from]) return;
    stamp_[(size_t)from] = stampValue_;
    todo_.push_back(from);
    while (!todo_.empty()) {
      const int s = todo_.back();
      todo_.pop_back();
      *flags |= f_.above_[(size_t)s] & kRootBits;
      if (f_.above_[(size_t)s] & kMovable) out->push_back(s);
      for (int i = f_.predStart_[(size_t)s]; i < f_.predStart_[(size_t)s + 1]; ++i) {
        if (f_.predSymbol_[(size_t)i] != kEpsilonPred) continue;
        const int u = f_.predList_[(size_t)i];
        // Only walks that lead to a state a byte moves from; the
        // roots met on the others are already in rootsAbove_.
        if ((f_.above_[(size_t)u] & kMovable) && stamp_[(size_t)u] != stampValue_ && !inIdle_[(size_t)u]) {
          stamp_[(size_t)u] = stampValue_;
          todo_.push_back(u);
        }
      }
    }
  }

  void newStamp() {
    if (++stampValue_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      stampValue_ = 1;
    }
  }

  // The consuming predecessor at index i of predList_ moves on class c.
  bool matches(int i, int c) const {
    const int k = f_.predSymbol_[(size_t)i];
    if (k >= 0) return k == c;
    const std::vector<uint64_t>& bits = f_.classSets_[(size_t)(-1 - k)];
    return (bits[(size_t)c / 64] >> (c % 64)) & 1u;
  }

  // The idle closure (every pattern restarting at a position) is part of
  // every state; the sets hold only what goes beyond it, and what the idle
  // closure moves to on each class is worked out once.
  void makeIdle() {
    inIdle_.assign(stamp_.size(), 0);
    std::vector<int> idle;
    uint8_t flags = 0;
    newStamp();
    for (int s : f_.acceptStates_) close(s, &idle, &flags);
    for (size_t s = 0; s < stamp_.size(); ++s) inIdle_[s] = stamp_[s] == stampValue_;
    idleFlags_ = flags;
    idleMove_.assign((size_t)f_.classes_ + 1, {});
    idleMoveFlags_.assign((size_t)f_.classes_ + 1, 0);
    for (int c = 1; c <= f_.classes_; ++c) {
      newStamp();
      for (int t : idle)
        for (int i = f_.predStart_[(size_t)t]; f_.consumes(i, t); ++i) {
          const int u = f_.predList_[(size_t)i];
          if (matches(i, c)) close(u, &idleMove_[(size_t)c], &idleMoveFlags_[(size_t)c]);
        }
      std::sort(idleMove_[(size_t)c].begin(), idleMove_[(size_t)c].end());
    }
    idleSet_ = std::move(idle);
    idleReady_ = true;
  }

  // What the states every restart on class `last` leads to move to on
  // class c, beyond the restart on c itself; worked out once per pair.
  const std::vector<int>& pairMove(int last, int c, uint8_t* flags) {
    const size_t k = (size_t)last * (size_t)f_.stride_ + (size_t)c;
    if (pairMove_.empty()) {
      pairMove_.resize((size_t)f_.stride_ * (size_t)f_.stride_);
      pairReady_.assign(pairMove_.size(), 0);
      pairFlags_.assign(pairMove_.size(), 0);
    }
    if (!pairReady_[k]) {
      std::vector<int>& out = pairMove_[k];
      uint8_t pf = 0;
      newStamp();
      for (int s : idleMove_[(size_t)c]) stamp_[(size_t)s] = stampValue_;
      for (int t : idleMove_[(size_t)last])
        for (int i = f_.predStart_[(size_t)t]; f_.consumes(i, t); ++i) {
          const int u = f_.predList_[(size_t)i];
          if (matches(i, c)) close(u, &out, &pf);
        }
      std::sort(out.begin(), out.end());
      pairFlags_[k] = pf;
      pairReady_[k] = 1;
    }
    *flags |= pairFlags_[k];
    return pairMove_[k];
  }

  // One byte of class c read backward from a state: the restart on c, the
  // moves of the restart on the class read before, and the moves of what
  // was under way beyond it. The result leaves out the restart on c.
  void step(const std::vector<int>& set, int c, std::vector<int>* out, uint8_t* flags) {
    out->clear();
    *flags = idleFlags_;
    if (c > 0) {
      *flags |= idleMoveFlags_[(size_t)c];
      const std::vector<int>& pair = pairMove(lastClassOf(set), c, flags);
      newStamp();
      for (int s : idleMove_[(size_t)c]) stamp_[(size_t)s] = stampValue_;
      for (int s : pair) stamp_[(size_t)s] = stampValue_;
      out->insert(out->end(), pair.begin(), pair.end());
      for (size_t k = 0; k + 1 < set.size(); ++k) {
        const int t = set[k];
        for (int i = f_.predStart_[(size_t)t]; f_.consumes(i, t); ++i) {
          const int u = f_.predList_[(size_t)i];
          if (matches(i, c)) close(u, out, flags);
        }
      }
      std::sort(out->begin(), out->end());
      out->erase(std::unique(out->begin(), out->end()), out->end());
    }
    // With nothing from the restart on c, the class read is of no account.
    const int last = c > 0 && !idleMove_[(size_t)c].empty() ? c : 0;
    out->push_back(tagOf(last, *flags));
  }

  // The bytes that leave the idle state as ranges, for the vector skip.
  void makeRanges() {
    bool stops[256];
    for (int b = 0; b < 256; ++b) stops[b] = !boring_[b];
    vector_.setPlain(stops);
    rangeCount_ = 0;
    for (int b = 0; b < 256;) {
      if (boring_[b]) {
        ++b;
        continue;
      }
      int e = b;
      while (e + 1 < 256 && !boring_[e + 1]) ++e;
      if (rangeCount_ == kMaxRanges) {
        rangeCount_ = kMaxRanges + 1;
        return;
      }
      rangeLow_[rangeCount_] = (uint8_t)b;
      rangeSpan_[rangeCount_] = (uint8_t)(e - b);
#ifdef __SSE2__
      lowVector_[rangeCount_] = _mm_set1_epi8((char)b);
      spanVector_[rangeCount_] = _mm_set1_epi8((char)(e - b));
#endif
      ++rangeCount_;
      b = e + 1;
    }
  }

#ifdef __SSE2__
  struct RangeSet {
    int count = 0;
    __m128i low[kMaxRanges], span[kMaxRanges];
  };
  static __m128i inRanges(__m128i v, const RangeSet& r) {
    __m128i hit = _mm_setzero_si128();
    for (int k = 0; k < r.count; ++k) {
      const __m128i d = _mm_sub_epi8(v, r.low[k]);
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(d, r.span[k]), d));
    }
    return hit;
  }
  // The bytes set in a 256-bit set as ranges; false when there are too many.
  static bool toRanges(const uint64_t bits[4], RangeSet* out) {
    out->count = 0;
    auto in = [&](int b) { return ((bits[b >> 6] >> (b & 63)) & 1u) != 0; };
    for (int b = 0; b < 256;) {
      if (!in(b)) {
        ++b;
        continue;
      }
      int e = b;
      while (e + 1 < 256 && in(e + 1)) ++e;
      if (out->count == kMaxRanges) return false;
      out->low[out->count] = _mm_set1_epi8((char)b);
      out->span[out->count] = _mm_set1_epi8((char)(e - b));
      ++out->count;
      b = e + 1;
    }
    return true;
  }
#endif

  // A byte y that leaves the idle state read on its own, backward, often
  // dies at the byte x before it: in UTF-8 text the last byte of a letter
  // of the keywords' script is also the middle byte of letters that are
  // not. When the state after y (with no start there) moves on x to just
  // what x alone leads to, y can be stepped over as if it were idle. The
  // pairs (y, x) that stay alive are kept as a bit table, and for the
  // vector skip as a few groups of y bytes with the x bytes that keep each
  // alive, as ranges.
  void makePairs() {
    pairGroups_ = 0;
    memset(pairLive_, 0, sizeof pairLive_);
    if (boringCount_ == 0) return;
    const int stride = f_.stride_;
    // Row entries per class of the states y leads to: bounded work.
    int liveClasses = 0;
    std::vector<char> seen((size_t)stride, 0);
    for (int y = 1; y < 256; ++y)
      if (!boring_[y] && !seen[f_.classOf_[y]]) {
        seen[f_.classOf_[y]] = 1;
        ++liveClasses;
      }
    if ((size_t)liveClasses * (size_t)stride > kPairWork) return;
    std::vector<std::array<uint64_t, 4>> liveX((size_t)stride);
    std::fill(seen.begin(), seen.end(), 0);
    for (int y = 1; y < 256; ++y) {
      if (boring_[y]) continue;
      const int cy = f_.classOf_[y];
      if (!seen[(size_t)cy]) {
        seen[(size_t)cy] = 1;
        std::array<uint64_t, 4>& bits = liveX[(size_t)cy];
        bits.fill(0);
        const int32_t ey = rows_[(size_t)cy];
        for (int x = 0; x < 256; ++x) {
          bool live = x == 0 || (ey & 3) != 0;
          if (!live) {
            const int cx = f_.classOf_[x];
            const int id = (ey >> 2) / stride;
            int32_t n = rows_[(size_t)id * (size_t)stride + (size_t)cx];
            if (n < 0) n = make(id, cx, nullptr);
            live = n != rows_[(size_t)cx];
          }
          if (live) bits[(size_t)x >> 6] |= 1ull << (x & 63);
        }
      }
      for (int w = 0; w < 4; ++w) pairLive_[y][w] = liveX[(size_t)cy][(size_t)w];
    }
#ifdef __SSE2__
    // Groups of y bytes with the same live x bytes.
    std::vector<std::array<uint64_t, 4>> xs;
    std::vector<std::array<uint64_t, 4>> ys;
    for (int y = 1; y < 256; ++y) {
      if (boring_[y]) continue;
      std::array<uint64_t, 4> x{};
      for (int w = 0; w < 4; ++w) x[(size_t)w] = pairLive_[y][w];
      size_t g = 0;
      while (g < xs.size() && xs[g] != x) ++g;
      if (g == xs.size()) {
        if (g == (size_t)kMaxGroups) return;
        xs.push_back(x);
        ys.push_back(std::array<uint64_t, 4>{});
      }
      ys[g][(size_t)y >> 6] |= 1ull << (y & 63);
    }
    // NUL is never boring; a NUL byte sends the whole text elsewhere.
    // The vector test costs a few operations per range: with many, the
    // pairs would cost more than the steps they save.
    int ranges = 0;
    for (size_t g = 0; g < xs.size(); ++g) {
      if (!toRanges(ys[g].data(), &groupY_[g]) || !toRanges(xs[g].data(), &groupX_[g])) return;
      ranges += groupY_[g].count + groupX_[g].count;
    }
    if (ranges > kMaxPairRanges) return;
    pairGroups_ = (int)xs.size();
    vector_.clearPairs();
    for (size_t g = 0; g < xs.size(); ++g) vector_.addPair(ys[g].data(), xs[g].data());
#endif
  }

  static const int kMaxGroups = 4;
  static const int kMaxPairRanges = 8;
  static const size_t kPairWork = 1u << 16;

  const StartFinder& f_;
  std::vector<int32_t> rows_;
  std::vector<const std::vector<int>*> sets_;  // keys of index_
  std::vector<uint8_t> flags_;
  std::unordered_map<std::vector<int>, int, SetHash> index_;
  std::vector<int> idleSet_;
  std::vector<char> inIdle_;
  std::vector<std::vector<int>> idleMove_;
  std::vector<uint8_t> idleMoveFlags_;
  std::vector<std::vector<int>> pairMove_;  // by (last class, class)
  std::vector<char> pairReady_;
  std::vector<uint8_t> pairFlags_;
  uint8_t idleFlags_ = 0;
  bool idleReady_ = false;
  size_t bytes_ = 0;
  std::vector<uint32_t> stamp_;
  uint32_t stampValue_ = 0;
  std::vector<int> todo_;
  int32_t idleEntry_ = 0;
  bool ready_ = false;
  bool boring_[256] = {};
  int boringCount_ = 0;
  uint8_t rangeLow_[kMaxRanges] = {}, rangeSpan_[kMaxRanges] = {};
#ifdef __SSE2__
  __m128i lowVector_[kMaxRanges], spanVector_[kMaxRanges];
#endif
  int rangeCount_ = 0;
  ByteSkip vector_;
  uint64_t pairLive_[256][4];  // by y, bit x: the pair stays alive
  int pairGroups_ = 0;
#ifdef __SSE2__
  RangeSet groupY_[kMaxGroups], groupX_[kMaxGroups];
#endif
};

StartFinder::~StartFinder() {}

StartFinder* StartFinder::build(const NFA_Machine& nfa, const int ecTable[256], int lowRule, int highRule) {
  try {
    std::unique_ptr<StartFinder> f(new StartFinder);
    if (!f->init(nfa, ecTable, lowRule, highRule)) return nullptr;
    return f.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool StartFinder::init(const NFA_Machine& nfa, const int ecTable[256], int lowRule, int highRule) {
  lowRule_ = lowRule;
  highRule_ = highRule;
  const int n = nfa.stateCount();
  if (n <= 0 || nfa.scs().count() < 1) return false;
  classes_ = nfa.ecs().classCount();
  for (int b = 0; b < 256; ++b) {
    if (ecTable[b] < 0 || ecTable[b] > classes_) return false;
    classOf_[b] = (unsigned char)ecTable[b];
  }
  if (classes_ > 255) return false;
  stride_ = classes_ + 1;
  // Classes of each character class (the complement for a negated one).
  const CCLTable& ccls = nfa.ccls();
  const size_t words = (size_t)stride_ / 64 + 1;
  classSets_.assign((size_t)ccls.count() + 1, std::vector<uint64_t>(words, 0));
  for (int k = 1; k <= ccls.count(); ++k) {
    const int* members = nullptr;
    const int length = ccls.getCCL(k, &members);
    std::vector<char> in((size_t)stride_, 0);
    for (int i = 0; i < length; ++i)
      if (members[i] >= 1 && members[i] <= classes_) in[(size_t)members[i]] = 1;
    const bool negated = ccls.isNegatedCCL(k);
    for (int e = 1; e <= classes_; ++e)
      if ((in[(size_t)e] != 0) != negated) classSets_[(size_t)k][(size_t)e / 64] |= 1ull << (e % 64);
  }
  states_ = n;
  // Equal class sets are kept once: predSymbol_ has 16 bits for them.
  std::vector<int> setIndex((size_t)ccls.count() + 1, 0);
  {
    std::map<std::vector<uint64_t>, int> seen;
    std::vector<std::vector<uint64_t>> unique(1);
    for (int k = 1; k <= ccls.count(); ++k) {
      auto found = seen.emplace(classSets_[(size_t)k], (int)unique.size());
      if (found.second) unique.push_back(classSets_[(size_t)k]);
      setIndex[(size_t)k] = found.first->second;
    }
    if (unique.size() > (size_t)INT16_MAX) return false;
    classSets_ = std::move(unique);
  }
  // What a consuming state moves on, as kept beside it in predList_: its
  // class, or -1 - the index of its class set; kNoMove for none.
  const int kNoMove = INT32_MIN;
  auto symbolOf = [&](int s) -> int {
    const int sym = nfa.symbol(s);
    if (sym == NFA_Machine::EPSILON || nfa.out1(s) <= 0 || nfa.out1(s) > n) return kNoMove;
    if (sym >= 0) return nfa.ecs().classOf(sym == 0 ? 256 : sym);
    if (-sym <= ccls.count()) return -1 - setIndex[(size_t)-sym];
    return kNoMove;  // a class this NFA does not know matches nothing
  };
  // Predecessors of each state: the consuming ones first, then the
  // epsilon ones.
  std::vector<int> consCount((size_t)n + 2, 0), epsCount((size_t)n + 2, 0);
  for (int s = 1; s <= n; ++s) {
    if (nfa.symbol(s) == NFA_Machine::EPSILON) {
      for (int t : {nfa.out1(s), nfa.out2(s)})
        if (t > 0 && t <= n) ++epsCount[(size_t)t];
    } else if (symbolOf(s) != kNoMove) {
      ++consCount[(size_t)nfa.out1(s)];
    }
  }
  predStart_.assign((size_t)n + 2, 0);
  for (int s = 1; s <= n + 1; ++s)
    predStart_[(size_t)s] = predStart_[(size_t)s - 1] + consCount[(size_t)s - 1] + epsCount[(size_t)s - 1];
  predList_.assign((size_t)predStart_[(size_t)n + 1], 0);
  predSymbol_.assign(predList_.size(), kEpsilonPred);
  std::vector<int> consFill(predStart_.begin(), predStart_.end()), epsFill((size_t)n + 2, 0);
  for (int s = 0; s <= n; ++s) epsFill[(size_t)s] = predStart_[(size_t)s] + consCount[(size_t)s];
  for (int s = 1; s <= n; ++s) {
    const int sym = nfa.symbol(s);
    if (sym == NFA_Machine::EPSILON) {
      for (int t : {nfa.out1(s), nfa.out2(s)})
        if (t > 0 && t <= n) predList_[(size_t)epsFill[(size_t)t]++] = s;
    } else {
      const int symbol = symbolOf(s);
      if (symbol != kNoMove) {
        const size_t i = (size_t)consFill[(size_t)nfa.out1(s)]++;
        predList_[i] = s;
        predSymbol_[i] = (int16_t)symbol;
      }
    }
    const int rule = nfa.accept(s);
    if (rule >= lowRule && rule <= highRule) acceptStates_.push_back(s);
  }
  // Bytes whose class no move of a pattern takes (on a way to one of its
  // accepting states; the built-in rules do not count).
  std::vector<char> held((size_t)stride_, 0), reach((size_t)n + 2, 0);
  std::vector<int> walk(acceptStates_);
  for (int a : acceptStates_) reach[(size_t)a] = 1;
  while (!walk.empty()) {
    const int t = walk.back();
    walk.pop_back();
    for (int i = predStart_[(size_t)t]; i < predStart_[(size_t)t + 1]; ++i) {
      const int k = predSymbol_[(size_t)i];
      if (k >= 0) {
        held[(size_t)k] = 1;
      } else if (k != kEpsilonPred) {
        const std::vector<uint64_t>& bits = classSets_[(size_t)(-1 - k)];
        for (int c = 1; c <= classes_; ++c)
          if ((bits[(size_t)c / 64] >> (c % 64)) & 1u) held[(size_t)c] = 1;
      }
      const int u = predList_[(size_t)i];
      if (!reach[(size_t)u]) {
        reach[(size_t)u] = 1;
        walk.push_back(u);
      }
    }
  }
  for (int b = 1; b < 256; ++b) {
    killer_[b] = !held[classOf_[b]];
    hasKillers_ = hasKillers_ || killer_[b];
  }
  anywhereRoot_ = nfa.scs().normal[1];
  lineRoot_ = nfa.scs().lineStart[1];
  // What the backward epsilon walk from each state can meet: a root, and
  // a state a byte moves from. The walk then leaves out the long epsilon
  // chains that join the patterns under the roots.
  above_.assign((size_t)n + 2, 0);
  std::vector<int> todo;
  for (int s = 1; s <= n; ++s) {
    if (consCount[(size_t)s] > 0) above_[(size_t)s] |= kMovable;
    if (s == anywhereRoot_) above_[(size_t)s] |= kStartsAnywhere;
    if (s == lineRoot_) above_[(size_t)s] |= kStartsAtLineStart;
    if (above_[(size_t)s]) todo.push_back(s);
  }
  while (!todo.empty()) {
    const int u = todo.back();
    todo.pop_back();
    if (nfa.symbol(u) != NFA_Machine::EPSILON) continue;
    for (int t : {nfa.out1(u), nfa.out2(u)}) {
      if (t <= 0 || t > n) continue;
      const uint8_t above = (uint8_t)(above_[(size_t)t] | above_[(size_t)u]);
      if (above != above_[(size_t)t]) {
        above_[(size_t)t] = above;
        todo.push_back(t);
      }
    }
  }
  return true;
}

std::unique_ptr<StartFinder::Cache> StartFinder::takeCache() const {
  {
    std::lock_guard<std::mutex> guard(poolLock_);
    if (!pool_.empty()) {
      std::unique_ptr<Cache> c = std::move(pool_.back());
      pool_.pop_back();
      return c;
    }
  }
  return std::unique_ptr<Cache>(new Cache(*this));
}

void StartFinder::returnCache(std::unique_ptr<Cache> cache) const {
  std::lock_guard<std::mutex> guard(poolLock_);
  pool_.push_back(std::move(cache));
}

size_t StartFinder::memoryBytes() const {
  size_t bytes = sizeof(*this) + (predStart_.size() + predList_.size() + acceptStates_.size()) * sizeof(int) +
                 predSymbol_.size() * sizeof(int16_t);
  for (const auto& s : classSets_) bytes += s.size() * sizeof(uint64_t);
  bytes += above_.size();
  if (literal_) bytes += literal_->memoryBytes();
  if (prefix_) bytes += prefix_->memoryBytes();
  std::lock_guard<std::mutex> guard(poolLock_);
  for (const auto& c : pool_) bytes += c->bytes();
  return bytes;
}

bool StartFinder::hasForwardWindow() const { return literal_ && literal_->hasWindow(); }

bool StartFinder::startsAtZero(const unsigned char* text, uint32_t length) const {
  std::vector<uint32_t> starts;
  uint32_t allBelow = 0;
  return find(text, length, true, &starts, &allBelow) != kFound || (!starts.empty() && starts[0] == 0);
}

bool StartFinder::dropBackwardPass() {
  // A wide window hands dense text to the backward pass.
  if (!hasForwardWindow() || literal_->wideWindow()) return false;
  std::vector<int>().swap(predStart_);
  std::vector<int>().swap(predList_);
  std::vector<int16_t>().swap(predSymbol_);
  std::vector<std::vector<uint64_t>>().swap(classSets_);
  std::vector<int>().swap(acceptStates_);
  std::vector<uint8_t>().swap(above_);
  std::lock_guard<std::mutex> guard(poolLock_);
  pool_.clear();
  return true;
}

bool StartFinder::useLiteralReports(const _lb_lexer* tables) {
  literal_.reset(LiteralReports::build(tables));
  prefix_.reset();
  if (!literal_) {
    try {
      prefix_.reset(PrefixWindow::build(tables, lowRule_, highRule_, this));
    } catch (const std::bad_alloc&) {
      // No window: the backward pass finds the starts.
    }
    // The checks of the line ends made a cache the window's scans do not
    // need: the backward pass makes one again when it runs.
    std::lock_guard<std::mutex> guard(poolLock_);
    pool_.clear();
    return false;
  }
  // The forward window confirms a candidate by a string of a pattern rule
  // among its reports. The line ends' own rules take the strings "\n",
  // "\r" and "\r\n" before any pattern: where a pattern matches one of
  // them exactly, only the backward pass knows that a match starts there.
  bool lineEndsArePatterns = false;
  std::vector<uint32_t> starts;
  uint32_t allBelow = 0;
  for (const char* lineEnd : {"\n", "\r", "\r\n"}) {
    const Result r = find(reinterpret_cast<const unsigned char*>(lineEnd), (uint32_t)strlen(lineEnd), true, &starts,
                          &allBelow);
    lineEndsArePatterns = lineEndsArePatterns || r != kFound || !starts.empty();
  }
  {
    // The window's scans need no cache: drop the one the check made.
    std::lock_guard<std::mutex> guard(poolLock_);
    pool_.clear();
  }
  if (!lineEndsArePatterns) {
    try {
      literal_->makeWindow(lowRule_);
    } catch (const std::bad_alloc&) {
      // No window: the backward pass finds the starts.
    }
  }
  return true;
}

long StartFinder::scan(const _lb_lexer* tables, const char* text, uint32_t length, LbLexerCallback callback,
                       void* context, unsigned headerIndex, std::vector<uint32_t>* starts,
                       const uint8_t* noStartAfter) const {
  if (!text || length == 0) return -1;
  std::vector<uint32_t> own;
  std::vector<uint32_t>& list = starts ? *starts : own;
  uint32_t allBelow = 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  // A NUL byte is the token loop's to meet (find leaves such a text to it).
  if (literal_ && limits_.forwardWindow) {
    list.clear();
    if (literal_->candidates(bytes, length, &list, literal_->wideWindow() ? limits_.bytesPerCandidate : 0,
                             noStartAfter))
      return literal_->run(text, length, list.data(), list.size(), callback, context, headerIndex, true,
                           limits_.lookup);
  }
  if (prefix_ && limits_.forwardWindow) {
    list.clear();
    if (prefix_->candidates(bytes, length, &list, limits_.bytesPerCandidate)) {
      if (list.empty()) return -1;
      return lb_runLexerSomeStarts(tables, text, 0, length, list.data(), list.size(), 0, callback, context,
                                   headerIndex, kLbDirectRunBudget);
    }
  }
  find(bytes, length, true, &list, &allBelow);
  if (allBelow == 0 && literal_)
    return literal_->run(text, length, list.data(), list.size(), callback, context, headerIndex, false,
                         limits_.lookup);
  if (allBelow == 0 && list.empty()) return -1;
  return lb_runLexerSomeStarts(tables, text, 0, length, list.data(), list.size(), allBelow, callback, context,
                               headerIndex, kLbDirectRunBudget);
}

// Chains of the backward pass that run at once (see runChains).
const int kChains = 4;

// Stretches of runSegments that run at once.
const int kSegmentLanes = 4;

struct StartFinder::ChainScratch {
  std::vector<uint32_t> lowerStarts[kChains];  // chain k's (below the top one), descending
  std::vector<uint32_t> segmentStarts[kSegmentLanes];  // runSegments' per stretch, descending
  std::vector<int32_t> trail[kChains];         // its entries just below its top, the nearest first
};

// Steps [low, *p) backward as kChains chains over equal stretches whose
// loads overlap: a step waits on the row load of the one before, and
// independent chains keep several loads under way. The top chain goes on
// from *e; every other one starts idle at the top of its stretch and is
// then mended, from the top down: the true run goes on from the bottom of
// the chain above until its entry equals the chain's own at the same
// position (same state, same future), and the chain's starts below that
// point stand. Returns true with *p = low and *e the true entry there;
// false when a row entry was missing or a chain did not agree soon enough:
// *p and *e are then where the true run stands, and the caller goes on
// byte by byte. Starts below *p are never added to *starts.
bool StartFinder::runChains(const Cache& cache, const unsigned char* text, uint32_t low, bool lineStartAtZero,
                            uint32_t* p, int32_t* e, std::vector<uint32_t>* starts, ChainScratch* scratch) const {
  // A NUL byte is for the byte-by-byte pass to meet (it ends the pass).
  if (memchr(text + low, 0, *p - low)) return false;
  const int32_t* rows = cache.rows();
  const uint32_t span = (*p - low) / kChains;
  const uint32_t topLow = low + (uint32_t)(kChains - 1) * span;
  const uint32_t keep = std::min<uint32_t>(limits_.convergeBytes, span);
  auto isStart = [&](int32_t entry, uint32_t q) { return startsAt(entry, text, q, lineStartAtZero); };
  uint32_t pos[kChains];
  int32_t ent[kChains];
  for (int k = 0; k < kChains; ++k) {
    pos[k] = k == 0 ? *p : low + (uint32_t)(kChains - k) * span;
    ent[k] = k == 0 ? *e : cache.idleEntry();
    scratch->lowerStarts[k].clear();
    scratch->trail[k].resize(keep);
  }
  // The top chain takes the bytes left over by the division alone.
  while (pos[0] > topLow + span) {
    const int32_t n = rows[(ent[0] >> 2) + classOf_[text[pos[0] - 1]]];
    if (n < 0) {
      *p = pos[0];
      *e = ent[0];
      return false;
    }
    ent[0] = n;
    --pos[0];
    if ((n & 3) && isStart(n, pos[0])) starts->push_back(pos[0]);
  }
  for (uint32_t i = 0; i < span; ++i) {
    int32_t next[kChains];
    int32_t missing = 0;
    for (int k = 0; k < kChains; ++k) {
      next[k] = rows[(ent[k] >> 2) + classOf_[text[pos[k] - 1]]];
      missing |= next[k];
    }
    if (missing < 0) {
      *p = pos[0];
      *e = ent[0];
      return false;
    }
    for (int k = 0; k < kChains; ++k) {
      ent[k] = next[k];
      --pos[k];
      if (k > 0 && i < keep) scratch->trail[k][i] = next[k];
      if ((next[k] & 3) && isStart(next[k], pos[k])) (k == 0 ? *starts : scratch->lowerStarts[k]).push_back(pos[k]);
    }
  }
  // Mending, from the top chain's end state down.
  int32_t truth = ent[0];
  uint32_t q = pos[0];
  for (int k = 1; k < kChains; ++k) {
    const uint32_t top = q, bottom = pos[k];
    bool met = false;
    while (q > bottom) {
      const int32_t n = rows[(truth >> 2) + classOf_[text[q - 1]]];
      if (n < 0) break;
      truth = n;
      --q;
      if ((n & 3) && isStart(n, q)) starts->push_back(q);
      const uint32_t i = top - 1 - q;
      if (i >= keep) break;
      if (truth == scratch->trail[k][i]) {
        met = true;
        break;
      }
    }
    if (met) {
      for (uint32_t s : scratch->lowerStarts[k])
        if (s < q) starts->push_back(s);
      truth = ent[k];
      q = bottom;
    } else if (q != bottom) {
      *p = q;
      *e = truth;
      return false;
    }
    // Otherwise the true run went through the whole chain: its starts stand.
  }
  *p = low;
  *e = truth;
  return true;
}

// The stretches of text below p, each from a position where the skip
// stops down to and including the next killer byte, four at a time: each
// starts idle (the skip leaves the pass idle) and ends idle (a killer byte
// leaves every state idle), so they are independent, and their row loads
// overlap. Stops at a stretch longer than kMaxSegment, at a NUL byte, at
// a row not made yet, or when the stretches hold more than half the bytes
// of the last kSegmentWindow (text the skip cannot shorten: the byte-by-byte
// pass with its own skip and chains does better there), and returns where
// the pass stands then (idle); starts above it are added, descending.
uint32_t StartFinder::runSegments(const Cache& cache, const unsigned char* text, bool lineStartAtZero, uint32_t p,
                                  std::vector<uint32_t>* starts, ChainScratch* scratch) const {
  static const uint32_t kMaxSegment = 256;
  static const uint32_t kSegmentWindow = 2048;
  uint32_t windowTop = p, windowStepped = 0;
  const int32_t* rows = cache.rows();
  const int32_t idle = cache.idleEntry();
  const bool* boring = cache.boring();
  auto isStart = [&](int32_t entry, uint32_t q) { return startsAt(entry, text, q, lineStartAtZero); };
  while (p > 0) {
    uint32_t top[kSegmentLanes], bottom[kSegmentLanes];
    int count = 0;
    uint32_t q = p;
    bool stop = false;
    while (count < kSegmentLanes && q > 0) {
      uint32_t s = q;
      if (boring[text[s - 1]] || cache.skippable(text, s)) s = cache.skipIdle(text, s);
      if (s == 0) {
        q = 0;
        break;
      }
      uint32_t lo = s - 1;
      while (lo > 0 && !killer_[text[lo]] && text[lo] != 0 && s - lo <= kMaxSegment) --lo;
      if (text[lo] == 0 || s - lo > kMaxSegment) {
        // The byte-by-byte pass takes it from s (idle there).
        q = s;
        stop = true;
        break;
      }
      top[count] = s;
      bottom[count] = lo;
      ++count;
      q = lo;
    }
    uint32_t pos[kSegmentLanes];
    int32_t ent[kSegmentLanes];
    for (int k = 0; k < count; ++k) {
      pos[k] = top[k];
      ent[k] = idle;
      scratch->segmentStarts[k].clear();
    }
    for (bool any = count > 0; any;) {
      any = false;
      for (int k = 0; k < count; ++k) {
        if (pos[k] == bottom[k]) continue;
        const int32_t n = rows[(ent[k] >> 2) + classOf_[text[pos[k] - 1]]];
        if (n < 0) return p;  // a row not made: the pass goes on from the group's top
        ent[k] = n;
        --pos[k];
        if ((n & 3) && isStart(n, pos[k])) scratch->segmentStarts[k].push_back(pos[k]);
        any = true;
      }
    }
    for (int k = 0; k < count; ++k) {
      starts->insert(starts->end(), scratch->segmentStarts[k].begin(), scratch->segmentStarts[k].end());
      windowStepped += top[k] - bottom[k];
    }
    p = q;
    if (stop) break;
    if (windowTop - p >= kSegmentWindow) {
      if (windowStepped > (windowTop - p) / 2) break;
      windowTop = p;
      windowStepped = 0;
    }
  }
  return p;
}

StartFinder::Result StartFinder::find(const unsigned char* text, uint32_t length, bool lineStartAtZero,
                                      std::vector<uint32_t>* starts, uint32_t* allBelow) const {
  starts->clear();
  *allBelow = 0;
  if (length == 0) return kFound;
  // A NUL byte ends the token loop in a way of its own: a text that holds
  // one is left to it whole. The pass looks for NUL as it goes (the skip
  // stops at one, a step tests its byte) instead of reading the text twice.
  auto leaveToTokenLoop = [&]() {
    starts->clear();
    *allBelow = length;
    return kGaveUp;
  };
  if (!hasBackwardPass()) return leaveToTokenLoop();
  std::unique_ptr<Cache> cache;
  try {
    cache = takeCache();
    if (!cache->ready()) cache->reset();
    const int32_t* rows = cache->rows();
    const int32_t idle = cache->idleEntry();
    const bool skip = cache->canSkip();
    const bool* boring = cache->boring();
    int32_t e = idle;
    uint32_t p = length;
    uint32_t skipFrom = length, skips = 0, skipped = 0, lastSkipEnd = length;
    uint32_t windowFrom = length, stepped = 0;
    int badRestarts = 0;
    uint32_t lastRestart = length;
    // Chains are tried on stretches the skip leaves alone, and after
    // one gave up, again only some way below.
    uint32_t chainsBelow = length;
    const uint32_t chainMin = std::max<uint32_t>(limits_.chainMin, kChains);
    std::unique_ptr<ChainScratch> scratch;
    if (skip && hasKillers_ && limits_.segments) {
      scratch.reset(new ChainScratch);
      p = runSegments(*cache, text, lineStartAtZero, p, starts, scratch.get());
    }
    while (p > 0) {
      if (p <= chainsBelow && (!skip || p > skipFrom)) {
        const uint32_t low = skip ? skipFrom : 0;
        if (p - low >= chainMin) {
          if (!scratch) scratch.reset(new ChainScratch);
          if (!runChains(*cache, text, low, lineStartAtZero, &p, &e, starts, scratch.get()))
            chainsBelow = p > 4 * chainMin ? p - 4 * chainMin : 0;
          if (p == 0) break;
          if (p == low) continue;
        }
      }
      if (skip && p <= skipFrom && e == idle && (boring[text[p - 1]] || cache->skippable(text, p))) {
        const uint32_t before = p;
        p = cache->skipIdle(text, p);
        // Skips of a byte or two cost more than they save (the
        // branch mispredicts): when they stay short, step every
        // byte for a while instead.
        skipped += before - p;
        lastSkipEnd = p;
        if (++skips == kSkipSample) {
          if (skipped < kSkipSample * kShortSkip) skipFrom = p > kNoSkipSpan ? p - kNoSkipSpan : 0;
          skips = 0;
          skipped = 0;
        }
        if (p == 0) break;
      }
      --p;
      ++stepped;
      if (skip && p <= skipFrom &&
          (lastSkipEnd - p > kNoSkipRun || (windowFrom - p >= kStepWindow && stepped > kStepWindow / 2))) {
        // No skip for a while, or most bytes of the last stretch stepped
        // one by one: the text keeps the pass busy; step every byte for a
        // stretch (the chains take it on the next round).
        skipFrom = p > kNoSkipSpan ? p - kNoSkipSpan : 0;
        lastSkipEnd = skipFrom;
      }
      if (windowFrom - p >= kStepWindow) {
        windowFrom = p;
        stepped = 0;
      }
      if (text[p] == 0) {
        returnCache(std::move(cache));
        return leaveToTokenLoop();
      }
      const int c = classOf_[text[p]];
      int32_t next = rows[(e >> 2) + c];
      if (next < 0) {
        const int held = cache->states();
        bool restarted = false;
        next = cache->make((e >> 2) / stride_, c, &restarted);
        rows = cache->rows();
        if (restarted) {
          // A restart that covered few bytes per state it held: the
          // pattern set blows up on this text; give the rest back.
          if (lastRestart - p < limits_.minBytesPerState * (size_t)held && ++badRestarts > limits_.maxRestarts) {
            cache->reset();
            returnCache(std::move(cache));
            if (memchr(text, 0, p + 1)) return leaveToTokenLoop();
            *allBelow = p + 1;
            std::reverse(starts->begin(), starts->end());
            return kGaveUp;
          }
          lastRestart = p;
        }
      }
      e = next;
      if (e & 3) {
        const bool lineStart = p == 0 ? lineStartAtZero : text[p - 1] == '\n';
        if ((e & kStartsAnywhere) || lineStart) starts->push_back(p);
      }
    }
    returnCache(std::move(cache));
  } catch (const std::bad_alloc&) {
    starts->clear();
    *allBelow = length;
    return kGaveUp;
  }
  std::reverse(starts->begin(), starts->end());
  return kFound;
}

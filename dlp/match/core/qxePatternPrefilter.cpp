// The cheap test in front of an entity pattern run (see qxePatternPrefilter.h).
#include "qxePatternPrefilter.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace {

// A letter may match its other case, and in UTF-8 mode some letters also
// match characters beyond ASCII (the Kelvin sign, the long s): every lead
// byte is added then.
void addLiteral(QxeByteSet& set, uint32_t c, bool utf8) {
  set.add(static_cast<unsigned char>(c));
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (!letter) return;
  set.add(static_cast<unsigned char>(c ^ 0x20));
  if (utf8)
    for (int b = 0xC2; b <= 0xF4; ++b) set.add(static_cast<unsigned char>(b));
}

}  // namespace

bool QxeByteSet::rare() const {
  // The space is bit 32 of the first word, a to z bits 33 to 58 of the
  // second, the continuation bytes 0x80 to 0xBF the whole third.
  const uint64_t smallLetters = ((uint64_t{1} << 26) - 1) << ('a' - 64);
  return !empty() && (bits[0] >> ' ' & 1) == 0 && (bits[1] & smallLetters) == 0 && bits[2] == 0;
}

QxeByteSet QxeByteSet::digits() {
  QxeByteSet set;
  for (unsigned char b = '0'; b <= '9'; ++b) set.add(b);
  return set;
}

QxePatternFacts qxeStudyPatternFacts(const char* pattern, const QxeRegex& regex) {
  QxePatternFacts facts;
  if (pattern == nullptr || regex.code == nullptr || strstr(pattern, "(*") != nullptr ||
      strstr(pattern, "\\G") != nullptr)
    return facts;
  unsigned long options = 0;
  int matchesEmpty = 1;
  if (pcre_fullinfo(regex.code, regex.extra, PCRE_INFO_OPTIONS, &options) != 0 ||
      pcre_fullinfo(regex.code, regex.extra, PCRE_INFO_MATCH_EMPTY, &matchesEmpty) != 0)
    return facts;
  if ((options & (PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE)) != 0 || matchesEmpty != 0) return facts;
  const bool utf8 = (options & PCRE_UTF8) != 0;

  const unsigned char* table = nullptr;
  int firstFlags = 0;
  uint32_t first = 0;
  if (pcre_fullinfo(regex.code, regex.extra, PCRE_INFO_FIRSTTABLE, &table) == 0 && table != nullptr) {
    for (int b = 0; b < 256; ++b)
      if (table[b / 8] & (1u << (b % 8))) facts.startBytes.add(static_cast<unsigned char>(b));
    facts.startKnown = !facts.startBytes.empty();
  } else if (pcre_fullinfo(regex.code, regex.extra, PCRE_INFO_FIRSTCHARACTERFLAGS, &firstFlags) == 0 &&
             firstFlags == 1 && pcre_fullinfo(regex.code, regex.extra, PCRE_INFO_FIRSTCHARACTER, &first) == 0 &&
             first < 0x80) {
    addLiteral(facts.startBytes, first, utf8);
    facts.startKnown = true;
  }

  int minLength = -1;
  if (pcre_fullinfo(regex.code, regex.extra, PCRE_INFO_MINLENGTH, &minLength) == 0 && minLength > 1)
    facts.minLength = minLength;  // characters, so never more than the bytes

  int requiredFlags = 0;
  uint32_t required = 0;
  if (pcre_fullinfo(regex.code, regex.extra, PCRE_INFO_REQUIREDCHARFLAGS, &requiredFlags) == 0 && requiredFlags == 1 &&
      pcre_fullinfo(regex.code, regex.extra, PCRE_INFO_REQUIREDCHAR, &required) == 0 && required < 0x80) {
    QxeByteSet set;
    addLiteral(set, required, utf8);
    facts.required.push_back(set);
  }
  QxePatternNeeds needs;
  const bool caseless = (options & PCRE_CASELESS) != 0;
  if (qxeReadPatternNeeds(pattern, needs, utf8 && caseless, caseless)) {
    facts.digits = needs.digits;
    facts.maxLength = needs.maxBytes;
    facts.gram = needs.gram;
    facts.valueIsMatch = qxePatternValueIsMatch(pattern);
    if (needs.steps <= kQxeAttemptSteps) facts.reach = needs.reach;
    const auto require = [&facts](const QxeByteSet& set) {
      bool known = false;
      for (const QxeByteSet& other : facts.required) known = known || other == set;
      if (!known && set.rare() && facts.required.size() < 4) facts.required.push_back(set);
    };
    for (unsigned char literal : needs.literals) {
      if (literal >= 0x80) continue;
      QxeByteSet set;
      addLiteral(set, literal, utf8);
      require(set);
    }
    // Classes of digits and punctuation match the same bytes in every mode.
    for (const QxeByteSet& set : needs.classes) require(set);
  }
  return facts;
}

namespace {

const size_t kChunk = 1024;  // offsets picked at a time
// Bytes of text noted at a time, each block's subsets picked and grams
// looked for right after: the block is still in the core's cache then.
const int kIndexBlock = 64 << 10;

bool within(const QxeByteSet& set, const QxeByteSet& outer) {
  for (int w = 0; w < 4; ++w)
    if ((set.bits[w] & ~outer.bits[w]) != 0) return false;
  return true;
}

QxeByteSet capitals() {
  QxeByteSet set;
  for (unsigned char b = 'A'; b <= 'Z'; ++b) set.add(b);
  return set;
}

}  // namespace

void QxeTextIndex::reset() {
  sets_.clear();
  listOfSet_.clear();
  for (List& list : lists_) {
    list.offsets.clear();
    list.bytes.clear();
  }
  for (std::vector<int>& picked : picked_) picked.clear();
  for (Clusters& clusters : clusters_) {
    clusters.firsts.clear();
    clusters.lasts.clear();
  }
  clustersUsed_ = 0;
  digitList_ = -1;
  for (Grams& grams : grams_) grams.starts.clear();
  gramsUsed_ = 0;
  listsUsed_ = 0;
  built_ = false;
  asciiOnly_ = false;
}

int QxeTextIndex::listFor(const QxeByteSet& members) {
  for (size_t i = 0; i < listsUsed_; ++i)
    if (lists_[i].members == members) return static_cast<int>(i);
  if (listsUsed_ == 32) return -1;
  if (listsUsed_ == lists_.size()) lists_.emplace_back();
  lists_[listsUsed_].members = members;
  lists_[listsUsed_].offsets.clear();
  lists_[listsUsed_].bytes.clear();
  return static_cast<int>(listsUsed_++);
}

int QxeTextIndex::addSet(const QxeByteSet& set) {
  if (!set.rare()) return -1;
  for (size_t i = 0; i < sets_.size(); ++i)
    if (sets_[i] == set) return static_cast<int>(i);
  static const QxeByteSet kDigits = QxeByteSet::digits();
  static const QxeByteSet kCapitals = capitals();
  const int list = listFor(within(set, kDigits) ? kDigits : within(set, kCapitals) ? kCapitals : set);
  if (list < 0) return -1;
  sets_.push_back(set);
  listOfSet_.push_back(list);
  return static_cast<int>(sets_.size() - 1);
}

int QxeTextIndex::addCluster(int count, int span) {
  // One digit is the list of digits itself; no span is no bound.
  if (count < 2 || span <= 0 || span == INT_MAX) return -1;
  for (size_t i = 0; i < clustersUsed_; ++i)
    if (clusters_[i].count == count && clusters_[i].span == span) return static_cast<int>(i);
  if (clustersUsed_ == 64) return -1;
  const int digits = addSet(QxeByteSet::digits());
  if (digits < 0) return -1;
  digitList_ = listOfSet_[static_cast<size_t>(digits)];
  if (clustersUsed_ == clusters_.size()) clusters_.emplace_back();
  Clusters& clusters = clusters_[clustersUsed_];
  clusters.count = count;
  clusters.span = span;
  clusters.firsts.clear();
  clusters.lasts.clear();
  return static_cast<int>(clustersUsed_++);
}

int QxeTextIndex::addGram(const std::vector<QxeByteSet>& gram) {
  // The anchor: a rare set without digits (digits fill numbers), the one
  // with the fewest members.
  int anchor = -1;
  int best = INT_MAX;
  for (size_t i = 0; i < gram.size(); ++i) {
    if (!gram[i].rare()) continue;
    int members = 0;
    for (int w = 0; w < 4; ++w) members += __builtin_popcountll(gram[i].bits[w]);
    const bool digits = (gram[i].bits[0] >> '0' & 0x3FF) != 0;  // '0' to '9' are bits 48 to 57
    const int score = members + (digits ? 1000 : 0);
    if (score < best) {
      best = score;
      anchor = static_cast<int>(i);
    }
  }
  // A gram of its anchor alone is no more than the set's own list; digits
  // are left to the clusters.
  if (anchor < 0 || best >= 1000 || gram.size() < 2) return -1;
  for (size_t i = 0; i < gramsUsed_; ++i)
    if (grams_[i].gram == gram) return static_cast<int>(i);
  if (gramsUsed_ == kMaxGrams) return -1;
  const int set = addSet(gram[static_cast<size_t>(anchor)]);
  if (set < 0) return -1;
  if (gramsUsed_ == grams_.size()) grams_.emplace_back();
  Grams& grams = grams_[gramsUsed_];
  grams.gram = gram;
  grams.anchor = anchor;
  grams.anchorSet = set;
  grams.starts.clear();
  return static_cast<int>(gramsUsed_++);
}

QxeOffsetCursor QxeTextIndex::grams(int id) const {
  if (id < 0 || !built_) return QxeOffsetCursor();
  return QxeOffsetCursor(&grams_[static_cast<size_t>(id)].starts, nullptr, nullptr);
}

void QxeTextIndex::startGrams() {
  for (size_t id = 0; id < gramsUsed_; ++id) {
    Grams& grams = grams_[id];
    grams.starts.clear();
    const size_t set = static_cast<size_t>(grams.anchorSet);
    const List& list = lists_[static_cast<size_t>(listOfSet_[set])];
    grams.anchors = sets_[set] == list.members ? &list.offsets : &picked_[set];
    grams.nextAnchor = 0;
  }
}

void QxeTextIndex::findGrams(const char* text, int length, int blockEnd) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t id = 0; id < gramsUsed_; ++id) {
    Grams& grams = grams_[id];
    const std::vector<int>& anchors = *grams.anchors;
    const int size = static_cast<int>(grams.gram.size());
    size_t k = grams.nextAnchor;
    for (; k < anchors.size() && anchors[k] < blockEnd; ++k) {
      const int start = anchors[k] - grams.anchor;
      if (start < 0 || start + size > length) continue;
      bool whole = true;
      for (int g = 0; g < size && whole; ++g) whole = grams.gram[static_cast<size_t>(g)].has(bytes[start + g]);
      if (whole) grams.starts.push_back(start);
    }
    grams.nextAnchor = k;
  }
}

QxeClusterCursor QxeTextIndex::clusters(int id) const {
  if (id < 0 || !built_) return QxeClusterCursor();
  const Clusters& clusters = clusters_[static_cast<size_t>(id)];
  return QxeClusterCursor(&clusters.firsts, &clusters.lasts);
}

void QxeTextIndex::findClusters() {
  if (digitList_ < 0) return;
  const std::vector<int>& digits = lists_[static_cast<size_t>(digitList_)].offsets;
  for (size_t id = 0; id < clustersUsed_; ++id) {
    Clusters& clusters = clusters_[id];
    const size_t count = static_cast<size_t>(clusters.count);
    if (digits.size() < count) {
      clusters.firsts.clear();
      clusters.lasts.clear();
      continue;
    }
    // Four candidates at a time: digits lie close together in numbers
    // only, so many blocks hold none and are passed over. The others are
    // written to a small buffer and kept by moving on only when close
    // enough: no branch on each candidate.
    const size_t candidates = digits.size() - count + 1;
    clusters.firsts.clear();
    clusters.lasts.clear();
    const int* firsts = digits.data();
    const int* lasts = digits.data() + count - 1;
    const __m128i span = _mm_set1_epi32(clusters.span);
    int keptFirsts[kChunk];
    int keptLasts[kChunk];
    size_t kept = 0;
    const auto flush = [&]() {
      clusters.firsts.insert(clusters.firsts.end(), keptFirsts, keptFirsts + kept);
      clusters.lasts.insert(clusters.lasts.end(), keptLasts, keptLasts + kept);
      kept = 0;
    };
    size_t k = 0;
    for (; k + 4 <= candidates; k += 4) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(firsts + k));
      const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lasts + k));
      const int close = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(_mm_sub_epi32(last, first), span)));
      if (close == 0) continue;
      for (size_t j = 0; j < 4; ++j) {
        keptFirsts[kept] = firsts[k + j];
        keptLasts[kept] = lasts[k + j];
        kept += static_cast<size_t>(close >> j) & 1;
      }
      if (kept + 4 > kChunk) flush();
    }
    for (; k < candidates; ++k) {
      keptFirsts[kept] = firsts[k];
      keptLasts[kept] = lasts[k];
      kept += lasts[k] - firsts[k] < clusters.span ? 1 : 0;
    }
    flush();
  }
}

QxeOffsetCursor QxeTextIndex::cursor(int id) const {
  if (id < 0 || !built_) return QxeOffsetCursor();
  const List& list = lists_[static_cast<size_t>(listOfSet_[static_cast<size_t>(id)])];
  const QxeByteSet& set = sets_[static_cast<size_t>(id)];
  if (set == list.members) return QxeOffsetCursor(&list.offsets, nullptr, &list.bytes);
  return QxeOffsetCursor(&picked_[static_cast<size_t>(id)], nullptr, nullptr);
}

size_t QxeTextIndex::entries() const {
  size_t total = 0;
  for (const List& list : lists_) total += list.offsets.capacity() + list.bytes.capacity() / 4;
  for (const std::vector<int>& picked : picked_) total += picked.capacity();
  for (const Clusters& clusters : clusters_) total += clusters.firsts.capacity() + clusters.lasts.capacity();
  for (const Grams& grams : grams_) total += grams.starts.capacity();
  return total;
}

void QxeTextIndex::release() {
  reset();
  lists_.clear();
  lists_.shrink_to_fit();
  picked_.clear();
  picked_.shrink_to_fit();
  clusters_.clear();
  clusters_.shrink_to_fit();
  grams_.clear();
  grams_.shrink_to_fit();
}

void QxeTextIndex::build(const char* text, int length) {
  built_ = true;
  asciiOnly_ = false;
  if (listsUsed_ == 0) return;
  // Walked over the lists' members, not over all bytes for every list.
  uint32_t memberOf[256] = {0};
  for (size_t i = 0; i < listsUsed_; ++i) {
    for (int w = 0; w < 4; ++w) {
      for (uint64_t word = lists_[i].members.bits[w]; word != 0; word &= word - 1)
        memberOf[64 * w + __builtin_ctzll(word)] |= 1u << i;
    }
  }
  // Only a list that subsets are picked from keeps its bytes.
  uint32_t keepsBytes = 0;
  for (size_t id = 0; id < sets_.size(); ++id) {
    const size_t list = static_cast<size_t>(listOfSet_[id]);
    if (!(sets_[id] == lists_[list].members)) keepsBytes |= 1u << list;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  const auto note = [&](int at) {
    uint32_t members = memberOf[bytes[at]];
    while (members != 0) {
      const unsigned list = static_cast<unsigned>(__builtin_ctz(members));
      lists_[list].offsets.push_back(at);
      if (keepsBytes & (1u << list)) lists_[list].bytes.push_back(bytes[at]);
      members &= members - 1;
    }
  };
  startSubsets();
  startGrams();
  // No rare set holds a space or a small letter: of a block of 16 bytes
  // only the others, few in prose, are looked at.
  const __m128i beforeA = _mm_set1_epi8('a' - 1);
  const __m128i afterZ = _mm_set1_epi8('z' + 1);
  const __m128i space = _mm_set1_epi8(' ');
  __m128i high = _mm_setzero_si128();
  bool ascii = true;
  for (int i = 0; i < length;) {
    // Blocks of a multiple of 16 bytes: only the text's last few bytes are
    // noted one by one.
    const int blockEnd = length - i > kIndexBlock ? i + kIndexBlock : length;
    for (; blockEnd - i >= 16; i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      high = _mm_or_si128(high, block);
      const __m128i small = _mm_and_si128(_mm_cmpgt_epi8(block, beforeA), _mm_cmplt_epi8(block, afterZ));
      const __m128i common = _mm_or_si128(small, _mm_cmpeq_epi8(block, space));
      for (unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(common)) & 0xFFFFu; others != 0;
           others &= others - 1)
        note(i + __builtin_ctz(others));
    }
    for (; i < blockEnd; ++i) {
      ascii = ascii && bytes[i] < 0x80;
      note(i);
    }
    pickSubsets();
    findGrams(text, length, blockEnd == length ? INT_MAX : blockEnd);
  }
  asciiOnly_ = ascii && _mm_movemask_epi8(high) == 0;
  findClusters();
}

void QxeTextIndex::startSubsets() {
  if (picked_.size() < sets_.size()) picked_.resize(sets_.size());
  pickedFrom_.assign(sets_.size(), 0);
  for (std::vector<int>& picked : picked_) picked.clear();
}

void QxeTextIndex::pickSubsets() {
  for (size_t id = 0; id < sets_.size(); ++id) {
    const List& list = lists_[static_cast<size_t>(listOfSet_[id])];
    const QxeByteSet& set = sets_[id];
    if (set == list.members) continue;
    // Every offset of a chunk is written to a small buffer, and kept by
    // moving on only when its byte is in the set: no branch on the bytes.
    // The set's list gets only the kept ones, so that the index keeps no
    // more. Offsets picked from before are not looked at again.
    std::vector<int>& picked = picked_[id];
    int out[kChunk];
    for (size_t chunk = pickedFrom_[id]; chunk < list.offsets.size(); chunk += kChunk) {
      const size_t end = std::min(list.offsets.size(), chunk + kChunk);
      size_t kept = 0;
      for (size_t k = chunk; k < end; ++k) {
        out[kept] = list.offsets[k];
        kept += set.has(list.bytes[k]) ? 1 : 0;
      }
      picked.insert(picked.end(), out, out + kept);
    }
    pickedFrom_[id] = list.offsets.size();
  }
}

int QxeOffsetCursor::seek(int from) {
  const std::vector<int>& list = *offsets_;
  // Every entry before index_ lies before the last query or is not kept.
  if (from < lastFrom_)  // a query behind the last one
    index_ = static_cast<size_t>(std::lower_bound(list.begin(), list.end(), from) - list.begin());
  lastFrom_ = from;
  // Far behind: gallop ahead in growing steps, then search the last step.
  size_t step = 8;
  while (index_ + step < list.size() && list[index_ + step] < from) {
    index_ += step;
    step *= 2;
  }
  if (step > 8) {
    const auto end = list.begin() + static_cast<long>(std::min(list.size(), index_ + step));
    index_ = static_cast<size_t>(std::lower_bound(list.begin() + static_cast<long>(index_), end, from) - list.begin());
  }
  // A local index: the compiler need not store it back on every step.
  size_t at = index_;
  const size_t size = list.size();
  if (only_ == nullptr) {
    while (at < size && list[at] < from) ++at;
  } else {
    while (at < size && (list[at] < from || !kept(at))) ++at;
  }
  index_ = at;
  return at < size ? list[at] : INT_MAX;
}

bool QxeOffsetCursor::holds(int from, int end, int count) {
  if (next(from) >= end) return false;
  const std::vector<int>& list = *offsets_;
  if (only_ == nullptr) {
    const size_t last = index_ + static_cast<size_t>(count) - 1;
    return last < list.size() && list[last] < end;
  }
  int found = 0;
  for (size_t i = index_; i < list.size() && list[i] < end; ++i)
    if (kept(i) && ++found == count) return true;
  return false;
}

QxeWindowFilter::QxeWindowFilter(const QxePatternFacts& facts, const QxeOffsetCursor& start,
                                 const std::vector<QxeOffsetCursor>& required, const QxeOffsetCursor& digits)
    : start_(start), required_(required), minLength_(facts.minLength), reach_(facts.reach) {
  if (digits.active() && facts.digits > 0) {
    digits_ = digits;
    digitCount_ = facts.digits;
  }
}

int QxeWindowFilter::possibleStarts(int from, int limit, int& last) {
  int q = from;
  int first = INT_MAX;
  for (;;) {
    int clusterLast = INT_MAX;
    first = startClusters_.next(q, clusterLast);
    if (first == INT_MAX) return INT_MAX;
    q = std::max(q, clusterLast - longestMatch_ + 1);
    if (q <= first) break;  // else this cluster is too far from q: the next ones
  }
  // The next clusters' starts join on while they begin no later than one
  // past the run's end.
  last = first;
  while (last < limit) {
    int nextLast = INT_MAX;
    const int next = startClusters_.next(last + 1, nextLast);
    if (next == INT_MAX || nextLast - longestMatch_ + 1 > last + 1) break;
    last = next;
  }
  return q;
}

bool QxeWindowFilter::mayMatch(int start, int end, int& firstStart) {
  firstStart = start;
  if (end - start < minLength_) return false;
  // Clusters and grams, when known, are the rarest: they are asked first.
  int clusterLast = INT_MAX;
  if (clusters_.active() && (clusters_.next(start, clusterLast) == INT_MAX || clusterLast >= end)) return false;
  int gram = INT_MAX;
  if (grams_.active() && ((gram = grams_.next(start)) == INT_MAX || gram + gramLength_ > end)) return false;
  // Where the clusters bound the start, the start bytes (digits mostly,
  // found near every cluster) are not looked up, unless a gram is known
  // too: then they are rare enough to move the start further on.
  if (start_.active() && (!clusters_.active() || longestMatch_ == 0 || grams_.active())) {
    const int from = start_.next(start);
    if (from == INT_MAX || end - from < minLength_) return false;
    firstStart = from;
  }
  // Required bytes are looked for in the whole window: PCRE's may stand in
  // a lookbehind, before the match.
  for (QxeOffsetCursor& required : required_)
    if (required.next(start) >= end) return false;
  if (clusters_.active()) {
    // A cluster starting in the window ended in it (those further on end
    // later), and the match holding one starts no earlier than its longest
    // length before that end.
    if (longestMatch_ > 0) firstStart = std::max(firstStart, clusterLast - longestMatch_ + 1);
  } else if (digits_.active() && !digits_.holds(start, end, digitCount_)) {
    return false;
  }
  // Likewise for the first gram starting in the window, which ends first.
  if (grams_.active() && gramLongestMatch_ > 0)
    firstStart = std::max(firstStart, gram + gramLength_ - gramLongestMatch_);
  return end - firstStart >= minLength_;
}

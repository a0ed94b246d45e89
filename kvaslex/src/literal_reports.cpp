// Reports of the token loop looked up by the class string read since the
// start (see literal_reports.h).
#include "kvaslex/literal_reports.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "candidate_sift.h"
#include "lexer_step.h"

using kvaslex_step::acceptOf;
using kvaslex_step::isJam;
using kvaslex_step::nextState;

namespace {

// Steps of the enumeration (one per class tried) before it gives up.
const size_t kStepBudget = 64u << 20;

// The n classes at a and b agree; both may be read up to eight bytes past n.
inline bool sameClasses(const unsigned char* a, const unsigned char* b, uint32_t n) {
  for (;; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    if (n <= 8) return ((x ^ y) & (~0ull >> (64 - 8 * n))) == 0;
    if (x != y) return false;
  }
}

// Same accept and same row: the two start states lead to the same reports.
bool sameStart(const _lb_lexer* t, int a, int b) {
  if (acceptOf(t, a) != acceptOf(t, b) || isJam(t, a) != isJam(t, b)) return false;
  for (int c = 1; c < t->metaEntries; ++c)
    if (nextState(t, a, c) != nextState(t, b, c)) return false;
  return true;
}

}  // namespace

LiteralReports* LiteralReports::build(const _lb_lexer* t, unsigned narrowBelow, bool records) {
  if (!lb_lexerTablesReady(t) || t->metaEntries < 2 || t->metaEntries > 256) return nullptr;
  try {
    std::unique_ptr<LiteralReports> r(new LiteralReports);
    r->t_ = t;
    // Strings beyond a few per state: an alternation per letter has
    // multiplied them; the token run costs less memory then.
    r->maxStrings_ = std::min(kMaxStrings, std::max<size_t>(1u << 17, 8 * (size_t)t->baseEntries));
    for (int b = 0; b < 256; ++b)
      if (t->ec_table[b] < 0 || t->ec_table[b] >= t->metaEntries) return nullptr;
    const std::vector<int> groupOf = r->groupClasses();
    for (int b = 0; b < 256; ++b) r->classOf_[b] = (unsigned char)groupOf[(size_t)t->ec_table[b]];
    // A pattern that matches the empty string reports at every start.
    for (int start : {1, 2}) {
      const int rule = acceptOf(t, start);
      if (rule >= 1 && rule < t->ruleCount - 1) return nullptr;
    }
    r->wideNumbers_ = (unsigned)t->baseEntries > narrowBelow || (unsigned)t->ruleCount > narrowBelow;
    r->slots_.assign(1024, Slot{0, 0});
    std::vector<char> onPath((size_t)t->baseEntries, 0);
    if (!r->enumerate(1, false, &onPath)) return nullptr;
    r->lineStartDiffers_ = !sameStart(t, 1, 2);
    if (r->lineStartDiffers_ && !r->enumerate(2, true, &onPath)) return nullptr;
    unsigned recordBytes = 0;
    const unsigned keyLength = records ? r->chooseKeyLength(&recordBytes) : 0;
    if (keyLength) r->makeRecords(keyLength, recordBytes);
    r->classes_.insert(r->classes_.end(), kPadding, 0);  // run() compares eight bytes at a time
    r->classes_.shrink_to_fit();
    if (!keyLength) r->makeFilter();
    r->makeSingles();
    r->groups_ = (unsigned)r->representative_.size();
    r->t_ = nullptr;  // only the enumeration reads the tables
    r->representative_.clear();
    r->representative_.shrink_to_fit();
    return r.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Classes whose columns agree in every state lead every string to the same
// states, so the table keys its strings over one class per group: the
// upper- and lower-case forms of a letter outside ASCII are separate byte
// classes with the same column, and an alternation per letter would
// otherwise multiply the strings by two per letter. Returns the group of
// each class (0 stays 0); representative_ gets one class per group.
std::vector<int> LiteralReports::groupClasses() {
  const _lb_lexer* t = t_;
  const size_t states = (size_t)t->baseEntries;
  std::vector<int> groupOf((size_t)t->metaEntries, 0);
  std::unordered_map<uint64_t, std::vector<int>> byHash;  // column hash -> groups
  std::vector<int> column(states), other(states);
  representative_.assign(1, 0);
  auto columnOf = [&](int c, std::vector<int>* out) {
    for (size_t s = 1; s < states; ++s) (*out)[s] = nextState(t, (int)s, c);
  };
  for (int c = 1; c < t->metaEntries; ++c) {
    columnOf(c, &column);
    uint64_t h = 0;
    for (size_t s = 1; s < states; ++s) h = mix(h, (unsigned)column[s]);
    std::vector<int>& groups = byHash[h];
    int found = 0;
    for (int g : groups) {
      columnOf(representative_[(size_t)g], &other);
      if (other == column) {
        found = g;
        break;
      }
    }
    if (!found) {
      found = (int)representative_.size();
      representative_.push_back(c);
      groups.push_back(found);
    }
    groupOf[(size_t)c] = found;
  }
  return groupOf;
}

// Walks every class string from the start state up to where the automaton
// jams, depth first, adding those that end in a reporting state. Fails on
// a cycle, a string too long, a trailing part or the budget.
bool LiteralReports::enumerate(int startState, bool lineStart, std::vector<char>* onPath) {
  const _lb_lexer* t = t_;
  struct Frame {
    int state;
    int nextClass;
  };
  std::vector<Frame> stack;
  std::vector<unsigned char> path;
  stack.push_back(Frame{startState, 1});
  (*onPath)[(size_t)startState] = 1;
  size_t steps = 0;
  bool ok = true;
  while (ok && !stack.empty()) {
    Frame& f = stack.back();
    if (f.nextClass >= (int)representative_.size() || isJam(t, f.state)) {
      (*onPath)[(size_t)f.state] = 0;
      stack.pop_back();
      if (!path.empty()) path.pop_back();
      continue;
    }
    const int group = f.nextClass++;
    if (++steps > kStepBudget) {
      ok = false;
      break;
    }
    const int next = nextState(t, f.state, representative_[(size_t)group]);
    if (next <= 0 || next >= t->baseEntries) {
      ok = false;
      break;
    }
    const int rule = acceptOf(t, next);
    const bool reports = rule >= 1 && rule < t->ruleCount - 1;
    if (!reports && isJam(t, next)) continue;  // nothing beyond, nothing to report
    if ((*onPath)[(size_t)next] || path.size() + 1 > kMaxLength) {
      ok = false;
      break;
    }
    path.push_back((unsigned char)group);
    if (reports) {
      if (t->pTrailing && t->pTrailing[rule].headLength != 0) {
        ok = false;
        break;
      }
      if (!add(path.data(), (unsigned)path.size(), lineStart, next, rule)) {
        ok = false;
        break;
      }
    }
    (*onPath)[(size_t)next] = 1;
    stack.push_back(Frame{next, 1});
    ++prefixes_;
  }
  for (const Frame& f : stack) (*onPath)[(size_t)f.state] = 0;
  return ok;
}

bool LiteralReports::add(const unsigned char* classes, unsigned length, bool lineStart, int state, int rule) {
  const size_t recordBytes = wideNumbers_ ? 8 : 4;
  if (used_ >= maxStrings_ || classes_.size() + recordBytes + length >= (1u << 24)) return false;
  place(classes, length, lineStart, Report{state, rule});
  ++used_;
  if (length > maxLength_) maxLength_ = length;
  if (minLength_ == 0 || length < minLength_) minLength_ = length;
  return true;
}

// Puts a string into the hashed table (used_ counts those placed).
void LiteralReports::place(const unsigned char* classes, unsigned length, bool lineStart, Report report) {
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  uint64_t h = 0;
  for (unsigned i = 0; i < length; ++i) h = mix(h, classes[i]);
  const uint64_t key = keyOf(h, lineStart);
  const size_t mask = slots_.size() - 1;
  size_t i = (size_t)key & mask;
  while (slots_[i].check != 0) i = (i + 1) & mask;
  unsigned char record[8];
  classes_.insert(classes_.end(), record, record + putReport(record, report, wideNumbers_));
  slots_[i] = Slot{checkOf(key, lineStart), (uint32_t)classes_.size() | (length << 24)};
  classes_.insert(classes_.end(), classes, classes + length);
}

// each(classes, length, lineStart, report) for every string held, in the
// hashed table and in the records.
template <typename Each>
void LiteralReports::forEachString(Each&& each) const {
  for (const Slot& s : slots_)
    if (s.check != 0)
      each(classes_.data() + (s.where & 0xFFFFFFu), s.where >> 24, (s.check & 0x40000000u) != 0, reportOf(s.where));
  // The records only: the padding after the last one is no record.
  for (size_t i = 0; i < recordCount(); ++i) {
    const unsigned char* r = records_.data() + i * recordBytes_;
    if (r[recordClasses_] != 0)
      each(r, (unsigned)r[recordClasses_], (r[recordClasses_ + 1] & kLineStartRecord) != 0,
           reportAt(r + recordBytes_, wideNumbers_));
  }
}

// The number of first classes that keys the records, 0 for none: the
// longest (at most kMaxKeyLength) that leaves no more than one string in
// eight shorter (those of two classes or more: one class is looked up
// apart), while no key has more than kMaxBucket strings (a shorter key only
// adds to them). *recordBytes: the least record that holds the longest.
unsigned LiteralReports::chooseKeyLength(unsigned* recordBytes) const {
  std::vector<size_t> ofLength(kMaxLength + 1, 0);
  forEachString([&](const unsigned char*, unsigned length, bool, Report) { ++ofLength[length]; });
  const unsigned numberBytes = wideNumbers_ ? 8 : 4;
  for (unsigned keyLength = kMaxKeyLength; keyLength >= 2; --keyLength) {
    size_t shorter = 0, longer = 0;
    for (unsigned n = 2; n <= kMaxLength; ++n) (n < keyLength ? shorter : longer) += ofLength[n];
    if (longer == 0 || shorter * 8 > longer) continue;
    for (*recordBytes = 16; *recordBytes - 2 - numberBytes < maxLength_; *recordBytes *= 2)
      if (*recordBytes == kMaxRecordBytes) return 0;
    std::unordered_map<uint64_t, unsigned> ofKey[2];  // per start kind
    bool crowded = false;
    forEachString([&](const unsigned char* c, unsigned length, bool lineStart, Report) {
      if (length < keyLength) return;
      uint64_t first = 0;
      memcpy(&first, c, keyLength);
      crowded = crowded || ++ofKey[lineStart ? 1 : 0][first] > kMaxBucket;
    });
    return crowded ? 0 : keyLength;
  }
  return 0;
}

// Moves the strings of keyLength classes or more into records of
// recordBytes each.
void LiteralReports::makeRecords(unsigned keyLength, unsigned recordBytes) {
  struct Held {
    bool lineStart;
    unsigned length;
    const unsigned char* classes;
    Report report;
  };
  std::vector<Held> longer, shorter;
  forEachString([&](const unsigned char* c, unsigned length, bool lineStart, Report report) {
    (length < keyLength ? shorter : longer).push_back(Held{lineStart, length, c, report});
  });
  keyLength_ = keyLength;
  keyMask_ = keyLength >= 8 ? ~0ull : (1ull << (8 * keyLength)) - 1;
  recordBytes_ = recordBytes;
  const unsigned numberBytes = wideNumbers_ ? 8 : 4;
  recordClasses_ = recordBytes - 2 - numberBytes;
  size_t count = 16;
  while (count * 3 < longer.size() * 4) count *= 2;
  unsigned bits = 4;
  while (((size_t)1 << bits) < count) ++bits;
  recordShift_ = 64 - bits;
  recordMask_ = count - 1;
  // Placed the shorter first: a key's records then follow each other by
  // length from where its hash points (each goes past those placed before).
  std::stable_sort(longer.begin(), longer.end(), [](const Held& a, const Held& b) { return a.length < b.length; });
  std::vector<unsigned char> records(count * recordBytes + kPadding, 0);
  // The record placed last of a key and kind lies past all the others of
  // it from the key's home: it is marked, and a start's walk ends there.
  std::unordered_map<uint64_t, size_t> lastOf[2];
  for (const Held& h : longer) {
    unsigned char first[8] = {};
    memcpy(first, h.classes, keyLength);
    size_t i = (size_t)(recordHash(keyOfFirst(first), h.lineStart) >> recordShift_);
    while (records[i * recordBytes + recordClasses_] != 0) i = (i + 1) & recordMask_;
    unsigned char* r = records.data() + i * recordBytes;
    memcpy(r, h.classes, h.length);
    r[recordClasses_] = (unsigned char)h.length;
    r[recordClasses_ + 1] = h.lineStart ? kLineStartRecord : 0;
    putReport(r + recordBytes - numberBytes, h.report, wideNumbers_);
    lastOf[h.lineStart ? 1 : 0][keyOfFirst(first)] = i;
  }
  for (const auto& kind : lastOf)
    for (const auto& last : kind) records[last.second * recordBytes + recordClasses_ + 1] |= kLastOfKeyRecord;
  // The shorter strings stay in a hashed table of their own.
  const int kinds = lineStartDiffers_ ? 2 : 1;
  shortLengths_.assign((size_t)kinds * 256, 0);
  std::vector<unsigned char> oldClasses;  // holds their classes until they are placed again
  oldClasses.swap(classes_);
  std::vector<Slot>(16, Slot{0, 0}).swap(slots_);
  const size_t total = used_;
  used_ = 0;
  for (const Held& h : shorter) {
    place(h.classes, h.length, h.lineStart, h.report);
    ++used_;
    if (h.length >= 2) shortLengths_[(h.lineStart ? 256 : 0) + h.classes[0]] |= (uint8_t)(1u << h.length);
  }
  used_ = total;
  records_.swap(records);
}

void LiteralReports::grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, Slot{0, 0});
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.check == 0) continue;
    const unsigned char* c = classes_.data() + (s.where & 0xFFFFFFu);
    uint64_t h = 0;
    for (unsigned j = 0; j < (s.where >> 24); ++j) h = mix(h, c[j]);
    const uint64_t key = keyOf(h, (s.check & 0x40000000u) != 0);
    size_t i = (size_t)key & mask;
    while (slots_[i].check != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Two bits per key, four to eight pairs per prefix of the strings held
// (every prefix is a path of the enumeration).
// The length whose key picks the line of a start's longer probes: the
// shortest one that spreads the strings' longer prefixes to a few dozen a
// line. Shorter prefixes are few (a class or two) and keep a line each.
unsigned LiteralReports::sharedLineLength() const {
  const unsigned lowest = std::max(minLength_, 1u);
  for (unsigned length = lowest; length < kMaxSharedLineLength; ++length) {
    std::unordered_set<uint64_t> lines;
    size_t keys = 0;
    for (const Slot& s : slots_) {
      if (s.check == 0) continue;
      const unsigned stringLength = s.where >> 24;
      if (stringLength < length) continue;
      const unsigned char* c = classes_.data() + (s.where & 0xFFFFFFu);
      uint64_t h = 0;
      for (unsigned j = 0; j < length; ++j) h = mix(h, c[j]);
      lines.insert(keyOf(h, (s.check & 0x40000000u) != 0));
      keys += stringLength - length + 1;
    }
    if (keys <= kKeysPerLine * lines.size()) return length;
  }
  return kMaxSharedLineLength;
}

void LiteralReports::makeFilter() {
  const size_t total = prefixes_;
  unsigned logBits = 12;
  while (logBits < 40 && ((size_t)1 << logBits) < total * 8) ++logBits;
  lineShift_ = 64 - (logBits - 9);  // 512 bits a line
  filter_.assign(((size_t)1 << logBits) / 64 + kLineWords - 1, 0);
  filterBase_ = (size_t)((64 - (uintptr_t)filter_.data() % 64) % 64) / sizeof(uint64_t);
  sharedLength_ = sharedLineLength();
  uint64_t* lines = filter_.data() + filterBase_;
  // run() probes the lengths from minLength on: shorter prefixes need no bit.
  const unsigned firstProbe = std::max(minLength_, 1u);
  for (const Slot& s : slots_) {
    if (s.check == 0) continue;
    const unsigned char* c = classes_.data() + (s.where & 0xFFFFFFu);
    const unsigned length = s.where >> 24;
    const bool lineStart = (s.check & 0x40000000u) != 0;
    uint64_t h = 0;
    for (unsigned j = 0; j < firstProbe - 1; ++j) h = mix(h, c[j]);
    uint64_t* line = nullptr;
    unsigned pair = 0;
    for (unsigned j = firstProbe - 1; j < length; ++j) {
      h = mix(h, c[j]);
      const uint64_t key = keyOf(h, lineStart);
      if (j + 1 <= sharedLength_) line = lines + lineOf(key) * kLineWords;  // past it: the shared line
      pair = pairIn(key);
      line[pair >> 6] |= 1ull << (pair & 63);
    }
    if (line) line[pair >> 6] |= 1ull << ((pair & 63) | 1);
  }
}

void LiteralReports::makeSingles() {
  // Line starts have strings of their own only where they lead elsewhere.
  const int kinds = lineStartDiffers_ ? 2 : 1;
  firstEnds_.assign((size_t)kinds * 256, 0);
  for (const Slot& s : slots_) {
    const unsigned length = s.where >> 24;
    if (s.check == 0 || length < 2) continue;
    uint8_t& end = firstEnds_[((s.check & 0x40000000u) ? 256 : 0) + classes_[s.where & 0xFFFFFFu]];
    if (end == 0 || length < end) end = (uint8_t)length;
  }
  singles_.assign((size_t)kinds * 256, Single{Slot{0, 0}, 0, 0});
  const size_t mask = slots_.size() - 1;
  for (int lineStart = 0; lineStart < kinds; ++lineStart)
    for (unsigned c = 0; c < 256; ++c) {
      // The slot run() would find for the one class c.
      const uint64_t key = keyOf(mix(0, c), lineStart != 0);
      const uint32_t check = checkOf(key, lineStart != 0);
      for (size_t i = (size_t)key & mask; slots_[i].check != 0; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.check == check && (slot.where >> 24) == 1 && classes_[slot.where & 0xFFFFFFu] == c) {
          const Report r = reportOf(slot.where);
          singles_[(size_t)lineStart * 256 + c] = Single{slot, r.state, r.rule};
          break;
        }
      }
    }
}

void LiteralReports::makeWindow(int firstRule) {
  const size_t groups = groups_;
  std::vector<uint8_t> pairs(groups * groups, 0);
  std::vector<uint64_t> heads(((size_t)1 << kHeadBits) / 64, 0);
  // The classes of the lead bytes of multi-byte letters: every letter of a
  // script shares its lead byte (and a kana its second byte), so a string
  // that begins with one is keyed on its first six classes (two or three
  // letters).
  bool lead[256] = {};
  for (int b = 0xC0; b < 256; ++b) lead[classOf_[b]] = true;
  auto sixWide = [&](const unsigned char* c, unsigned length) { return length >= 6 && lead[c[0]]; };
  // Five classes when the longer strings' first four cover many of the
  // four-class words over their letters (dense text of those letters
  // would begin one at many a letter); four otherwise (a load less per
  // position).
  std::unordered_set<uint32_t> fours;
  bool letters[256] = {};
  forEachString([&](const unsigned char* c, unsigned length, bool, Report r) {
    if (r.rule < firstRule || length < 5 || sixWide(c, length)) return;
    fours.insert((uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | c[3]);
    for (int k = 0; k < 4; ++k) letters[c[k]] = true;
  });
  const double alphabet = (double)std::count(letters, letters + 256, true);
  const bool five = (double)fours.size() * kDenseHeads > alphabet * alphabet * alphabet * alphabet;
  forEachString([&](const unsigned char* c, unsigned length, bool, Report r) {
    if (r.rule < firstRule) return;
    if (length == 1) {
      for (size_t c1 = 0; c1 < groups; ++c1) pairs[c[0] * groups + c1] |= 1;
    } else if (length <= 3) {
      pairs[c[0] * groups + c[1]] |= 1;
    } else if (sixWide(c, length)) {
      pairs[c[0] * groups + c[1]] |= 8;
      const size_t i = headOfSix(c);
      heads[i >> 6] |= 1ull << (i & 63);
    } else {
      const bool long5 = five && length > 4;
      pairs[c[0] * groups + c[1]] |= long5 ? 4 : 2;
      const size_t i = headOf(c, long5);
      heads[i >> 6] |= 1ull << (i & 63);
    }
  });
  bool first[256] = {}, second[256] = {};
  for (int b = 0; b < 256; ++b)
    for (size_t c0 = 0; c0 < groups; ++c0) {
      first[b] = first[b] || pairs[classOf_[b] * groups + c0] != 0;
      second[b] = second[b] || pairs[c0 * groups + classOf_[b]] != 0;
    }
  // A string that begins with a lead byte stops the skip at every letter
  // of its script: on text of that script the candidates can grow dense
  // (see candidates' bytesPerCandidate). The byte after the lead tells
  // the letters apart (and kana from kana): the skip looks for that one
  // instead, unless a string of one class lets any byte follow.
  wideWindow_ = false;
  for (int b = 0xC0; b < 256; ++b) wideWindow_ = wideWindow_ || first[b];
  skipOffset_ = wideWindow_ && std::count(second, second + 256, true) < 256 ? 1 : 0;
  firstBytes_.setPlain(skipOffset_ ? second : first);
  firstRule_ = firstRule;
  heads_.swap(heads);
  pairs_.swap(pairs);
}

// The window at `at`, which has at least windowBytes() bytes.
inline bool LiteralReports::maybeStart(const unsigned char* at) const {
  unsigned char c[6] = {classOf_[at[0]], classOf_[at[1]], classOf_[at[2]], classOf_[at[3]], 0, 0};
  const uint8_t pair = pairs_[c[0] * (size_t)groups_ + c[1]];
  if (pair & 1) return true;
  if (!pair) return false;
  if (pair & 8) {
    c[4] = classOf_[at[4]];
    c[5] = classOf_[at[5]];
    const size_t i = headOfSix(c);
    if ((heads_[i >> 6] >> (i & 63)) & 1u) return true;
    if (!(pair & 6)) return false;
  }
  if (pair & 4) {
    c[4] = classOf_[at[4]];
    const size_t i = headOf(c, true);
    if ((heads_[i >> 6] >> (i & 63)) & 1u) return true;
    if (!(pair & 2)) return false;
  }
  const size_t i = headOf(c, false);
  return (heads_[i >> 6] >> (i & 63)) & 1u;
}

bool LiteralReports::candidates(const unsigned char* text, uint32_t length, std::vector<uint32_t>* out,
                                uint32_t bytesPerCandidate, const uint8_t* noStartAfter) const {
  if (pairs_.empty()) return false;
  return noStartAfter
             ? sift(text, length, out, bytesPerCandidate,
                    [noStartAfter](const unsigned char* at) { return at[0] < 0x80 && noStartAfter[at[-1]] != 0; })
             : sift(text, length, out, bytesPerCandidate, [](const unsigned char*) { return false; });
}

// candidates() with ruledOut(at) for a place after the first: true leaves
// it out before its window is looked at.
template <typename RuledOut>
bool LiteralReports::sift(const unsigned char* text, uint32_t length, std::vector<uint32_t>* out,
                          uint32_t bytesPerCandidate, RuledOut ruledOut) const {
  const uint32_t window = windowBytes();
  // More candidates than one per bytesPerCandidate bytes read so far.
  auto dense = [&](uint32_t at) { return CandidateSift::dense(out->size(), at, bytesPerCandidate, kFreeCandidates); };
  uint32_t p = 0;
  if (ByteSkip::available()) {
    // Blocks of 64 whose windows all lie within the text; the skip stops
    // at a NUL byte as well. It reads each position's byte at skipOffset_
    // (the bytes below that offset are checked for a NUL here).
    const uint32_t off = skipOffset_;
    for (uint32_t i = 0; i < off && i < length; ++i)
      if (text[i] == 0) return false;
    const uint32_t end = length >= window - 1 ? length - (window - 1) : 0;
    if (!CandidateSift::skipBlocks(
            firstBytes_, text, off, end, &p, out, [](uint64_t m, uint32_t) { return m; },
            [&](const unsigned char* at) { return !(at > text && ruledOut(at)) && maybeStart(at); }, dense))
      return false;
  }
  for (; (uint64_t)p + window <= length; ++p) {
    if (text[p] == 0) return false;
    if (!(p > 0 && ruledOut(text + p)) && maybeStart(text + p)) {
      out->push_back(p);
      if (dense(p)) return false;
    }
  }
  // The tail's windows reach past the text: every place not ruled out.
  for (; p < length; ++p) {
    if (text[p] == 0) return false;
    if (!(p > 0 && ruledOut(text + p))) out->push_back(p);
  }
  return true;
}

long LiteralReports::run(const char* text, uint32_t length, const uint32_t* starts, size_t count,
                         LbLexerCallback callback, void* context, unsigned headerIndex, bool confirm,
                         Lookup lookup) const {
  // Members in locals: the callback could change anything behind a pointer.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  const Slot* slots = slots_.data();
  const size_t mask = slots_.size() - 1;
  const unsigned char* strings = classes_.data();
  const unsigned char* classOf = classOf_;
  const uint64_t* lines = filterLines();
  const Single* singles = singles_.data();
  const bool wide = wideNumbers_;
  const uint8_t* firstEnds = firstEnds_.data();
  const unsigned lineShift = lineShift_;
  const uint32_t sharedLength = sharedLength_;
  const uint32_t maxLength = maxLength_;
  const uint32_t minLength = minLength_;
  const bool lineStartDiffers = lineStartDiffers_;
  const int firstRule = firstRule_;
  if (lookup == Lookup::kChosen) {
    // Fetching ahead pays where the loads miss: the tables are larger than
    // the cache keeps between scans, and this run's starts are too few to
    // bring most of their lines in (a long run finds them in cache).
    const size_t tableBytes = filter_.size() * sizeof(uint64_t) + slots_.size() * sizeof(Slot) + classes_.size() +
                              records_.size();
    lookup = tableBytes > kCachedTableBytes && count < tableBytes / 64 ? Lookup::kBatched : Lookup::kPerStart;
  }
  // confirm: the strings found at a position, handed out once one of a
  // pattern rule is among them.
  struct Found {
    Report report;
    uint32_t n;
  } found[kMaxLength + 1];
  size_t held = 0;
  bool pattern = false;
  long first = -1;
  // The classes of the start being probed, read once: the hash and the
  // comparison with a held string both take them from here, eight at a
  // time (past the string's length the bytes are masked off).
  unsigned char read[kMaxLength + 1 + kPadding];
  // A start's kind, room and hash of the classes before its first probe.
  struct Ahead {
    uint64_t h;
    uint32_t room, quiet;
    bool lineStart;
  };
  auto prepare = [&](uint32_t s, Ahead* a) __attribute__((always_inline)) {
    a->lineStart = lineStartDiffers && (s == 0 || bytes[s - 1] == '\n');
    a->room = length - s < maxLength ? length - s : maxLength;
    // No string is shorter than minLength: hash those bytes without a look.
    a->quiet = minLength == 0 ? 0 : minLength - 1 < a->room ? minLength - 1 : a->room;
    uint64_t h = 0;
    for (uint32_t n = 1; n <= a->quiet; ++n) h = mix(h, classOf[bytes[s + n - 1]]);
    a->h = h;
  };
  // The held string of the n classes in read[] with this key, or nullptr.
  auto lookUp = [&](uint32_t n, uint64_t key, bool lineStart) __attribute__((always_inline)) {
    const uint32_t check = checkOf(key, lineStart);
    for (size_t i = (size_t)key & mask; slots[i].check != 0; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.check != check || (slot.where >> 24) != n) continue;
      if (sameClasses(strings + (slot.where & 0xFFFFFFu), read, n)) return &slot;
    }
    return static_cast<const Slot*>(nullptr);
  };
  // A string of n classes found at s; true when the callback stops the run.
  auto report = [&](uint32_t s, uint32_t n, Report r) __attribute__((always_inline)) {
    if (confirm) {
      found[held++] = Found{r, n};
      pattern = pattern || r.rule >= firstRule;
      return false;
    }
    if (first < 0) first = (long)s;
    return callback && callback(r.state, r.rule, s, n, context, (int)headerIndex) == kLbLexerStop;
  };
  auto reportHeld = [&](uint32_t s, uint32_t n, const Slot& slot) __attribute__((always_inline)) {
    return report(s, n, reportAt(strings + (slot.where & 0xFFFFFFu), wide));
  };
  // Walks the filter of the start s: onEnd(n, key) for every length n > 1
  // at which a string may end there (true from it stops the walk and
  // returns true); single: the one-class string is reported first, from
  // the small table. read[] gets the start's classes up to where the walk
  // stopped.
  auto walk = [&](uint32_t s, const Ahead& a, bool single, auto&& onEnd) __attribute__((always_inline)) {
    const unsigned char* at = bytes + s;
    const bool lineStart = a.lineStart;
    for (uint32_t n = 1; n <= a.quiet; ++n) read[n - 1] = classOf[at[n - 1]];
    const unsigned kind = lineStart ? 256 : 0;
    const unsigned char lead = classOf[at[0]];
    uint64_t h = a.h;
    uint32_t n = a.quiet + 1;
    const uint64_t* line = nullptr;
    if (n == 1) {
      // One class: its string from the small table, not the filter.
      read[0] = lead;
      h = mix(h, lead);
      if (sharedLength == 1) line = lines + ((keyOf(h, lineStart) * kFilterMultiplier) >> lineShift) * kLineWords;
      const Single& one = singles[kind + lead];
      if (single && one.slot.check != 0 && report(s, 1, Report{one.state, one.rule})) return true;
      ++n;
    }
    // Below the shortest longer string that begins with this class no
    // string ends, and every prefix of one that is this start's prefix
    // is one too: the filter is read from that length on.
    const uint32_t from = firstEnds[kind + lead];
    const uint32_t last = from ? a.room : 0;
    for (; n <= last; ++n) {
      const unsigned char c = classOf[at[n - 1]];
      read[n - 1] = c;
      h = mix(h, c);
      if (n < from) {
        if (n == sharedLength) line = lines + ((keyOf(h, lineStart) * kFilterMultiplier) >> lineShift) * kLineWords;
        continue;
      }
      const uint64_t key = keyOf(h, lineStart);
      const unsigned pair = pairIn(key);
      // Up to sharedLength classes a probe's own line; past it the line
      // picked there.
      if (n <= sharedLength) line = lines + ((key * kFilterMultiplier) >> lineShift) * kLineWords;
      const uint64_t word = line[pair >> 6];
      if (!((word >> (pair & 63)) & 1u)) break;  // no string goes on with these classes
      if (!((word >> ((pair & 63) | 1)) & 1u)) continue;
      if (onEnd(n, key)) return true;
    }
    return false;
  };
  // confirm: hands out what the start s found when a pattern's string is
  // among it; true when the callback stops the run.
  auto settle = [&](uint32_t s) __attribute__((always_inline)) {
    const size_t was = held;
    const bool any = pattern;
    held = 0;
    pattern = false;
    if (!confirm || !any) return false;
    if (first < 0) first = (long)s;
    for (size_t i = 0; i < was; ++i)
      if (callback && callback(found[i].report.state, found[i].report.rule, s, found[i].n, context,
                               (int)headerIndex) == kLbLexerStop)
        return true;
    return false;
  };
  // Runs the starts in batches of kBatch: fill(b, s) for the start s at
  // b of the batch (while the starts lie within the text), then
  // finish(k0, ready) for the batch from starts[k0] on (true: the run
  // stops).
  auto inBatches = [&](auto&& fill, auto&& finish) __attribute__((always_inline)) {
    for (size_t k0 = 0; k0 < count; k0 += kBatch) {
      const size_t want = count - k0 < kBatch ? count - k0 : kBatch;
      size_t ready = 0;
      for (; ready < want && starts[k0 + ready] < length; ++ready) fill(ready, starts[k0 + ready]);
      if (finish(k0, ready) || ready < want) return;  // a start at or past the text's end: the rest are too
    }
  };
  if (keyLength_) {
    // The records: a start's strings of one class and the few shorter
    // ones from the hashed table, then those from the records.
    const uint32_t keyLength = keyLength_;
    const uint64_t keyMask = keyMask_;
    const unsigned char* records = records_.data();
    const size_t recordBytes = recordBytes_, recordClasses = recordClasses_, recordMask = recordMask_;
    const unsigned recordShift = recordShift_;
    const uint8_t* shortLengths = shortLengths_.data();
    // The classes of the (up to) eight bytes at `at` in one word, the first
    // in the low byte; made in a register, not stored bytewise and loaded
    // as a word, which would wait for the stores.
    auto classWord = [&](const unsigned char* at, uint32_t available) __attribute__((always_inline)) {
      if (available >= 8)
        return (uint64_t)classOf[at[0]] | (uint64_t)classOf[at[1]] << 8 | (uint64_t)classOf[at[2]] << 16 |
               (uint64_t)classOf[at[3]] << 24 | (uint64_t)classOf[at[4]] << 32 | (uint64_t)classOf[at[5]] << 40 |
               (uint64_t)classOf[at[6]] << 48 | (uint64_t)classOf[at[7]] << 56;
      uint64_t word = 0;
      for (uint32_t n = 0; n < available; ++n) word |= (uint64_t)classOf[at[n]] << (8 * n);
      return word;
    };
    // A start's kind, room, first eight classes and its key's first record.
    struct Keyed {
      uint64_t head;
      size_t home;
      uint32_t room;
      bool lineStart;
    };
    auto keyed = [&](uint32_t s, Keyed* k) __attribute__((always_inline)) {
      k->lineStart = lineStartDiffers && (s == 0 || bytes[s - 1] == '\n');
      k->room = length - s < maxLength ? length - s : maxLength;
      k->head = classWord(bytes + s, length - s);
      k->home = (size_t)(recordHash(k->head & keyMask, k->lineStart) >> recordShift);
    };
    // Reports the start's strings; true when the callback stops the run.
    auto reportKeyed = [&](uint32_t s, const Keyed& k) __attribute__((always_inline)) {
      const unsigned char* at = bytes + s;
      const unsigned kind = k.lineStart ? 256 : 0;
      const unsigned char lead = classOf[at[0]];
      const Single& one = singles[kind + lead];
      if (one.slot.check != 0 && report(s, 1, Report{one.state, one.rule})) return true;
      // The shorter strings, at the lengths that some string of this
      // first class has.
      const unsigned lengths = shortLengths[kind + lead];
      if (lengths) {
        read[0] = lead;
        uint64_t h = mix(0, lead);
        for (uint32_t n = 2; n < keyLength && n <= k.room && (lengths >> n) != 0; ++n) {
          const unsigned char c = classOf[at[n - 1]];
          read[n - 1] = c;
          h = mix(h, c);
          if (!((lengths >> n) & 1u)) continue;
          const Slot* slot = lookUp(n, keyOf(h, k.lineStart), k.lineStart);
          if (slot && reportHeld(s, n, *slot)) return true;
        }
      }
      if (k.room < keyLength) return false;
      // The records from the key's first on, until an empty one: those of
      // this key (and kind) compared eight classes at a time, the shorter
      // first, while they fit the text.
      uint64_t words[(kMaxRecordBytes + 7) / 8];
      words[0] = k.head;
      uint32_t have = 1;  // words made
      const unsigned kindByte = k.lineStart ? kLineStartRecord : 0;
      for (size_t i = k.home;; i = (i + 1) & recordMask) {
        const unsigned char* r = records + i * recordBytes;
        const uint32_t n = r[recordClasses];
        if (n == 0) return false;
        uint64_t held;
        memcpy(&held, r, sizeof held);
        const unsigned flags = r[recordClasses + 1];
        if (((held ^ k.head) & keyMask) != 0 || (flags & kLineStartRecord) != kindByte) continue;
        if (n > k.room) return false;  // the key's later records are longer still
        bool same = true;
        for (uint32_t j = 0; same && 8 * j < n; ++j) {
          for (; have <= j; ++have) words[have] = classWord(at + 8 * have, length - s - 8 * have);
          if (j) memcpy(&held, r + 8 * j, sizeof held);
          const uint32_t left = n - 8 * j;
          same = ((held ^ words[j]) & (left >= 8 ? ~0ull : (1ull << (8 * left)) - 1)) == 0;
        }
        if (same && report(s, n, reportAt(r + recordBytes, wide))) return true;
        if (flags & kLastOfKeyRecord) return false;
      }
    };
    if (lookup == Lookup::kPerStart) {
      Keyed k;
      for (size_t i = 0; i < count && starts[i] < length; ++i) {
        keyed(starts[i], &k);
        if (reportKeyed(starts[i], k) || settle(starts[i])) break;
      }
      return first;
    }
    // In batches: the first pass hashes each start's first classes and
    // fetches its key's first record, the second reports; the loads of a
    // batch overlap.
    Keyed batch[kBatch];
    inBatches(
        [&](size_t b, uint32_t s) {
          keyed(s, &batch[b]);
          __builtin_prefetch(records + batch[b].home * recordBytes);
        },
        [&](size_t k0, size_t ready) {
          for (size_t b = 0; b < ready; ++b)
            if (reportKeyed(starts[k0 + b], batch[b]) || settle(starts[k0 + b])) return true;
          return false;
        });
    return first;
  }
  // Probes the start s whole; true when the callback stops the run.
  auto probe = [&](uint32_t s, const Ahead& a) __attribute__((always_inline)) {
    const bool lineStart = a.lineStart;
    if (walk(s, a, true, [&](uint32_t n, uint64_t key) __attribute__((always_inline)) {
          const Slot* slot = lookUp(n, key, lineStart);
          return slot && reportHeld(s, n, *slot);
        }))
      return true;
    return settle(s);
  };
  if (lookup == Lookup::kPerStart) {
    Ahead a;
    for (size_t k = 0; k < count && starts[k] < length; ++k) {
      prepare(starts[k], &a);
      if (a.quiet < a.room && probe(starts[k], a)) break;
    }
    return first;
  }
  // Starts go in batches, in passes whose loads wait on no branch of
  // another start: the first hashes each start's first classes and
  // fetches the filter line of its longer probes; the second walks the
  // filter and notes where a string may end, fetching that slot; the third
  // fetches the strings of the slots found there, and the last compares
  // and reports. The lines, slots and strings of a batch load side by
  // side. A start with more ends than noted is probed whole.
  struct Noted {
    Ahead a;
    uint32_t ends;  // kMaxEnds + 1: more
    uint8_t n[kMaxEnds];
    uint64_t key[kMaxEnds];
  };
  // Reports what the walk noted of the start s; true when the callback
  // stops the run.
  auto lookNoted = [&](uint32_t s, const Noted& e) __attribute__((always_inline)) {
    const unsigned char* at = bytes + s;
    const uint32_t upTo = e.ends ? e.n[e.ends - 1] : 1;
    for (uint32_t n = 1; n <= upTo; ++n) read[n - 1] = classOf[at[n - 1]];
    if (e.a.quiet == 0) {
      const Single& one = singles[(e.a.lineStart ? 256 : 0) + read[0]];
      if (one.slot.check != 0 && report(s, 1, Report{one.state, one.rule})) return true;
    }
    for (uint32_t i = 0; i < e.ends; ++i) {
      const Slot* slot = lookUp(e.n[i], e.key[i], e.a.lineStart);
      if (slot && reportHeld(s, e.n[i], *slot)) return true;
    }
    return false;
  };
  Noted batch[kBatch];
  inBatches(
      [&](size_t b, uint32_t s) {
        Ahead& a = batch[b].a;
        prepare(s, &a);
        if (a.quiet < a.room && sharedLength <= a.room) {
          // The shorter probes' lines are few and stay in cache.
          uint64_t shared = a.h;
          for (uint32_t n = a.quiet + 1; n <= sharedLength; ++n) shared = mix(shared, classOf[bytes[s + n - 1]]);
          __builtin_prefetch(lines + ((keyOf(shared, a.lineStart) * kFilterMultiplier) >> lineShift) * kLineWords);
        }
      },
      [&](size_t k0, size_t ready) {
        for (size_t b = 0; b < ready; ++b) {
          Noted& e = batch[b];
          e.ends = 0;
          if (e.a.quiet >= e.a.room) continue;
          // Nothing reported yet: the last pass reports in the starts' order.
          walk(starts[k0 + b], e.a, false, [&](uint32_t n, uint64_t key) __attribute__((always_inline)) {
            if (e.ends == kMaxEnds) {
              e.ends = kMaxEnds + 1;
              return true;
            }
            e.n[e.ends] = (uint8_t)n;
            e.key[e.ends++] = key;
            __builtin_prefetch(&slots[(size_t)key & mask]);
            return false;
          });
        }
        for (size_t b = 0; b < ready; ++b)
          for (uint32_t i = 0; i < batch[b].ends && batch[b].ends <= kMaxEnds; ++i)
            __builtin_prefetch(strings + (slots[(size_t)batch[b].key[i] & mask].where & 0xFFFFFFu));
        for (size_t b = 0; b < ready; ++b) {
          const Noted& e = batch[b];
          const uint32_t s = starts[k0 + b];
          if (e.a.quiet >= e.a.room) continue;
          if (e.ends > kMaxEnds ? probe(s, e.a) : (lookNoted(s, e) || settle(s))) return true;
        }
        return false;
      });
  return first;
}

size_t LiteralReports::walkedStrings() const {
  size_t walked = 0;
  forEachString([&](const unsigned char*, unsigned, bool, Report) { ++walked; });
  return walked;
}

size_t LiteralReports::memoryBytes() const {
  return sizeof(*this) + slots_.capacity() * sizeof(Slot) + classes_.capacity() + filter_.capacity() * sizeof(uint64_t) +
         singles_.capacity() * sizeof(Single) + firstEnds_.capacity() + records_.capacity() +
         shortLengths_.capacity() +
         pairs_.capacity() + heads_.capacity() * sizeof(uint64_t);
}

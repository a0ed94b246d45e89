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
  if (empty() || has(' ')) return false;
  for (int b = 'a'; b <= 'z'; ++b)
    if (has(static_cast<unsigned char>(b))) return false;
  for (int b = 0x80; b <= 0xBF; ++b)
    if (has(static_cast<unsigned char>(b))) return false;
  return true;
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
  if (pcre_fullinfo(regex.code, regex.extra, PCRE_INFO_REQUIREDCHARFLAGS, &requiredFlags) == 0 &&
      requiredFlags == 1 && pcre_fullinfo(regex.code, regex.extra, PCRE_INFO_REQUIREDCHAR, &required) == 0 &&
      required < 0x80) {
    QxeByteSet set;
    addLiteral(set, required, utf8);
    facts.required.push_back(set);
  }
  QxePatternNeeds needs;
  if (qxeReadPatternNeeds(pattern, needs)) {
    facts.digits = needs.digits;
    for (unsigned char literal : needs.literals) {
      if (literal >= 0x80) continue;
      QxeByteSet set;
      addLiteral(set, literal, utf8);
      bool known = false;
      for (const QxeByteSet& other : facts.required) known = known || other == set;
      if (!known && set.rare() && facts.required.size() < 4) facts.required.push_back(set);
    }
  }
  return facts;
}

int QxeTextIndex::addSet(const QxeByteSet& set) {
  if (!set.rare()) return -1;
  for (size_t i = 0; i < sets_.size(); ++i)
    if (sets_[i] == set) return static_cast<int>(i);
  if (sets_.size() == 32) return -1;
  sets_.push_back(set);
  offsets_.emplace_back();
  return static_cast<int>(sets_.size() - 1);
}

void QxeTextIndex::build(const char* text, int length) {
  if (sets_.empty()) return;
  uint32_t memberOf[256];
  for (int b = 0; b < 256; ++b) {
    memberOf[b] = 0;
    for (size_t i = 0; i < sets_.size(); ++i)
      if (sets_[i].has(static_cast<unsigned char>(b))) memberOf[b] |= 1u << i;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  // No rare set holds a space or a small letter: blocks of only those, the
  // bulk of prose, are passed over 16 bytes at a time.
  const __m128i beforeA = _mm_set1_epi8('a' - 1);
  const __m128i afterZ = _mm_set1_epi8('z' + 1);
  const __m128i space = _mm_set1_epi8(' ');
  int i = 0;
  while (i < length) {
    if (length - i >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i small = _mm_and_si128(_mm_cmpgt_epi8(block, beforeA), _mm_cmplt_epi8(block, afterZ));
      const __m128i common = _mm_or_si128(small, _mm_cmpeq_epi8(block, space));
      if (_mm_movemask_epi8(common) == 0xFFFF) {
        i += 16;
        continue;
      }
      for (const int end = i + 16; i < end; ++i) {
        uint32_t members = memberOf[bytes[i]];
        while (members != 0) {
          offsets_[static_cast<size_t>(__builtin_ctz(members))].push_back(i);
          members &= members - 1;
        }
      }
      continue;
    }
    uint32_t members = memberOf[bytes[i]];
    while (members != 0) {
      offsets_[static_cast<size_t>(__builtin_ctz(members))].push_back(i);
      members &= members - 1;
    }
    ++i;
  }
}

int QxeOffsetCursor::next(int from) {
  const std::vector<int>& list = *offsets_;
  if (index_ > 0 && list[index_ - 1] >= from)  // a query behind the last one
    index_ = static_cast<size_t>(std::lower_bound(list.begin(), list.end(), from) - list.begin());
  while (index_ < list.size() && list[index_] < from) ++index_;
  return index_ < list.size() ? list[index_] : INT_MAX;
}

bool QxeOffsetCursor::holds(int from, int end, int count) {
  if (next(from) >= end) return false;
  const size_t last = index_ + static_cast<size_t>(count) - 1;
  return last < offsets_->size() && (*offsets_)[last] < end;
}

QxeWindowFilter::QxeWindowFilter(const QxePatternFacts& facts, int startSet, const std::vector<int>& requiredSets,
                                 int digitSet, const QxeTextIndex& index)
    : minLength_(facts.minLength) {
  if (startSet >= 0) start_ = QxeOffsetCursor(&index.offsets(startSet));
  if (digitSet >= 0 && facts.digits > 0) {
    digits_ = QxeOffsetCursor(&index.offsets(digitSet));
    digitCount_ = facts.digits;
  }
  for (int set : requiredSets)
    if (set >= 0) required_.emplace_back(&index.offsets(set));
}

bool QxeWindowFilter::mayMatch(int start, int end, int& firstStart) {
  firstStart = start;
  if (start_.active()) {
    const int from = start_.next(start);
    if (from == INT_MAX || end - from < minLength_) return false;
    firstStart = from;
  } else if (end - start < minLength_) {
    return false;
  }
  // Required bytes are looked for in the whole window: PCRE's may stand in
  // a lookbehind, before the match.
  for (QxeOffsetCursor& required : required_)
    if (required.next(start) >= end) return false;
  if (digits_.active() && !digits_.holds(start, end, digitCount_)) return false;
  return true;
}

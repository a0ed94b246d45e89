// Internal: a cheap test in front of an entity pattern run.
//
// Most windows an entity scan hands to PCRE hold no value at all (a run scan
// probes around every space when a space may be part of a value). PCRE's own
// study of a pattern names the bytes a match can start with, the shortest
// match and a byte every match holds; a window without such a start byte
// early enough, or without a required byte, cannot match, which is exactly
// what PCRE would answer. Bytes the pattern's text plainly requires (the "@"
// of an e-mail address) are added to PCRE's one, and so is the least number
// of digits a match holds. The prepared text is indexed once per scan: the
// offsets of the bytes of each such set that is rare in ordinary text,
// shared by all entities. The filter only ever skips windows PCRE would
// reject, so the scans' results stay the same (a test runs both ways).
#ifndef QXE_QXEPATTERNPREFILTER_H
#define QXE_QXEPATTERNPREFILTER_H

#include <climits>
#include <cstdint>
#include <vector>

#include "qxe/qxeEntityMatch.h"

// A set of byte values.
struct QxeByteSet {
  uint64_t bits[4] = {0, 0, 0, 0};
  void add(unsigned char b) { bits[b >> 6] |= uint64_t{1} << (b & 63); }
  bool has(unsigned char b) const { return (bits[b >> 6] >> (b & 63) & 1) != 0; }
  bool empty() const { return (bits[0] | bits[1] | bits[2] | bits[3]) == 0; }
  bool operator==(const QxeByteSet& o) const {
    return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2] && bits[3] == o.bits[3];
  }
  // Rare in text: none of the bytes that fill ordinary prose (spaces, small
  // letters, continuation bytes) is a member, so indexing it stays cheap.
  bool rare() const;
  static QxeByteSet digits();
};

// What PCRE's study and the pattern's text say about one compiled pattern.
struct QxePatternFacts {
  bool startKnown = false;  // every match starts with a byte of startBytes
  QxeByteSet startBytes;
  int minLength = 1;                 // bytes of the shortest match (a lower bound)
  std::vector<QxeByteSet> required;  // every match holds a byte of each
  int digits = 0;                    // every match holds this many ASCII digits
};

// What every match of a pattern consumes (see qxePatternLiterals.cpp).
struct QxePatternNeeds {
  std::vector<unsigned char> literals;  // bytes, in pattern order
  int digits = 0;                       // ASCII digits at least
};
// False when the pattern holds syntax the reader leaves alone, and then
// nothing is claimed.
bool qxeReadPatternNeeds(const char* pattern, QxePatternNeeds& needs);

// Reads the facts of a compiled pattern; none are claimed for anchored
// patterns, patterns with verbs or options that turn PCRE's start-up
// optimizations off (or use \G, which depends on where attempts begin).
QxePatternFacts qxeStudyPatternFacts(const char* pattern, const QxeRegex& regex);

class QxeOffsetCursor;

// The offsets of the bytes of each rare set in one prepared text. Sets of
// digits alone share the list of all digits, sets of capitals alone the list
// of all capitals; a smaller such set gets the offsets of its own bytes
// picked out of that list once per text, so that its cursor walks only them.
class QxeTextIndex {
 public:
  // Forgets the sets and offsets, keeping the memory for the next text.
  void reset();
  // Registers a set; its id, or -1 when the set is not worth indexing.
  int addSet(const QxeByteSet& set);
  // Fills the offset lists from text[0, length).
  void build(const char* text, int length);
  // A cursor over the offsets of set id (an inactive one for -1).
  QxeOffsetCursor cursor(int id) const;
  // Offsets held, for the caller that keeps the index between texts, and
  // letting their memory go.
  size_t entries() const;
  void release();
  // True when the built text is ASCII throughout (known only when a set is
  // registered; false otherwise).
  bool asciiOnly() const { return asciiOnly_; }

 private:
  struct List {
    QxeByteSet members;
    std::vector<int> offsets;
    std::vector<unsigned char> bytes;  // the byte at each offset
  };
  int listFor(const QxeByteSet& members);
  void pickSubsets();  // fills picked_ from the built lists
  std::vector<QxeByteSet> sets_;
  std::vector<int> listOfSet_;
  std::vector<std::vector<int>> picked_;  // per set: its offsets, when its list holds more
  std::vector<List> lists_;
  size_t listsUsed_ = 0;
  bool built_ = false;
  bool asciiOnly_ = false;
};

// Walks one offset list for queries that mostly move forward.
class QxeOffsetCursor {
 public:
  QxeOffsetCursor() = default;
  // only: the set to keep of the listed offsets (null: all of them); bytes:
  // the byte at each listed offset.
  QxeOffsetCursor(const std::vector<int>* offsets, const QxeByteSet* only, const std::vector<unsigned char>* bytes)
      : offsets_(offsets), only_(only), bytes_(bytes) {}
  bool active() const { return offsets_ != nullptr; }
  // The first listed offset >= from, or INT_MAX.
  int next(int from);
  // True when at least count listed offsets lie in [from, end).
  bool holds(int from, int end, int count);

 private:
  bool kept(size_t i) const { return only_ == nullptr || only_->has((*bytes_)[i]); }
  const std::vector<int>* offsets_ = nullptr;
  const QxeByteSet* only_ = nullptr;
  const std::vector<unsigned char>* bytes_ = nullptr;
  size_t index_ = 0;
  int lastFrom_ = INT_MIN;
};

// The filter of one entity scan: true when the window text[start, end) (in
// the indexed text's offsets) may hold a match.
class QxeWindowFilter {
 public:
  QxeWindowFilter() = default;
  QxeWindowFilter(const QxePatternFacts& facts, const QxeOffsetCursor& start,
                  const std::vector<QxeOffsetCursor>& required, const QxeOffsetCursor& digits);
  // firstStart: where match attempts may begin (start when not known).
  bool mayMatch(int start, int end, int& firstStart);
  // The first offset >= from where a match may start: from itself when the
  // start bytes are not known, INT_MAX when none is left.
  int nextStart(int from) { return start_.active() ? start_.next(from) : from; }
  int minLength() const { return minLength_; }

 private:
  QxeOffsetCursor start_;
  std::vector<QxeOffsetCursor> required_;
  QxeOffsetCursor digits_;
  int digitCount_ = 0;
  int minLength_ = 1;
};

#endif  // QXE_QXEPATTERNPREFILTER_H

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
// shared by all entities. A match holds its digits within its longest
// length, and where the value group is the whole match, within the longest
// value a scan records: the same index lists the clusters of that many
// digits within that span once for all entities, a window without one is
// not run, and a run scan steps over probes until the next one. Bytes
// every match holds one after another (a digit, a space, a capital, a small
// letter) are found from the offsets of their rarest set, per pattern. The
// filter only ever skips windows whose outcome is known (PCRE rejects them,
// or the value it finds is one the scan passes over), so the scans' results
// stay the same (a test runs both ways).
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
  int maxLength = INT_MAX;           // bytes of the longest match (INT_MAX: unknown)
  std::vector<QxeByteSet> gram;      // bytes every match holds one after another
  bool valueIsMatch = false;         // group 1 is always the whole match
  // An attempt starting at q reads text[q, q + reach) at most, looks for
  // the end of the text nowhere further, and stays far within PCRE's
  // limits, so that it runs the same on any text that holds those bytes
  // (INT_MAX: not known).
  int reach = INT_MAX;
};

// Steps an attempt may take for reach to be claimed: each step is at most
// a few matcher calls, so that no attempt comes near the call or depth limit
// (PCRE counts both afresh at each start).
const int kQxeAttemptSteps = static_cast<int>(kQxeMatchLimitRecursion / 16);

// What every match of a pattern consumes (see qxePatternLiterals.cpp).
struct QxePatternNeeds {
  std::vector<unsigned char> literals;  // bytes, in pattern order
  std::vector<QxeByteSet> classes;      // a byte of each (digits and punctuation)
  int digits = 0;                       // ASCII digits at least
  int maxBytes = INT_MAX;               // bytes at most (INT_MAX: unknown)
  std::vector<QxeByteSet> gram;         // one byte of each, one after another (a rare one among them)
  int reach = INT_MAX;                  // bytes an attempt reads from its start (INT_MAX: unknown)
  int steps = INT_MAX;                  // atoms an attempt may try, backtracking included
};
// False when the pattern holds syntax the reader leaves alone, and then
// nothing is claimed. wideLetters: a letter may match a character of up to
// three bytes (UTF-8 without case); caseless: a letter matches both cases.
bool qxeReadPatternNeeds(const char* pattern, QxePatternNeeds& needs, bool wideLetters = true, bool caseless = true);
// True when the pattern is assertions, one capturing group, assertions: the
// value a match captures is then the whole match.
bool qxePatternValueIsMatch(const char* pattern);

// Reads the facts of a compiled pattern; none are claimed for anchored
// patterns, patterns with verbs or options that turn PCRE's start-up
// optimizations off (or use \G, which depends on where attempts begin).
QxePatternFacts qxeStudyPatternFacts(const char* pattern, const QxeRegex& regex);

class QxeOffsetCursor;
class QxeClusterCursor;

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
  // Registers the clusters of count digits whose first and last lie less
  // than span bytes apart; their id, or -1 when not worth listing.
  int addCluster(int count, int span);
  // Registers a gram (one byte of each set, one after another) holding a
  // rare set; its id, or -1 when not worth listing.
  int addGram(const std::vector<QxeByteSet>& gram);
  // A cursor over the offsets of set id (an inactive one for -1).
  QxeOffsetCursor cursor(int id) const;
  // A cursor over the offsets where gram id starts (an inactive one for -1).
  QxeOffsetCursor grams(int id) const;
  // A cursor over the clusters of id (an inactive one for -1).
  QxeClusterCursor clusters(int id) const;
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
  struct Clusters {
    int count = 0;
    int span = 0;
    std::vector<int> firsts;  // offset of each cluster's first digit
    std::vector<int> lasts;   // and of its last
  };
  int listFor(const QxeByteSet& members);
  void startSubsets();  // empties picked_ for a text
  void pickSubsets();   // adds to picked_ what the lists got since the last call
  void findClusters();  // fills clusters_ from the list of digits
  struct Grams {
    std::vector<QxeByteSet> gram;
    int anchor = 0;  // the position in the gram whose set's offsets are walked
    int anchorSet = -1;
    std::vector<int> starts;
    const std::vector<int>* anchors = nullptr;  // the anchor set's offsets
    size_t nextAnchor = 0;                      // the first not looked at
  };
  void startGrams();  // empties the grams' starts for a text
  // Adds to the grams' starts those from the anchors before blockEnd not
  // looked at before (the anchors there must be listed).
  void findGrams(const char* text, int length, int blockEnd);
  static constexpr size_t kMaxGrams = 64;
  std::vector<Grams> grams_;
  size_t gramsUsed_ = 0;
  std::vector<Clusters> clusters_;
  size_t clustersUsed_ = 0;
  int digitList_ = -1;
  std::vector<QxeByteSet> sets_;
  std::vector<int> listOfSet_;
  std::vector<std::vector<int>> picked_;  // per set: its offsets, when its list holds more
  std::vector<size_t> pickedFrom_;        // per set: its list's entries picked from so far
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
  int next(int from) {
    // Most queries are answered by the offset the cursor stands on: every
    // entry before it lies before the last query.
    if (only_ == nullptr && from >= lastFrom_ && index_ < offsets_->size() && (*offsets_)[index_] >= from) {
      lastFrom_ = from;
      return (*offsets_)[index_];
    }
    return seek(from);
  }
  // True when at least count listed offsets lie in [from, end).
  bool holds(int from, int end, int count);
  // The index in the list of the offset the last next() answered.
  size_t at() const { return index_; }

 private:
  bool kept(size_t i) const { return only_ == nullptr || only_->has((*bytes_)[i]); }
  int seek(int from);  // next() when the cursor must move
  const std::vector<int>* offsets_ = nullptr;
  const QxeByteSet* only_ = nullptr;
  const std::vector<unsigned char>* bytes_ = nullptr;
  size_t index_ = 0;
  int lastFrom_ = INT_MIN;
};

// Walks the digit clusters of one count and span, by their first offsets.
class QxeClusterCursor {
 public:
  QxeClusterCursor() = default;
  QxeClusterCursor(const std::vector<int>* firsts, const std::vector<int>* lasts)
      : firsts_(firsts, nullptr, nullptr), lasts_(lasts) {}
  bool active() const { return lasts_ != nullptr; }
  // The first cluster starting at or after from: its first offset (INT_MAX
  // when none), and its last one in last. Clusters further on end later.
  int next(int from, int& last) {
    const int first = firsts_.next(from);
    last = first == INT_MAX ? INT_MAX : (*lasts_)[firsts_.at()];
    return first;
  }

 private:
  QxeOffsetCursor firsts_;
  const std::vector<int>* lasts_ = nullptr;
};

// The filter of one entity scan: true when the window text[start, end) (in
// the indexed text's offsets) may hold a match.
class QxeWindowFilter {
 public:
  QxeWindowFilter() = default;
  QxeWindowFilter(const QxePatternFacts& facts, const QxeOffsetCursor& start,
                  const std::vector<QxeOffsetCursor>& required, const QxeOffsetCursor& digits);
  // Windows must also hold a cluster of the pattern's digits (for a scan
  // that passes over values longer than the clusters' span).
  // longestMatch: the clusters' span is the pattern's longest match (0 when
  // it is the longest value taken), so that a match starts no earlier than
  // that before the last digit of the first cluster in the window.
  void requireClusters(const QxeClusterCursor& clusters, int longestMatch) {
    clusters_ = clusters;
    startClusters_ = clusters;
    longestMatch_ = longestMatch;
  }
  // Windows must also hold the pattern's gram of gramLength bytes; a match
  // (of at most longestMatch bytes, 0 when unknown) holding it starts no
  // earlier than that before the gram's end.
  void requireGram(const QxeOffsetCursor& grams, int gramLength, int longestMatch) {
    grams_ = grams;
    gramLength_ = gramLength;
    gramLongestMatch_ = longestMatch;
  }
  // firstStart: where match attempts may begin (start when not known).
  bool mayMatch(int start, int end, int& firstStart);
  // The first offset >= from where a match may start: from itself when the
  // start bytes are not known, INT_MAX when none is left.
  int nextStart(int from) { return start_.active() ? start_.next(from) : from; }
  int minLength() const { return minLength_; }
  // The first digit cluster starting at or after from (INT_MAX when none, or
  // when the filter has no clusters: see clustersKnown) and its last digit.
  int nextCluster(int from, int& last) {
    if (!clusters_.active()) {
      last = INT_MAX;
      return INT_MAX;
    }
    return clusters_.next(from, last);
  }
  bool clustersKnown() const { return clusters_.active(); }
  int reach() const { return reach_; }
  // True when the clusters bound where a match starts: one holds a
  // cluster, so it starts no earlier than its longest length before the
  // cluster's last digit and no later than its first.
  bool startsBounded() const { return clusters_.active() && longestMatch_ > 0; }
  // With startsBounded(), the first offset >= from where a match may start
  // (INT_MAX when none), and in last the end of the run of such offsets
  // from there, followed up to limit at most.
  int possibleStarts(int from, int limit, int& last);

 private:
  QxeOffsetCursor start_;
  std::vector<QxeOffsetCursor> required_;
  QxeOffsetCursor digits_;
  QxeClusterCursor clusters_;
  QxeClusterCursor startClusters_;  // possibleStarts' own, walking forward on its own
  QxeOffsetCursor grams_;
  int gramLength_ = 0;
  int gramLongestMatch_ = 0;
  int digitCount_ = 0;
  int minLength_ = 1;
  int longestMatch_ = 0;
  int reach_ = INT_MAX;
};

#endif  // QXE_QXEPATTERNPREFILTER_H

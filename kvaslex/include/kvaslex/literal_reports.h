// LiteralReports: the reports of the token loop at a known match start,
// looked up instead of run, for automata that accept a finite set of strings
// (keyword lists).
//
// From a start the token loop walks the automaton over the text until it
// jams and reports every accepting state it passes (then the longest once
// more, which a recorder folds into the report before it). When the states
// reachable from the start states form no cycle, every report is fixed by
// the byte classes read since the start: the table holds each class string
// that leads to a reporting state, with that state, keyed by a hash of the
// classes (classes whose columns agree in every state count as one, so that
// the case forms of a letter outside ASCII do not multiply the strings). A
// start then costs a hash over its next bytes, stopped by a small
// bit filter as soon as no string begins with the classes read, and a probe
// where the filter says a string may end; the filter is far smaller than
// the automaton's rows and its loads do not wait on each other.
//
// Where nearly every string has at least a few classes and few strings
// share their first ones (keyword lists), the strings of keyLength classes
// or more are instead kept whole in records of a hashed table keyed by
// those first classes: a start then costs its first classes read side by
// side, one hash, the line of the record its key picks (the records of one
// key follow it) and a comparison eight classes at a time, with no walk
// class by class and no load waiting on another. The few shorter strings
// keep the hashed table, probed only at the lengths that a string of the
// start's first class has.
//
// The table is made only when the enumeration stays within a budget (an
// alternation per letter multiplies the strings: at most eight per state of
// the automaton or 128 Ki, never more than kMaxStrings), no reporting rule
// has a trailing part (its last report would be shortened) or matches the
// empty string, and the strings are at most kMaxLength bytes long.
#ifndef KVASLEX_LITERAL_REPORTS_H
#define KVASLEX_LITERAL_REPORTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kvaslex/byte_skip.h"
#include "kvaslex/lb_lexer_tables.h"

class LiteralReports {
 public:
  static constexpr unsigned kMaxLength = 255;
  static constexpr size_t kMaxStrings = 1u << 20;

  // nullptr when the automaton is not of that kind, the budget is
  // exceeded or memory runs out. The result keeps state numbers and rules
  // of these tables, not the tables themselves.
  // narrowBelow: state and rule numbers below it are kept in 16 bits
  // (every number of the automaton must be); larger automata keep 32.
  static constexpr unsigned kNarrowBelow = 1u << 16;
  // records: false keeps every string in the hashed table (its filter
  // walked class by class), as for sets whose strings the records do not
  // suit.
  static LiteralReports* build(const _lb_lexer* tables, unsigned narrowBelow = kNarrowBelow, bool records = true);
  // The first classes that key the records, 0 when there are none.
  unsigned keyLength() const { return keyLength_; }

  // Reports what the token loop run from each start of the ascending list
  // reports, in that order (without the repeated last report of a start).
  // Offsets are from text; the text must hold no NUL byte. A callback's
  // kLbLexerStop ends the run. Returns the first start that reported, or -1.
  // confirm: the list may hold positions where no pattern starts (from
  // candidates()); a position reports only when a string of a pattern rule
  // (from makeWindow's first rule on) is among its reports.
  // lookup: how the starts' filter lines, slots and strings are read
  // (see Lookup); both give the same reports.
  enum class Lookup {
    kChosen,    // by the size of filter, slots and strings
    kPerStart,  // one start after another: small tables stay in cache
    kBatched,   // kBatch starts' lines, then slots, then strings fetched together
  };
  long run(const char* text, uint32_t length, const uint32_t* starts, size_t count, LbLexerCallback callback,
           void* context, unsigned headerIndex, bool confirm = false, Lookup lookup = Lookup::kChosen) const;

  // Makes the forward window of candidates() over the strings of the rules
  // from firstRule on (the rules below it are the built-in line ends).
  void makeWindow(int firstRule);
  bool hasWindow() const { return !pairs_.empty(); }
  // The window holds strings that begin with the lead byte of a multi-byte
  // letter: the skip stops at every letter of that script, and on text made
  // of the strings' letters the candidates can grow dense. Such a window
  // needs the backward pass beside it (see candidates' bytesPerCandidate).
  bool wideWindow() const { return wideWindow_; }

  // Every position of text (ascending, appended to *out) where some string
  // held may start: its first classes (up to five, six for a string that
  // begins with a lead byte) begin some string. A superset of the match
  // starts, made forward (64 bytes at a time over bytes that begin no
  // string, then a few L1-resident loads per byte); run() then confirms
  // each. The last windowBytes() - 1 positions are always given (the window
  // would reach past the text). False, with *out incomplete, when the text
  // holds a NUL byte (run() cannot take it), or when bytesPerCandidate is
  // not 0 and the candidates exceed kFreeCandidates beyond one per that
  // many bytes (dense: the backward pass's starts are exact).
  // noStartAfter: as StartFinder::scan takes it; the places it rules out
  // are left out, the last windowBytes() - 1 as well.
  static constexpr uint32_t kFreeCandidates = 64;
  bool candidates(const unsigned char* text, uint32_t length, std::vector<uint32_t>* out,
                  uint32_t bytesPerCandidate = 0, const uint8_t* noStartAfter = nullptr) const;
  uint32_t windowBytes() const { return wideWindow_ ? 6 : 5; }

  size_t memoryBytes() const;
  size_t strings() const { return used_; }
  // The strings the walk over the hashed table and the records meets (as
  // makeWindow walks them): strings() when the walk keeps to the records.
  size_t walkedStrings() const;

 private:
  // A held string: its classes in classes_ follow its reporting state and
  // rule (two 16-bit numbers, or 32-bit where the automaton is larger), so
  // the slot stays at eight bytes and the numbers come with the string's
  // line, which the comparison has loaded.
  struct Slot {
    uint32_t check;  // see checkOf; 0: empty
    uint32_t where;  // the string's offset in classes_ (low 24 bits) and length
  };
  struct Single {
    Slot slot;
    int32_t state;
    int32_t rule;
  };
  // What a string held reports.
  struct Report {
    int32_t state;
    int32_t rule;
  };
  Report reportOf(uint32_t where) const { return reportAt(classes_.data() + (where & 0xFFFFFFu), wideNumbers_); }
  static Report reportAt(const unsigned char* string, bool wide) {
    if (wide) {
      int32_t n[2];
      memcpy(n, string - sizeof n, sizeof n);
      return Report{n[0], n[1]};
    }
    uint16_t n[2];
    memcpy(n, string - sizeof n, sizeof n);
    return Report{n[0], n[1]};
  }
  // Writes what reportAt(at + 4 or 8, wide) reads; returns the bytes written.
  static size_t putReport(unsigned char* at, Report r, bool wide) {
    if (wide) {
      const int32_t n[2] = {r.state, r.rule};
      memcpy(at, n, sizeof n);
      return sizeof n;
    }
    const uint16_t n[2] = {(uint16_t)r.state, (uint16_t)r.rule};
    memcpy(at, n, sizeof n);
    return sizeof n;
  }

  LiteralReports() = default;
  std::vector<int> groupClasses();
  bool enumerate(int startState, bool lineStart, std::vector<char>* onPath);
  bool add(const unsigned char* classes, unsigned length, bool lineStart, int state, int rule);
  void place(const unsigned char* classes, unsigned length, bool lineStart, Report report);
  void grow();
  template <typename Each>
  void forEachString(Each&& each) const;
  unsigned chooseKeyLength(unsigned* recordBytes) const;
  void makeRecords(unsigned keyLength, unsigned recordBytes);
  // The first keyLength_ classes of c (which has eight) in one word.
  uint64_t keyOfFirst(const unsigned char* c) const {
    uint64_t k;
    memcpy(&k, c, sizeof k);
    return k & keyMask_;
  }
  static uint64_t recordHash(uint64_t first, bool lineStart) {
    const uint64_t k = (first ^ (lineStart ? 0x5851F42D4C957F2Dull : 0)) * 0x9E3779B97F4A7C15ull;
    return k ^ (k >> 31);
  }
  unsigned sharedLineLength() const;
  void makeFilter();
  void makeSingles();
  // The bit of the first four classes at c (five: long).
  static size_t headOf(const unsigned char* c, bool five) {
    const uint32_t key = (uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | c[3];
    if (!five) return (size_t)((key * 0x9E3779B1u) >> (32 - kHeadBits));
    return (size_t)((((uint64_t)key << 8 | c[4]) * 0x9E3779B97F4A7C15ull) >> (64 - kHeadBits));
  }
  // The bit of the first six classes at c.
  static size_t headOfSix(const unsigned char* c) {
    const uint64_t key = (uint64_t)c[0] << 40 | (uint64_t)c[1] << 32 | (uint64_t)c[2] << 24 | (uint64_t)c[3] << 16 |
                         (uint64_t)c[4] << 8 | c[5];
    return (size_t)(((key ^ 0x5A5A000000000000ull) * 0x9E3779B97F4A7C15ull) >> (64 - kHeadBits));
  }
  bool maybeStart(const unsigned char* at) const;
  template <typename RuledOut>
  bool sift(const unsigned char* text, uint32_t length, std::vector<uint32_t>* out, uint32_t bytesPerCandidate,
            RuledOut ruledOut) const;
  static uint64_t mix(uint64_t h, unsigned c) { return (h + c + 1) * 0x9E3779B97F4A7C15ull; }
  static uint64_t keyOf(uint64_t h, bool lineStart) {
    uint64_t k = h ^ (lineStart ? 0x5851F42D4C957F2Dull : 0);
    return k ^ (k >> 29);
  }
  // Never 0; bit 30 keeps the start kind.
  static uint32_t checkOf(uint64_t key, bool lineStart) {
    return ((uint32_t)(key >> 32) & 0x3FFFFFFFu) | 0x80000000u | (lineStart ? 0x40000000u : 0);
  }
  // The filter is made of 64-byte lines. A probe of a start shorter than
  // sharedLength_ classes has the line its own key picks; every longer one
  // lands in the line picked at sharedLength_ classes, so a start costs one
  // cache line beyond its first few classes however far it goes, and that
  // line can be fetched before the start is looked at. In the line, a key
  // has a bit pair: the even bit says some string starts with these
  // classes, the odd one that one is these classes.
  static constexpr unsigned kLineWords = 8;
  static constexpr unsigned kKeysPerLine = 24, kMaxSharedLineLength = 8;
  static constexpr size_t kBatch = 16;     // starts whose filter lines run() fetches together
  static constexpr unsigned kMaxEnds = 4;  // string ends of a start a batch notes
  static constexpr unsigned kPadding = 8;  // bytes past the held strings: compared eight at a time
  // Filter, slots and strings up to this size stay in the second-level
  // cache between scans: fetching a batch ahead gains nothing there and
  // costs a second walk per start. Larger ones are gone from it by the
  // next scan (evaluation reads much else in between).
  static constexpr size_t kCachedTableBytes = 256u << 10;
  static constexpr uint64_t kFilterMultiplier = 0xD6E8FEB86659FD93ull;
  static constexpr uint64_t kPairMultiplier = 0x9FB21C651E98DF25ull;
  size_t lineOf(uint64_t firstKey) const { return (size_t)((firstKey * kFilterMultiplier) >> lineShift_); }
  static unsigned pairIn(uint64_t key) { return (unsigned)((key * kPairMultiplier) >> 55) & ~1u; }
  const uint64_t* filterLines() const { return filter_.data() + filterBase_; }

  const _lb_lexer* t_ = nullptr;      // while building
  std::vector<int> representative_;  // while building: a class of each group of equal columns
  unsigned char classOf_[256] = {};
  bool lineStartDiffers_ = false;
  bool wideNumbers_ = false;  // 32-bit state and rule before each string
  unsigned maxLength_ = 0;
  unsigned minLength_ = 0;
  std::vector<unsigned char> classes_;
  std::vector<Slot> slots_;
  size_t used_ = 0;
  size_t maxStrings_ = kMaxStrings;
  size_t prefixes_ = 0;  // class strings walked while building
  std::vector<uint64_t> filter_;  // the lines start at filterBase_, on a 64-byte boundary
  // The records (where keyLength_ is not 0): the strings of keyLength_
  // classes or more, each in recordBytes_ bytes: its classes (from byte 0,
  // recordClasses_ of room), its length (0: no record), its flags (a line
  // start; the last record of its key and kind), then its state and rule
  // (as in classes_). A record lies at the first free one from where the
  // hash of its first classes points, those of a key the shorter first
  // (run() reports in that order, and stops at the key's last). The hashed table
  // above holds only the shorter strings then, and shortLengths_ has bit n
  // at [c] (at [256 + c] for a line start) when one of n > 1 classes
  // begins with class c.
  static constexpr unsigned kMaxKeyLength = 8;
  static constexpr unsigned char kLineStartRecord = 1, kLastOfKeyRecord = 2;
  // Strings of one key: a start compares each that fits the text.
  static constexpr unsigned kMaxBucket = 16;
  static constexpr unsigned kMaxRecordBytes = 64;
  unsigned keyLength_ = 0;
  uint64_t keyMask_ = 0;
  unsigned recordBytes_ = 0, recordClasses_ = 0;
  unsigned recordShift_ = 64;
  size_t recordMask_ = 0;
  // recordCount() records of recordBytes_, then kPadding bytes (run()
  // compares eight at a time).
  std::vector<unsigned char> records_;
  size_t recordCount() const { return keyLength_ ? recordMask_ + 1 : 0; }
  std::vector<uint8_t> shortLengths_;
  // The slot of the string of one class c, copied, at [c] (at [256 + c]
  // for a line start, where lineStartDiffers_), check 0 when there is
  // none: nearly every start has one (the rules that take any single
  // byte), and a load from the large slot table per start would wait on
  // memory.
  std::vector<Single> singles_;
  // The length of the shortest string of two classes or more that begins
  // with class c, indexed as singles_, 0 when none does.
  std::vector<uint8_t> firstEnds_;
  size_t filterBase_ = 0;
  unsigned lineShift_ = 64;
  unsigned sharedLength_ = 1;
  // The forward window (see candidates): per class pair c0 * groups_ + c1,
  // bit 0 when a string of at most three classes begins with the pair (or
  // is its first class), bit 1 when one of four does, bit 2 when a longer
  // one does; then a bit per hashed first four classes of the strings of
  // four, and first five of the longer ones where these are many (a
  // keyword's later letters seldom begin another's first five; on dense
  // text most of the window's false candidates are such letters; bit 1
  // then stands for the longer ones as well); bit 3 when a string of six
  // classes or more begins with the pair and a lead byte, with a bit per
  // hashed first six classes. firstBytes_: the bytes whose class begins
  // some string.
  static constexpr unsigned kHeadBits = 18;
  // Five classes in the window when the four-class heads cover more than
  // one in this many four-letter words of their letters.
  static constexpr unsigned kDenseHeads = 20;
  unsigned groups_ = 0;
  int firstRule_ = 0;
  bool wideWindow_ = false;
  // The offset of the byte the skip tests from a position: 1 for a wide
  // window (the byte after the lead), firstBytes_ then holds the bytes
  // whose class is the second of some string.
  uint32_t skipOffset_ = 0;
  std::vector<uint8_t> pairs_;
  std::vector<uint64_t> heads_;
  ByteSkip firstBytes_;
};

#endif

// test_screen.h - which of libmagic's tests a given text may pass, decided
// from the tests' first lines before libmagic runs.
//
// Plain text (plain_text.h) is typed by libmagic's binary tests alone: it is
// "ASCII text" when none of them matches ("data"); other text by all tests.
// The subsets of magic_text_subset.h leave out the chains no such text can
// pass, but hundreds remain (strings and numbers at offsets, searches,
// regular expressions that libmagic compiles anew on every call), and
// walking them is most of what typing a text part costs.
//
// A chain prints nothing when its first line does not match. For the common
// forms of first line the screen holds a probe: a condition every content
// that line matches fulfils, checked on the bytes in a few instructions:
//   - a number of 1, 2, 4 or 8 bytes at a fixed offset, equal to a value
//     (after an AND mask): the bytes at the offset;
//   - a string at a fixed offset, equal: its bytes up to its first blank
//     (either case where the test ignores case);
//   - a string searched from a fixed offset: its bytes up to its first
//     blank found after it (either case where the test ignores case);
//   - a string whose blanks may match other blanks or none, and that starts
//     with one, at or from a fixed offset: its longest run of bytes between
//     blanks found after it;
//   - a regular expression (no alternation, no group, no back-reference):
//     for each character class the expression cannot do without, one of its
//     characters after the offset, and each run of such classes it matches
//     at consecutive bytes found so (after "^", at a line's start).
// A probe errs only one way: it may say a line can match when it cannot,
// never the reverse. A test that would read past the end of the data does
// not match, as in libmagic.
// Every other first line is undecided and stays in the database that types
// screened text (MagicTextSubset's kPlainTextUndecided and kTextUndecided):
// when no probe may match, that small database gives libmagic's verdict of
// the whole one. With many searches or expressions, the pairs of bytes and
// the bytes the data holds rule most out before any scan of their own.
#ifndef NOKSI_SRC_TEST_SCREEN_H
#define NOKSI_SRC_TEST_SCREEN_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace noksi {

class TestScreen {
 public:
  // True when the compiled entry (a chain's first line, format 18) has a
  // probe: the chain is screened, else undecided.
  static bool Decides(const uint8_t* entry);
  // Adds the probe of a chain's first line (Decides must hold).
  void Add(const uint8_t* entry);
  // True when some added first line may match the data.
  bool MayPass(const uint8_t* data, size_t size) const;
  size_t probes() const { return probes_.size(); }

 private:
  struct ByteSet {
    uint64_t bits[4] = {0, 0, 0, 0};
    void Add(uint8_t c) { bits[c >> 6] |= 1ull << (c & 63); }
    bool Has(uint8_t c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    void AddAll(const ByteSet& other) {
      for (int i = 0; i < 4; ++i) bits[i] |= other.bits[i];
    }
    bool Meets(const ByteSet& other) const {
      return ((bits[0] & other.bits[0]) | (bits[1] & other.bits[1]) | (bits[2] & other.bits[2]) |
              (bits[3] & other.bits[3])) != 0;
    }
    size_t Count() const;
    // True when one byte of the data is in the set.
    bool FoundIn(const uint8_t* data, size_t size) const;
  };
  struct Probe {
    enum Kind : uint8_t { kNumber, kString, kSearch, kClasses } kind = kNumber;
    bool foldCase = false;   // letters compared in either case
    bool bigEndian = false;  // numbers
    size_t offset = 0;
    size_t width = 0;            // bytes of a number
    uint64_t mask = 0;           // of a number: bits compared (all when the test has none)
    uint64_t number = 0;         // the value, its low width bytes compared
    std::vector<uint8_t> bytes;  // a string's bytes compared, or searched
    // Regular expressions: a match needs one byte of every class (the
    // smallest first), and each run of classes at consecutive bytes.
    std::vector<ByteSet> classes;
    struct Run {
      std::vector<ByteSet> classes;  // one byte each, in order
      bool atLineStart = false;      // after "^": at a line's start, past bytes of skip
      ByteSet skip;                  // what the optional atoms between may take
    };
    std::vector<Run> runs;
    // present: the bytes of the data, for classes (a superset of those
    // after the offset), or none.
    bool MayMatch(const uint8_t* data, size_t size, const ByteSet* present = nullptr) const;
    // A search ignoring case: bytes found in the data, letters of either case.
    bool FoldedFoundIn(const uint8_t* data, size_t size) const;
  };
  static bool ProbeOf(const uint8_t* entry, Probe* probe);
  static bool RegexClasses(const uint8_t* pattern, size_t length, bool foldCase, Probe* probe);
  static bool RunFoundIn(const Probe::Run& run, const uint8_t* data, size_t size);
  // The byte at a probe's offset that a match needs: (byte | fold) & mask
  // == value.
  struct FirstByte {
    uint32_t offset;
    uint8_t fold, mask, value;
  };
  static void FirstByteOf(const Probe& probe, FirstByte* first);
  // The probes of numbers and strings by their offset and by the bytes
  // there that pass their first byte: a look at each offset instead of a
  // check of each probe (most lines test the first bytes, a thousand of
  // them the byte at 0).
  struct OffsetSlot {
    uint32_t offset = 0;
    ByteSet passing;                                 // bytes that pass a probe here
    std::vector<std::pair<uint8_t, uint32_t>> rows;  // (byte, probe of probes_), by byte
  };
  void IndexFirstByte(uint32_t probe);
  std::vector<Probe> probes_;      // numbers and strings, searches, then classes
  std::vector<OffsetSlot> slots_;  // by offset
  size_t firstSearchProbe_ = 0;    // of probes_
  size_t firstClassProbe_ = 0;
};

}  // namespace noksi

#endif  // NOKSI_SRC_TEST_SCREEN_H

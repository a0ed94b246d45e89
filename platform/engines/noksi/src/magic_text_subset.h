// magic_text_subset.h - libmagic's compiled database without the tests that
// a given text cannot pass.
//
// libmagic tries its few thousand tests on every buffer, and walking them
// (each test chain and each line under it) is most of what typing a small
// part costs. Two kinds of test chain cannot match text, whatever else it
// holds:
//   - a first line that compares a value holding a byte text never does (a
//     control character other than tab, CR, LF, VT or FF, DEL, or a byte of
//     128 or more): "\x89PNG", "\x7fELF", 0xfeedface. Text here is bytes that
//     are all printable ASCII, tab, CR, LF or NUL: text, and text padded with
//     zeros;
//   - a first line that compares a string at offset 0 whose first byte is
//     not the data's first byte (either case where the test ignores case).
// A subset is the installed database without such chains, for text of one
// first byte (or of any); a cookie loaded from it gives what a cookie of the
// whole database gives for such bytes (description and MIME type), at a
// fraction of the cost. The named tests ("name", the database's second set)
// are kept whole, once, in a buffer every subset shares. A test that runs
// the database again from an offset ("indirect") sees another first byte:
// data that may reach one (its chain's first line checked here) takes the
// subset of any first byte.
//
// Plain text (plain_text.h: none of the characters libmagic's typing text
// tests need), padded with zeros or not, gets subsets that also leave out
// the chains whose value holds a character plain text never does (the text
// tests see the bytes as they are: without a byte of 128 or more, no
// decoding libmagic tries changes them). Where plain text is typed by
// libmagic's binary tests alone, its subsets leave out as well the chains
// only the text tests run: a cookie of such a subset must be used with
// MAGIC_NO_CHECK_TEXT; they leave out too the chains whose first line says
// nothing and whose next lines plain text cannot pass (one of them checked
// alone would not rule the chain out). Plain text that no screened binary
// test may pass is typed by the subset of the undecided binary tests alone
// (same flags); other text that no screened test of any kind may pass, by
// the subset of the undecided tests (test_screen.h).
//
// A chain is left out only when its first line is a plain comparison whose
// outcome is certain from the bytes it reads, read from the process's own
// database (MagicDatabase) as libmagic 5.x compiles it (format 18). Any other
// format, or a database not compiled, leaves no subset: the typer then uses
// the whole database for everything. The unit tests hold the subsets against
// the whole database on a corpus made from every string test it holds, and
// the rules on compiled lines the installed database may not hold.
#ifndef NOKSI_SRC_MAGIC_TEXT_SUBSET_H
#define NOKSI_SRC_MAGIC_TEXT_SUBSET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "literal_screen.h"
#include "test_screen.h"

typedef struct magic_set* magic_t;

namespace noksi {

class MagicTextSubset {
 public:
  // A subset's key: its kind and the first byte of the text it is for.
  // kPlainTextUndecided: the binary tests plain text may pass whose first
  // line the screen (test_screen.h) does not decide, for plain text
  // the screen passes (of any first byte only).
  // kTextUndecided: the tests text (of Covers) may pass whose first line
  // the screen does not decide, for text the text screen passes (of any
  // first byte only).
  // kTextUndecidedRest: those of kTextUndecided but the regular
  // expressions the literal screen decides (literal_screen.h), for text
  // that screen passes too (of any first byte only).
  // kTextUndecidedLast: those of kTextUndecidedRest but the chains whose
  // first line says nothing of itself and whose second-level lines are all
  // decided by a probe, for text none of those probes may pass (of any
  // first byte only): libmagic prints nothing of such a chain unless one
  // of its second-level lines matches, and runs no deeper line.
  enum Kind {
    kText = 0,
    kPlainText = 1,
    kPlainTextBinaryTests = 2,
    kPlainTextUndecided = 3,
    kTextUndecided = 4,
    kTextUndecidedRest = 5,
    kTextUndecidedLast = 6
  };
  static constexpr int kAnyFirstByte = 256;
  static constexpr int KeyOf(Kind kind, int first) { return kind * (kAnyFirstByte + 1) + first; }
  static constexpr int kKeys = 7 * (kAnyFirstByte + 1);
  // Subsets of one first byte kept per process, of all kinds (1.2 to 1.5 MB
  // each, against 3.2 to 3.6 MB for any first byte and 2.3 MB for the named
  // tests); text of other first bytes gets the subset of any first byte.
  static constexpr size_t kFirstBytesKept = 16;
  // The narrowest kind for the bytes that libmagic's full run may use
  // (kText or kPlainText), or -1 when no subset covers them.
  static int KindOf(const uint8_t* data, size_t size);

  // The process's subsets of the process's database; lives until the
  // process ends (libmagic reads the buffers in place).
  static const MagicTextSubset& Instance();
  // Subsets of the process's database, at most firstBytesKept of one first
  // byte (for tests). Cookies loaded from it must be closed first.
  explicit MagicTextSubset(size_t firstBytesKept);
  MagicTextSubset(const MagicTextSubset&) = delete;
  MagicTextSubset& operator=(const MagicTextSubset&) = delete;

  // True when subsets can be made.
  bool available() const { return available_; }
  // Loads into cookie the subset of the key (KeyOf): 0 on success, as
  // magic_load; nonzero when there is none (no subsets, or all first bytes
  // kept are taken).
  int Load(magic_t cookie, int key) const;
  // True when every byte is one the subsets were cut for.
  static bool Covers(const uint8_t* data, size_t size);
  // True when the compiled entry (a chain's first line) cannot match any
  // bytes the subsets cover.
  static bool CannotMatchText(const uint8_t* entry);
  // True when the compiled entry (a chain's first line) cannot match plain
  // text (of PlainText's bytes, NUL too), or cannot match it in libmagic's
  // binary tests alone.
  static bool CannotMatchPlainText(const uint8_t* entry);
  static bool CannotMatchPlainTextBinaryTests(const uint8_t* entry);
  // True when the chain (its first line at first, the file's first set
  // ending at end) gives plain text nothing: a first line that says nothing
  // of itself (no text, MIME type, Apple type or extensions; a plain
  // comparison), each line under it one plain text cannot match.
  static bool SaysNothingOfPlainText(const uint8_t* first, const uint8_t* end);
  // The same for covered text (of Covers).
  static bool SaysNothingOfText(const uint8_t* first, const uint8_t* end);
  // True when the chain (its first line at first, the file's first set
  // ending at end) gives nothing unless one of its second-level lines
  // matches, and each of those has a probe (test_screen.h or
  // literal_screen.h) at an offset of its own: a first line that says
  // nothing of itself (a plain comparison), no line under it at an offset
  // relative to another's.
  static bool ScreenedBySecondLevel(const uint8_t* first, const uint8_t* end);
  // True when the compiled entry (a chain's first line) cannot match data
  // whose first byte is first.
  static bool CannotStartWith(const uint8_t* entry, uint8_t first);

  // The probes of the binary tests plain text may pass (those of
  // kPlainTextBinaryTests), of any first byte.
  const TestScreen& screen() const { return screen_; }
  // The literal probes of the undecided tests text may pass (those of
  // kTextUndecided that kTextUndecidedRest leaves out).
  const LiteralScreen& literalScreen() const { return literalScreen_; }
  // True when the subset kPlainTextUndecided gives the plain text (of
  // PlainText) libmagic's verdict by its binary tests: no screened test may
  // match it, and no test that runs the database again from an offset.
  bool PlainTextIsScreened(const uint8_t* data, size_t size) const;
  // True when no line of the subset kPlainTextUndecided, nor of the named
  // tests, is a string test forced to the text or binary kind ("t" or "b"):
  // libmagic's runs of that subset then never ask whether the data looked
  // like text to its encoding check.
  // Decided on first use (the subset is cut then).
  bool PlainTextUndecidedIgnoresEncoding() const;
  // True when the subset kTextUndecided gives the text (of Covers)
  // libmagic's verdict, description and MIME type: no screened test of any
  // kind may match it, and no test that runs the database again from an
  // offset.
  bool TextIsScreened(const uint8_t* data, size_t size) const;
  // For text TextIsScreened passes: true when the subset kTextUndecidedRest
  // gives it libmagic's verdict too (no regular expression the literal
  // screen decides may match it).
  bool TextIsScreenedByLiterals(const uint8_t* data, size_t size) const;
  // For text both screens pass: true when the subset kTextUndecidedLast
  // gives it libmagic's verdict too (no second-level line of a chain it
  // leaves out may match it).
  bool TextIsScreenedBySecondLevel(const uint8_t* data, size_t size) const;

  // True when a subset of the data's first byte gives the data the whole
  // database's verdict: no test that runs the database again from an
  // offset of the data may be reached (else the subset of any first byte).
  bool OneFirstByteIsSound(const uint8_t* data, size_t size) const;
  size_t indirectGuards() const { return guards_.size(); }

  // Chains of the database's first set (the named tests aside), and those
  // left out for text of any first byte; for the tests.
  size_t chains() const { return chains_; }
  size_t dropped() const { return dropped_; }

  // The compiled record layout read here.
  static constexpr uint32_t kMagicNumber = 0xF11E041C;
  static constexpr uint32_t kFormat = 18;
  static constexpr size_t kEntrySize = 376;

 private:
  // One compiled file's first set without the chains the key's text cannot
  // pass, as a compiled file of its own.
  using Cut = std::vector<std::vector<uint8_t>>;  // one per compiled file
  const Cut* CutFor(int key) const;
  std::vector<uint8_t> CutFile(size_t file, int key) const;

  // A first line of a chain that can reach an indirect test: its bytes at
  // its offset.
  struct IndirectGuard {
    size_t offset = 0;
    uint8_t relation = '=';
    std::vector<uint8_t> bytes;  // in the data's order, masked
    std::vector<uint8_t> masks;
    uint64_t number = 0;  // the value stored, for other relations than '='
    bool bigEndian = false;
    // False when the line cannot match the data.
    bool MayMatch(const uint8_t* data, size_t size) const;
  };
  void FindIndirectGuards();
  static bool GuardOf(const uint8_t* entry, IndirectGuard* guard);
  static bool SaysNothing(const uint8_t* first, const uint8_t* end, bool (*cannotMatch)(const uint8_t*));
  // Adds the second-level lines of a chain ScreenedBySecondLevel holds.
  void AddSecondLevel(const uint8_t* first, const uint8_t* end);

  const size_t firstBytesKept_;
  bool firstByteSound_ = true;
  std::vector<IndirectGuard> guards_;
  TestScreen screen_;                        // the binary tests plain text may pass
  TestScreen textScreen_;                    // all tests text may pass
  LiteralScreen literalScreen_;              // regular expressions of those undecided
  TestScreen secondLevelScreen_;             // second-level lines of the chains kTextUndecidedLast leaves out
  LiteralScreen secondLevelLiterals_;        // the same, those the literal screen decides
  std::vector<std::vector<uint8_t>> names_;  // each file's second set alone
  bool available_ = false;
  size_t chains_ = 0;
  size_t dropped_ = 0;
  // Whether the lines of the cut (one per file) and the named tests hold no
  // string test forced to the text or binary kind.
  bool HoldsNoForcedKind(const Cut& cut) const;
  mutable std::once_flag undecidedChecked_;
  mutable bool undecidedIgnoresEncoding_ = false;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<Cut> cuts_[kKeys];
  mutable size_t firstBytesCut_ = 0;
};

}  // namespace noksi

#endif  // NOKSI_SRC_MAGIC_TEXT_SUBSET_H

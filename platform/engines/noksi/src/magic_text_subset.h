// magic_text_subset.h - libmagic's compiled database without the tests that
// text cannot pass.
//
// libmagic tries each of its few thousand binary tests on every buffer, and
// walking them is most of what typing a small part costs. Many test a value
// that holds a byte text never does (a control character other than tab,
// CR, LF, VT or FF, DEL, or a byte of 128 or more): "\x89PNG", "\x7fELF",
// 0xfeedface. On bytes that are all printable ASCII, tab, CR, LF or NUL
// (text, and text padded with zeros) such a test cannot match, nor can
// anything under it; the subset is the installed database with those test
// chains left out, so a cookie loaded from it gives what a cookie of the
// whole database gives for such bytes, at a fraction of the cost.
//
// A chain is left out only when its first line is a plain comparison whose
// outcome is certain from the bytes it reads, read from the process's own
// database (MagicDatabase) as libmagic 5.x compiles it (format 18). Any other
// format, or a database not compiled, leaves no subset: the typer then uses
// the whole database for everything. The unit tests hold the subset against
// the whole database on a corpus made from every test it keeps.
#ifndef NOKSI_SRC_MAGIC_TEXT_SUBSET_H
#define NOKSI_SRC_MAGIC_TEXT_SUBSET_H

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct magic_set* magic_t;

namespace noksi {

class MagicTextSubset {
 public:
  // The subset of the process's database, made on first use; lives until
  // the process ends (libmagic reads the buffers in place).
  static const MagicTextSubset& Instance();

  // True when a subset could be made.
  bool available() const { return available_; }
  // Loads the subset into cookie: 0 on success, as magic_load.
  int Load(magic_t cookie) const;
  // True when every byte is one the subset was cut for.
  static bool Covers(const uint8_t* data, size_t size);
  // True when the compiled entry (a chain's first line) cannot match any
  // bytes the subset covers.
  static bool CannotMatchText(const uint8_t* entry);

  // Chains of the database and chains left out, for the tests.
  size_t chains() const { return chains_; }
  size_t dropped() const { return dropped_; }

  // The compiled record layout read here.
  static constexpr uint32_t kMagicNumber = 0xF11E041C;
  static constexpr uint32_t kFormat = 18;
  static constexpr size_t kEntrySize = 376;

 private:
  MagicTextSubset();
  // Copies one compiled file without the chains text cannot pass; false
  // when the file is not of the format read here.
  bool Cut(const uint8_t* data, size_t size, std::vector<uint8_t>* out);

  std::vector<std::vector<uint8_t>> databases_;  // one per compiled file
  bool available_ = false;
  size_t chains_ = 0;
  size_t dropped_ = 0;
};

}  // namespace noksi

#endif  // NOKSI_SRC_MAGIC_TEXT_SUBSET_H

// format_screen.h - which of libarchive's costly format readers (7-Zip, RAR,
// RAR 5, zip: each allocates and zeroes tens of kilobytes of state when it is
// registered) could bid for a blob read as it is, without a compression
// filter in front. Registering only those keeps every reading while most
// files, which are no archive, skip that cost.
//
// The screen is conservative, a superset of libarchive 3.6's bidders:
//   7-Zip  its signature at offset 0;
//   RAR    "Rar!" at offset 0 (both versions);
//   zip    "PK" at offset 0 (the streaming reader's local, central, end and
//          spanning records), or an end-of-central-directory record
//          anywhere in the last 16 KiB (the seeking reader's search);
//   all    a program head ("MZ", ELF): the self-extracting searches of
//          7-Zip, RAR, cab and lha reach as far as the bytes read ahead by
//          the bidders before them, so every reader stays as it was.
// Behind a compression filter the bidders see other bytes: the screen says
// nothing there, and its caller must hold every format then.
#ifndef NOKSI_FORMAT_SCREEN_H
#define NOKSI_FORMAT_SCREEN_H

#include "blob.h"

namespace noksi {

class FormatScreen {
 public:
  enum Costly : unsigned {
    kSevenZip = 1u << 0,
    kRar = 1u << 1,
    kRar5 = 1u << 2,
    kZip = 1u << 3,
    kEveryCostly = kSevenZip | kRar | kRar5 | kZip,
  };

  // The costly readers whose bidders could accept the blob's own bytes
  // (kEveryCostly when the blob cannot be read).
  static unsigned Candidates(const Blob& blob);

 private:
  // True when an end-of-central-directory signature lies in the last
  // 16 KiB, or the tail cannot be read.
  static bool TailMayHoldZipEnd(const Blob& blob);
};

}  // namespace noksi

#endif  // NOKSI_FORMAT_SCREEN_H

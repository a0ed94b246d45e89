// zip_directory.h - whether a zip's central directory accounts for every
// local file header in its bytes. Then a reading of the local headers from
// the front finds only members the directory's reading already walked, and
// need not be made (it inflates every member once more to get past it).
#ifndef NOKSI_ZIP_DIRECTORY_H
#define NOKSI_ZIP_DIRECTORY_H

#include <cstddef>
#include <cstdint>

namespace noksi {

class ZipDirectory {
 public:
  // True only when the end record and the directory read whole, the
  // archive starts at the first byte, no entry needs ZIP64, and every
  // local header signature in the bytes is where an entry of the directory
  // says its local header is. False whenever that cannot be shown: the
  // local headers must then be read.
  static bool CoversEveryLocalHeader(const uint8_t* data, size_t size);
};

}  // namespace noksi

#endif  // NOKSI_ZIP_DIRECTORY_H

// zip_directory.h - whether a zip's central directory accounts for every
// local file header in its bytes. Then a reading of the local headers from
// the front finds only members the directory's reading already walked, and
// need not be made (it inflates every member once more to get past it).
#ifndef NOKSI_ZIP_DIRECTORY_H
#define NOKSI_ZIP_DIRECTORY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "blob.h"

namespace noksi {

class ZipDirectory {
 public:
  // True only when the end record and the directory read whole, the
  // archive starts at the first byte, no entry needs ZIP64, and every
  // local header signature in the bytes is where an entry of the directory
  // says its local header is. False whenever that cannot be shown: the
  // local headers must then be read.
  static bool CoversEveryLocalHeader(const uint8_t* data, size_t size);
  // Where a reading from the front stands once it has read the local
  // header of an entry the directory lists (the header's end, its name and
  // extra field included), sorted: for the zip starting at `zipStart`
  // whose end record is at `record`. A local header read elsewhere is none
  // of the directory's entries, whatever its name. False when that cannot
  // be told (ZIP64, a directory or a local header that does not read).
  static bool ListedHeaderEnds(const Blob& blob, uint64_t zipStart, uint64_t record, std::vector<uint64_t>* ends);
};

}  // namespace noksi

#endif  // NOKSI_ZIP_DIRECTORY_H

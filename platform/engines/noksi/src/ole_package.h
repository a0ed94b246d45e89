// ole_package.h - the file an OLE1 packaged object (class "Package", as an
// RTF document embeds it) carries: its bytes and the name the packager
// writes it under before it opens it, which decides what runs it.
#ifndef NOKSI_OLE_PACKAGE_H
#define NOKSI_OLE_PACKAGE_H

#include <cstdint>
#include <string>

#include "blob.h"

namespace noksi {

struct PackagedFile {
  std::string name;     // base name of the file written out (its temporary path, else its source path, else the label)
  uint64_t offset = 0;  // of its bytes in the object
  uint64_t size = 0;
};

class OlePackage {
 public:
  // False when `object` is no OLE1 embedded Package object holding a file
  // whose bytes lie within it.
  static bool Read(const Blob& object, PackagedFile* out);
};

}  // namespace noksi

#endif  // NOKSI_OLE_PACKAGE_H

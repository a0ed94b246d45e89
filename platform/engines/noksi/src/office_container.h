// office_container.h - true types of documents that are containers: the
// compound files of Word, Excel and PowerPoint (and of encrypted Office
// Open XML) told apart by their streams (libgsf), and ZIP packages told
// apart by their members (libarchive): Office Open XML documents by their
// main part, XPS by its fixed pages, OpenDocument by its "mimetype" member.
// libmagic alone names many of them only "Composite Document File" or
// "Zip archive".
#ifndef NOKSI_OFFICE_CONTAINER_H
#define NOKSI_OFFICE_CONTAINER_H

#include <cstddef>
#include <cstdint>

#include "noksi/nkapi.h"

namespace noksi {

class OfficeContainer {
 public:
  // Refines `type` from the whole of the bytes when they are a compound file
  // or a ZIP package of a known kind; otherwise leaves it. Sets *encrypted
  // for a compound file holding an encrypted Office Open XML package.
  static void Refine(const uint8_t* data, size_t size, NKDTYPE* type, bool* encrypted);
};

}  // namespace noksi

#endif  // NOKSI_OFFICE_CONTAINER_H

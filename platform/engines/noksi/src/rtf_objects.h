// rtf_objects.h - the objects an RTF document embeds (OLE objects and
// packaged files in \objdata groups, written as hex digits or \bin runs),
// decoded to the bytes a word processor loads: libclamav is not asked to
// take documents apart, and the hex digits hide what they hold from its
// signatures.
#ifndef NOKSI_RTF_OBJECTS_H
#define NOKSI_RTF_OBJECTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "blob.h"

namespace noksi {

class RtfObjects {
 public:
  // Decodes every \objdata group of `rtf`, in chunks, each object into a
  // blob of its own (in memory up to `memoryLimit`, else a temporary file in
  // `folder`). False when the bytes cannot be read or kept.
  static bool Decode(const Blob& rtf, size_t memoryLimit, const std::string& folder, std::vector<Blob>* objects);
};

}  // namespace noksi

#endif  // NOKSI_RTF_OBJECTS_H

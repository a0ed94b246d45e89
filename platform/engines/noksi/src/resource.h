// resource.h - engine resources (NKHANDLE): bytes of a file or of a caller's
// memory block, with a read position.
//
// A file resource holds its own copy of the file's bytes, so that cleaning
// can rewrite the file while the resource stays readable. A memory resource
// points at the caller's block, which must stay alive until it is closed.
#ifndef NOKSI_RESOURCE_H
#define NOKSI_RESOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "noksi/nkapi.h"

namespace noksi {

constexpr uint32_t kResourceMagic = 0x4E4B5253;  // "NKRS"

struct ResourceOwner {
  std::vector<uint8_t> bytes;  // file resources only
};

// Opens a memory block (no copy). Never null.
NKHANDLE* OpenMemoryResource(const void* data, size_t size);
// Reads a file; null with *status set when it cannot be read.
NKHANDLE* OpenFileResource(const char* path, int* status);
// Replaces the bytes of a file resource (after cleaning).
void ReplaceResourceBytes(NKHANDLE* handle, std::vector<uint8_t> bytes);
void CloseResource(NKHANDLE* handle);
bool IsResource(const NKHANDLE* handle);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out);
// Replaces a file's content; false on a write error.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace noksi

#endif  // NOKSI_RESOURCE_H

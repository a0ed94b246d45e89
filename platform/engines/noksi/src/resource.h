// resource.h - engine resources (NKHANDLE): bytes of a file or of a caller's
// memory block, with a read position.
//
// A file resource keeps the file open and reads it in place (data stays
// null): a file of any size costs the resource nothing. When cleaning
// rewrites the file, the resource is refreshed to its new size. A memory
// resource points at the caller's block, which must stay alive until it is
// closed.
#ifndef NOKSI_RESOURCE_H
#define NOKSI_RESOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "blob.h"
#include "noksi/nkapi.h"

namespace noksi {

constexpr uint32_t kResourceMagic = 0x4E4B5253;  // "NKRS"

// Opens a memory block (no copy). Never null.
NKHANDLE* OpenMemoryResource(const void* data, size_t size);
// Opens a file; null with *status set when it cannot be opened.
NKHANDLE* OpenFileResource(const char* path, int* status);
// Takes a file resource's new size after its file was rewritten.
void RefreshFileResource(NKHANDLE* handle);
// Reads up to count bytes at offset; the number read or -1.
long long ReadResourceAt(const NKHANDLE* handle, uint64_t offset, void* out, size_t count);
void CloseResource(NKHANDLE* handle);
bool IsResource(const NKHANDLE* handle);

// Replaces a file's content with a blob's, copied in chunks; false on a
// read or write error.
bool ReplaceFileContent(const std::string& path, const Blob& bytes);

}  // namespace noksi

#endif  // NOKSI_RESOURCE_H

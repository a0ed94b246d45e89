// resource.cpp - opening, reading and closing engine resources.
#include "resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace noksi {

namespace {

NKHANDLE* NewHandle(uint32_t kind) {
  NKHANDLE* handle = new (std::nothrow) NKHANDLE;
  if (handle == nullptr) return nullptr;
  memset(handle, 0, sizeof(*handle));
  handle->magic = kResourceMagic;
  handle->kind = kind;
  // Zero is a valid descriptor, so -1 marks a handle without a file; ReadResourceAt and
  // CloseResource branch on the sign.
  handle->fd = -1;
  return handle;
}

}  // namespace

// Opening empties the file before the blob is read, so the blob must not draw on that same file.
// Without O_CREAT, a missing file is an error.
bool ReplaceFileContent(const std::string& path, const Blob& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ReadChunks(bytes, 1 << 20, [fd](const uint8_t* data, size_t size) { return WriteFully(fd, data, size); });
  // Closing comes first so the descriptor is released even after a failed copy.
  return close(fd) == 0 && ok;
}

NKHANDLE* OpenMemoryResource(const void* data, size_t size) {
  NKHANDLE* handle = NewHandle(NK_RESOURCE_MEMORY);
  if (handle == nullptr) return nullptr;
  handle->data = static_cast<const uint8_t*>(data);
  handle->size = size;
  return handle;
}

NKHANDLE* OpenFileResource(const char* path, int* status) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  // The order matters: st is read only once fstat has filled it.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    *status = NK_ERR_IO;
    return nullptr;
  }
  NKHANDLE* handle = NewHandle(NK_RESOURCE_FILE);
  char* copy = strdup(path);
  // One cleanup serves either failure, since free and delete accept null.
  if (handle == nullptr || copy == nullptr) {
    close(fd);
    free(copy);
    delete handle;
    *status = NK_ERR_NO_MEMORY;
    return nullptr;
  }
  handle->fd = fd;
  handle->size = static_cast<uint64_t>(st.st_size);
  handle->path = copy;
  *status = NK_OK;
  return handle;
}

// Does nothing for a memory resource, whose fd is -1.
void RefreshFileResource(NKHANDLE* handle) {
  struct stat st;
  if (handle->fd < 0 || fstat(handle->fd, &st) != 0) return;
  handle->size = static_cast<uint64_t>(st.st_size);
  // A position of 900 in a file cut to 600 bytes becomes 600.
  if (handle->position > handle->size) handle->position = handle->size;
}

long long ReadResourceAt(const NKHANDLE* handle, uint64_t offset, void* out, size_t count) {
  if (offset >= handle->size) return 0;
  // Subtracting avoids overflow in offset + count: size 100, offset 90 and count 50 leave 10.
  if (count > handle->size - offset) count = static_cast<size_t>(handle->size - offset);
  if (handle->fd < 0) {
    if (count != 0) memcpy(out, handle->data + offset, count);
    return static_cast<long long>(count);
  }
  size_t done = 0;
  while (done < count) {
    ssize_t got =
        pread(handle->fd, static_cast<uint8_t*>(out) + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // The file ended before its recorded size; the short count is returned.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long long>(done);
}

// Frees the path copy, but leaves a memory resource's block to its caller.
void CloseResource(NKHANDLE* handle) {
  handle->magic = 0;
  if (handle->fd >= 0) close(handle->fd);
  free(handle->path);
  delete handle;
}

bool IsResource(const NKHANDLE* handle) { return handle != nullptr && handle->magic == kResourceMagic; }

}  // namespace noksi

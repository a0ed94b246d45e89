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
  handle->fd = -1;
  return handle;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Read straight into a buffer of the file's size (one allocation, no
  // copies); a file that grows meanwhile is read on to its end.
  struct stat info;
  size_t room = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0;
  out->resize(room + 1);
  size_t done = 0;
  while (true) {
    if (done == out->size()) out->resize(out->size() + 65536);
    ssize_t got = read(fd, out->data() + done, out->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      out->clear();
      return false;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  out->resize(done);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return close(fd) == 0;
}

NKHANDLE* OpenMemoryResource(const void* data, size_t size) {
  NKHANDLE* handle = NewHandle(NK_RESOURCE_MEMORY);
  if (handle == nullptr) return nullptr;
  handle->data = static_cast<const uint8_t*>(data);
  handle->size = size;
  return handle;
}

NKHANDLE* OpenFileResource(const char* path, int* status) {
  auto* owner = new (std::nothrow) ResourceOwner;
  if (owner == nullptr) {
    *status = NK_ERR_NO_MEMORY;
    return nullptr;
  }
  if (!ReadWholeFile(path, &owner->bytes)) {
    delete owner;
    *status = NK_ERR_IO;
    return nullptr;
  }
  NKHANDLE* handle = NewHandle(NK_RESOURCE_FILE);
  if (handle == nullptr) {
    delete owner;
    *status = NK_ERR_NO_MEMORY;
    return nullptr;
  }
  handle->owner = owner;
  handle->data = owner->bytes.data();
  handle->size = owner->bytes.size();
  handle->path = strdup(path);
  *status = NK_OK;
  return handle;
}

void ReplaceResourceBytes(NKHANDLE* handle, std::vector<uint8_t> bytes) {
  auto* owner = static_cast<ResourceOwner*>(handle->owner);
  if (owner == nullptr) return;
  owner->bytes = std::move(bytes);
  handle->data = owner->bytes.data();
  handle->size = owner->bytes.size();
  if (handle->position > handle->size) handle->position = handle->size;
}

void CloseResource(NKHANDLE* handle) {
  handle->magic = 0;
  delete static_cast<ResourceOwner*>(handle->owner);
  free(handle->path);
  delete handle;
}

bool IsResource(const NKHANDLE* handle) { return handle != nullptr && handle->magic == kResourceMagic; }

}  // namespace noksi

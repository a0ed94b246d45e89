// osmem.cpp - movable memory handles over the process-wide handle table.
#include "notes/osmem.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "block_extents.h"
#include "handle_table.h"
#include "os_internal.h"

namespace notes_sa {

DHANDLE NextHandleNumber() {
  static std::atomic<DHANDLE> next{1};
  DHANDLE handle = next.fetch_add(1);
  if (handle == 0) handle = next.fetch_add(1);  // after wrap-around
  return handle;
}

namespace {

// A block's bytes: a small block's inside the block itself, so that its
// handle's object and its bytes are one allocation (most item values are a
// few dozen bytes, and a note's copy allocates and frees one per item);
// larger ones on the heap. Sized and resized as a std::vector<char> is.
class BlockBytes {
 public:
  static constexpr size_t kInlineBytes = 64;

  BlockBytes() = default;
  BlockBytes(const BlockBytes&) = delete;
  BlockBytes& operator=(const BlockBytes&) = delete;

  size_t size() const { return size_; }
  char* data() { return heap_ ? heap_.get() : inline_; }
  const char* data() const { return heap_ ? heap_.get() : inline_; }
  // n zero bytes (on a new block). Throws std::bad_alloc.
  void AssignZeros(size_t n) {
    Reserve(n);
    std::memset(data(), 0, n);
    size_ = n;
  }
  // head's bytes, tail's, then one zero byte (on a new block). Throws
  // std::bad_alloc.
  void AssignFilled(const char* head, size_t headLength, const char* tail, size_t tailLength) {
    Reserve(headLength + tailLength + 1);
    char* out = data();
    if (headLength) std::memcpy(out, head, headLength);
    if (tailLength) std::memcpy(out + headLength, tail, tailLength);
    out[headLength + tailLength] = 0;
    size_ = headLength + tailLength + 1;
  }
  // Keeps the first bytes and zero-fills the new ones; room grows at least
  // twofold, as a vector's does. Throws std::bad_alloc (nothing changed).
  void Resize(size_t n) {
    if (n > capacity_) {
      const size_t room = std::max(n, 2 * capacity_);
      std::unique_ptr<char[]> grown(new char[room]);
      std::memcpy(grown.get(), data(), size_);
      heap_ = std::move(grown);
      capacity_ = room;
    }
    if (n > size_) std::memset(data() + size_, 0, n - size_);
    size_ = n;
  }

 private:
  void Reserve(size_t n) {
    if (n <= capacity_) return;
    heap_.reset(new char[n]);
    capacity_ = n;
  }
  size_t size_ = 0;
  size_t capacity_ = kInlineBytes;
  std::unique_ptr<char[]> heap_;  // null while the bytes fit inline_
  char inline_[kInlineBytes];
};

struct MemoryBlock {
  WORD type = 0;
  BlockBytes bytes;
  std::atomic<int> locks{0};
};

HandleTable<MemoryBlock>& Blocks() {
  static HandleTable<MemoryBlock> table;
  return table;
}

// Where each block's bytes lie (see BlockBytesFrom).
BlockExtents& Extents() {
  static BlockExtents extents;
  return extents;
}

// A block's usable bytes are its size without the spare byte.
void FileExtent(const BlockBytes& bytes) {
  Extents().Add(reinterpret_cast<uintptr_t>(bytes.data()), bytes.size() - 1);
}
void UnfileExtent(const BlockBytes& bytes) {
  Extents().Remove(reinterpret_cast<uintptr_t>(bytes.data()), bytes.size() - 1);
}

}  // namespace

bool BlockBytesFrom(const void* address, size_t* bytes) {
  return address && Extents().BytesFrom(reinterpret_cast<uintptr_t>(address), bytes);
}

bool CopyBlockStart(DHANDLE handle, void* out, size_t length) {
  bool copied = false;
  Blocks().Visit(handle, [&](const MemoryBlock& block) {
    if (block.bytes.size() - 1 < length) return;
    std::memcpy(out, block.bytes.data(), length);
    copied = true;
  });
  return copied;
}

STATUS MemAllocFilled(WORD type, const void* head, DWORD headLength, const void* tail, DWORD tailLength,
                      DHANDLE* retHandle) {
  if (!retHandle || tailLength > 0xFFFFFFFFu - headLength) return ERR_SA_BAD_ARGUMENT;
  *retHandle = NULLHANDLE;
  auto block = std::make_shared<MemoryBlock>();
  block->type = type;
  try {
    // The same spare zero byte as OSMemAlloc's.
    block->bytes.AssignFilled(static_cast<const char*>(head), headLength, static_cast<const char*>(tail), tailLength);
  } catch (const std::bad_alloc&) {
    return ERR_SA_NO_MEMORY;
  }
  FileExtent(block->bytes);
  *retHandle = Blocks().Add(std::move(block));
  return NOERROR;
}

STATUS MemAllocCopyOf(DHANDLE source, DWORD maxLength, DHANDLE* retHandle, DWORD* retLength) {
  if (!retHandle || !retLength) return ERR_SA_BAD_ARGUMENT;
  *retHandle = NULLHANDLE;
  *retLength = 0;
  auto block = Blocks().Get(source);
  if (!block) return ERR_SA_INVALID_HANDLE;
  size_t size = block->bytes.size() - 1;
  DWORD length = static_cast<DWORD>(maxLength < size ? maxLength : size);
  STATUS status = MemAllocFilled(0, block->bytes.data(), length, nullptr, 0, retHandle);
  if (status == NOERROR) *retLength = length;
  return status;
}

bool CopyBlockBytes(DHANDLE handle, DWORD maxLength, std::string* out) {
  auto block = Blocks().Get(handle);
  if (!block) return false;
  size_t size = block->bytes.size() - 1;
  out->assign(block->bytes.data(), maxLength < size ? maxLength : size);
  return true;
}

size_t AppendBlockBytes(DHANDLE handle, DWORD maxLength, std::string* out) {
  auto block = Blocks().Get(handle);
  if (!block) return 0;
  size_t size = block->bytes.size() - 1;
  size_t taken = maxLength < size ? maxLength : size;
  out->append(block->bytes.data(), taken);
  return taken;
}

}  // namespace notes_sa

using notes_sa::Blocks;
using notes_sa::FileExtent;
using notes_sa::UnfileExtent;
using notes_sa::MemoryBlock;

STATUS OSMemAlloc(WORD type, DWORD size, DHANDLE* retHandle) {
  if (!retHandle) return ERR_SA_BAD_ARGUMENT;
  *retHandle = NULLHANDLE;
  auto block = std::make_shared<MemoryBlock>();
  block->type = type;
  try {
    // One spare byte so that a zero-size block still has an address.
    block->bytes.AssignZeros(static_cast<size_t>(size) + 1);
  } catch (const std::bad_alloc&) {
    return ERR_SA_NO_MEMORY;
  }
  FileExtent(block->bytes);
  *retHandle = Blocks().Add(std::move(block));
  return NOERROR;
}

STATUS OSMemRealloc(DHANDLE handle, DWORD newSize) {
  auto block = Blocks().Get(handle);
  if (!block) return ERR_SA_INVALID_HANDLE;
  UnfileExtent(block->bytes);
  STATUS status = NOERROR;
  try {
    block->bytes.Resize(static_cast<size_t>(newSize) + 1);
  } catch (const std::bad_alloc&) {
    status = ERR_SA_NO_MEMORY;
  }
  FileExtent(block->bytes);
  return status;
}

DWORD OSMemGetSize(DHANDLE handle) {
  DWORD size = 0;
  Blocks().Visit(handle, [&size](const MemoryBlock& block) { size = static_cast<DWORD>(block.bytes.size() - 1); });
  return size;
}

void* OSLockObject(DHANDLE handle) {
  void* bytes = nullptr;
  Blocks().Visit(handle, [&bytes](MemoryBlock& block) {
    ++block.locks;
    bytes = block.bytes.data();
  });
  return bytes;
}

BOOL OSUnlockObject(DHANDLE handle) {
  return Blocks().Visit(handle, [](MemoryBlock& block) {
    if (block.locks > 0) --block.locks;
  }) ? TRUE : FALSE;
}

STATUS OSMemFree(DHANDLE handle) {
  auto block = Blocks().Remove(handle);
  if (!block) return ERR_SA_INVALID_HANDLE;
  UnfileExtent(block->bytes);
  return NOERROR;
}

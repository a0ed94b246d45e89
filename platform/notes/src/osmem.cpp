// osmem.cpp - movable memory handles over the process-wide handle table.
#include "notes/osmem.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "handle_table.h"

namespace notes_sa {

DHANDLE NextHandleNumber() {
  static std::atomic<DHANDLE> next{1};
  DHANDLE handle = next.fetch_add(1);
  if (handle == 0) handle = next.fetch_add(1);  // after wrap-around
  return handle;
}

namespace {

struct MemoryBlock {
  WORD type = 0;
  std::vector<char> bytes;
  std::atomic<int> locks{0};
};

HandleTable<MemoryBlock>& Blocks() {
  static HandleTable<MemoryBlock> table;
  return table;
}

}  // namespace
}  // namespace notes_sa

using notes_sa::Blocks;
using notes_sa::MemoryBlock;

STATUS OSMemAlloc(WORD type, DWORD size, DHANDLE* retHandle) {
  if (!retHandle) return ERR_SA_BAD_ARGUMENT;
  *retHandle = NULLHANDLE;
  auto block = std::make_shared<MemoryBlock>();
  block->type = type;
  try {
    // One spare byte so that a zero-size block still has an address.
    block->bytes.assign(static_cast<size_t>(size) + 1, 0);
  } catch (const std::bad_alloc&) {
    return ERR_SA_NO_MEMORY;
  }
  *retHandle = Blocks().Add(std::move(block));
  return NOERROR;
}

STATUS OSMemRealloc(DHANDLE handle, DWORD newSize) {
  auto block = Blocks().Get(handle);
  if (!block) return ERR_SA_INVALID_HANDLE;
  try {
    block->bytes.resize(static_cast<size_t>(newSize) + 1, 0);
  } catch (const std::bad_alloc&) {
    return ERR_SA_NO_MEMORY;
  }
  return NOERROR;
}

DWORD OSMemGetSize(DHANDLE handle) {
  auto block = Blocks().Get(handle);
  return block ? static_cast<DWORD>(block->bytes.size() - 1) : 0;
}

void* OSLockObject(DHANDLE handle) {
  auto block = Blocks().Get(handle);
  if (!block) return nullptr;
  ++block->locks;
  return block->bytes.data();
}

BOOL OSUnlockObject(DHANDLE handle) {
  auto block = Blocks().Get(handle);
  if (!block) return FALSE;
  if (block->locks > 0) --block->locks;
  return TRUE;
}

STATUS OSMemFree(DHANDLE handle) {
  return Blocks().Remove(handle) ? NOERROR : ERR_SA_INVALID_HANDLE;
}

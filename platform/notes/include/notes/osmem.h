// osmem.h - movable memory handles.
//
// A memory handle names a block the caller locks to get its address. Item
// values of open notes live in such blocks: a BLOCKID is a pool handle plus a
// byte offset, and OSLockBlock gives the address of the value.
#ifndef NOTES_OSMEM_H
#define NOTES_OSMEM_H

#include "notes/global.h"

NOTES_BEGIN_C

// Allocates size bytes (zeroed). type is recorded but has no meaning here.
NOTES_API STATUS OSMemAlloc(WORD type, DWORD size, DHANDLE* retHandle);
// Changes the size of a block, keeping its bytes.
NOTES_API STATUS OSMemRealloc(DHANDLE handle, DWORD newSize);
// The size of a block, or 0 for an unknown handle.
NOTES_API DWORD OSMemGetSize(DHANDLE handle);
// The address of a block; null for an unknown handle. Locks nest.
NOTES_API void* OSLockObject(DHANDLE handle);
// Undoes one OSLockObject; FALSE when the handle is unknown.
NOTES_API BOOL OSUnlockObject(DHANDLE handle);
// Frees a block (also one that is still locked).
NOTES_API STATUS OSMemFree(DHANDLE handle);

NOTES_END_C

#define OSLockBlock(type, blockid) ((type*)(((char*)OSLockObject((blockid).pool)) + (blockid).block))
#define OSUnlockBlock(blockid) OSUnlockObject((blockid).pool)

#endif  // NOTES_OSMEM_H

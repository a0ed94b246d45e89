// os_internal.h - helpers the OS families of the stand-in share: notes.ini
// access from C++, the program folder and the server console log.
#ifndef NOTES_SRC_OS_INTERNAL_H
#define NOTES_SRC_OS_INTERNAL_H

#include <cstddef>
#include <string>

#include "notes/global.h"

namespace notes_sa {

// How many bytes of its memory block (OSMemAlloc) lie from address on;
// false when address is in no block. Readers of a bare pointer into a block
// (a compiled formula inside an item value) stay within what this says.
bool BlockBytesFrom(const void* address, size_t* bytes);
// The first min(maxLength, size) bytes of a block, as OSLockObject, a copy
// and OSUnlockObject would read them; false for an unknown handle.
bool CopyBlockBytes(DHANDLE handle, DWORD maxLength, std::string* out);
// The same bytes appended to out; how many (0 for an unknown handle).
size_t AppendBlockBytes(DHANDLE handle, DWORD maxLength, std::string* out);

// Copies the first length bytes of a memory block into out with one look-up
// of the handle and without counting a lock; false when the handle names no
// block or the block is shorter. For readers of a block's leading word.
bool CopyBlockStart(DHANDLE handle, void* out, size_t length);

// A new block (as an item value's: memory type 0) holding the first
// min(maxLength, size) bytes of a block, as CopyBlockBytes reads them,
// copied once with no copy in between. ERR_SA_INVALID_HANDLE for an
// unknown handle.
STATUS MemAllocCopyOf(DHANDLE source, DWORD maxLength, DHANDLE* retHandle, DWORD* retLength);

// OSMemAlloc of headLength + tailLength bytes filled with the two pieces,
// copied once: no zeroed block written over, no lock of the new handle.
STATUS MemAllocFilled(WORD type, const void* head, DWORD headLength, const void* tail, DWORD tailLength,
                      DHANDLE* retHandle);

// Reads and writes the variables of "<data directory>/notes.ini".
class IniFile {
 public:
  // The value of name in section [Notes] (any case); false when not set or
  // the runtime is not started.
  static bool Get(const std::string& name, std::string* value);
  // The same into a buffer of size bytes (size > 0, at most size - 1 bytes
  // and a terminator; empty when not set), or as the number at its start.
  static bool GetInto(const char* name, char* buffer, size_t size);
  static bool GetLong(const char* name, long* number);
  // A read scope of the calling thread (nested scopes count as one).
  static void BeginReadScope();
  static void EndReadScope();
  // Sets (value non-null) or removes (value null) a variable: the file is
  // rewritten under an fcntl lock on "<data>/.notes.ini.lock" and renamed
  // into place.
  static STATUS Set(const std::string& name, const char* value);
};

// The Domino program folder: notes.ini "NotesProgram", else the folder of
// the running executable.
std::string ProgramDirectory();

// Appends one line "MM/DD/YYYY HH:MM:SS  <text>\n" (local time) to
// "<data directory>/console.log" with a single O_APPEND write, so lines of
// concurrent processes never interleave. Does nothing before runtime start.
void AppendConsoleLog(const std::string& text);

// Add-in runtime (addin.cpp). The runtime start installs the quit handlers
// for SIGTERM and SIGINT (only where the signal has its default action) and
// takes the task name from argv[0] unless AddInSetTaskName named it.
void InstallQuitSignalHandlers();
void SetTaskNameFromProgram(const char* argv0);
std::string CurrentTaskName();
// Drops every status line of the process and its published file
// (addin_status.cpp); called when the runtime stops.
void RemoveStatusLines();
// Forgets a received quit signal and the console-queue watch (tests only).
void ResetQuitStateForTests();

// Extension Manager (em.cpp): registers its start and stop with the runtime
// hooks; called by the runtime's first start.
void InstallExtensionManagerHooks();

}  // namespace notes_sa

#endif  // NOTES_SRC_OS_INTERNAL_H

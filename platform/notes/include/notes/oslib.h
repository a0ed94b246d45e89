// oslib.h - library and program loading, and network path names.
#ifndef NOTES_OSLIB_H
#define NOTES_OSLIB_H

#include "notes/global.h"

#ifndef NOTES_HMODULE_DEFINED
#define NOTES_HMODULE_DEFINED
typedef DHANDLE HMODULE;  // a library loaded with OSLoadLibrary
#endif

// Sizes of the parts OSPathNetParse writes (each includes the terminator).
#define MAXPATH 256
#define MAXUSERNAME 256

NOTES_BEGIN_C

// Loads a shared library. A name without '/' is looked for in the program
// folder (notes.ini "NotesProgram", else the folder of the running program),
// then by the system's library search. *retEntryPoint (when not null) gets
// the address of the library's exported "MainEntryPoint", null when it has
// none (null means: do not call). flags is not used.
NOTES_API STATUS OSLoadLibrary(const char* libraryName, DWORD flags, HMODULE* retModule, void** retEntryPoint);
// The address of an exported symbol; ERR_SA_FILE_NOT_FOUND when it is missing.
NOTES_API STATUS OSGetLibraryProc(HMODULE module, const char* symbol, void** retAddress);
NOTES_API STATUS OSFreeLibrary(HMODULE module);

// Starts a program without waiting for it. args is one text of arguments
// separated by blanks; a double-quoted part is one argument (quotes removed).
// No shell is involved. program without '/' is taken from folder (or the
// program folder when folder is null or empty). The child runs in folder
// when given. ERR_SA_FILE_NOT_FOUND when the program cannot be started.
// flags is not used.
NOTES_API STATUS OSLoadProgram(const char* program, const char* folder, const char* args, WORD flags);

// Splits "server!!path" into its parts; a path without "!!" gives an empty
// server. Each output buffer (null allowed) takes MAXPATH bytes; the port is
// always empty. ERR_SA_BUFFER_TOO_SMALL when a part does not fit.
NOTES_API STATUS OSPathNetParse(const char* pathName, char* retPort, char* retServer, char* retFile);

NOTES_END_C

#endif  // NOTES_OSLIB_H

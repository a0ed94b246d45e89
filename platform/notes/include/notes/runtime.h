// runtime.h - start and stop of the Domino C API stand-in in a process.
//
// A process finds its data directory from a first argument "=<path of
// notes.ini>" (the form the server program takes) or else from the
// environment variable NOTES_DATA_DIR; notes.ini is "<data directory>/notes.ini".
// NotesInitExtended also starts the Extension Manager of the process (the
// libraries named by EXTMGR_ADDINS).
#ifndef NOTES_RUNTIME_H
#define NOTES_RUNTIME_H

#include "notes/global.h"

NOTES_BEGIN_C

// Starts the runtime; ERR_SA_NO_DATA_DIRECTORY when no data directory is
// named or it does not exist. Calls after the first only count a reference.
NOTES_API STATUS NotesInitExtended(int argc, char** argv);
// Stops the runtime once every NotesInitExtended has been matched.
NOTES_API void NotesTerm(void);
NOTES_API STATUS NotesInitThread(void);
NOTES_API void NotesTermThread(void);

// The data directory as a native path without a trailing slash; empty text
// when the runtime was not started.
NOTES_API void OSGetDataDirectory(char* retPath /* >= 256 bytes */);
NOTES_API void OSGetIniFileName(char* retPath /* >= 256 bytes */);

NOTES_END_C

#endif  // NOTES_RUNTIME_H

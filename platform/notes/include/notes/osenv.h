// osenv.h - notes.ini variables and the texts of status words.
//
// notes.ini is one file shared by every process of a data directory:
// "<data directory>/notes.ini" in Domino form (section "[Notes]", lines
// Key=Value). Names are matched without regard to ASCII case. Every read
// outside a read scope (below) looks at the file as it is now, so a write by
// one process is seen by the next read of any other. A variable that is not
// set is told apart from one set to an empty text by the BOOL of
// OSGetEnvironmentString.
#ifndef NOTES_OSENV_H
#define NOTES_OSENV_H

#include "notes/global.h"

NOTES_BEGIN_C

// The text of a variable, at most bufSize - 1 bytes, always terminated.
// TRUE when the variable is set (also to an empty text); FALSE (and an empty
// buffer) when it is not set, the runtime is not started or an argument is
// null.
NOTES_API BOOL OSGetEnvironmentString(const char* name, char* retBuf, WORD bufSize);
// The number at the start of a variable's text (strtol base 10); 0 when the
// variable is not set or does not start with a number.
NOTES_API long OSGetEnvironmentLong(const char* name);
NOTES_API int OSGetEnvironmentInt(const char* name);

// A read scope of the calling thread, for work that reads many variables
// for one item (a mail, an event): the first read of the scope looks at the
// file as it is now; the scope's later reads give what that look found,
// without looking again, unless this process rewrote the file or another
// version was read meanwhile. Scopes nest; every Begin needs its End on the
// same thread.
NOTES_API void NotesSAIniReadScopeBegin(void);
NOTES_API void NotesSAIniReadScopeEnd(void);

// Sets a variable to a text; a null value removes the variable. The file is
// rewritten under a lock and renamed into place, so readers always see a
// whole file. ERR_SA_BAD_ARGUMENT for a null or empty name or a name or value
// holding '=', CR, LF or a zero byte where it cannot be stored.
NOTES_API STATUS OSSetEnvironmentVariable(const char* name, const char* value);
NOTES_API STATUS OSSetEnvironmentInt(const char* name, int value);

// The text of a status word (the caller masks it with ERR_MASK first; the
// high bits are ignored anyway): a known text or "Error code <n>". Writes at
// most bufSize - 1 bytes and a terminator; returns the text length.
// module is not used (the texts are the stand-in's own).
NOTES_API WORD OSLoadString(DHANDLE module, STATUS status, char* retBuf, WORD bufSize);

NOTES_END_C

#endif  // NOTES_OSENV_H

// em.h - the Extension Manager: handlers called before and after hooked
// operations (note opens and updates) in the process that performs them.
//
// At runtime start every process loads the libraries named by notes.ini
// EXTMGR_ADDINS (a comma list; a name without '/' is looked for in the
// program folder: notes.ini "NotesProgram", else the folder of the running
// program; "x" is also tried as "libx.so") and calls each library's exported
// "STATUS MainEntryPoint(void)" once, where it registers its handlers. A
// library that cannot be loaded is logged to the console log and skipped.
#ifndef NOTES_EM_H
#define NOTES_EM_H

#include <stdarg.h>

#include "notes/global.h"

// Events.
#define EM_NSFNOTEOPEN 5
#define EM_NSFNOTEOPENBYUNID 10
#define EM_NSFNOTEUPDATE 47
#define EM_NSFNOTEOPENEXTENDED 64
#define EM_NSFNOTEUPDATEXTENDED 102

// EMRegister flags: which notifications a handler wants.
#define EM_REG_BEFORE 0x0001
#define EM_REG_AFTER 0x0002
// EMRECORD.NotificationType.
#define EM_BEFORE 0
#define EM_AFTER 1

// Update flag in the update events' second argument: the note is deleted.
// NSFNoteDelete and NSFNoteHardDelete raise EM_NSFNOTEUPDATE before and after
// with a handle of the note as stored and their flags | this flag.
#define EM_UPDATE_FLAG_DELETED 0x8000

// What a handler gets. Ap holds the hooked call's arguments in order; the
// handler reads them with va_arg (updates 47 and 102: DHANDLE note, WORD
// update flags passed as int; opens 5 and 10: database handle, note id or
// UNID pointer, open flags, DHANDLE* note; open 64: database handle, note
// id, open flags, reserved, reserved, DHANDLE* note). Status is the
// operation's status (after-notifications only; 0 before).
typedef struct {
  WORD EId;
  WORD NotificationType;
  STATUS Status;
  va_list Ap;
} EMRECORD;

typedef STATUS (*EMHANDLER)(EMRECORD* record);
typedef DWORD HEMREGISTRATION;

NOTES_BEGIN_C

// A new recursion id (never 0). Handlers registered with one id are not
// called again on a thread that is already inside one of them.
NOTES_API STATUS EMCreateRecursionID(WORD* retRecursionId);
// Registers handler for eventId; flags EM_REG_BEFORE and/or EM_REG_AFTER.
// ERR_SA_BAD_ARGUMENT for a null handler, no flag or a null result pointer.
NOTES_API STATUS EMRegister(WORD eventId, DWORD flags, EMHANDLER handler, WORD recursionId,
                            HEMREGISTRATION* retRegistration);
NOTES_API STATUS EMDeregister(HEMREGISTRATION registration);

NOTES_END_C

#endif  // NOTES_EM_H

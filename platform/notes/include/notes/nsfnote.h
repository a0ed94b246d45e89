// nsfnote.h - notes (documents and design notes) of the Domino C API stand-in.
//
// An open note is an in-memory copy: items change only the copy, and
// NSFNoteUpdate writes the whole note in one transaction. A new note has id 0
// until its first update. Opens raise the Extension Manager events 5, 10 and
// 64 after the open; updates raise 47 (NSFNoteUpdate) and 102
// (NSFNoteUpdateExtended) before and after, and items a before-handler sets
// are stored by the update that follows.
#ifndef NOTES_NSFNOTE_H
#define NOTES_NSFNOTE_H

#include "notes/global.h"
#include "notes/nsfdb.h"

// NSFNoteGetInfo / NSFNoteSetInfo selectors.
#define _NOTE_DB 0
#define _NOTE_ID 1
#define _NOTE_OID 2
#define _NOTE_CLASS 3
#define _NOTE_MODIFIED 4
#define _NOTE_FLAGS 7
#define _NOTE_PARENT_NOTEID 10
#define _NOTE_RESPONSE_COUNT 11

// Open flags.
#define OPEN_SUMMARY 0x0001
#define OPEN_NOVERIFYDEFAULT 0x0002
#define OPEN_EXPAND 0x0004
#define OPEN_NOOBJECTS 0x0008
#define OPEN_RAW_RFC822_TEXT 0x01000000
#define OPEN_RAW_MIME_PART 0x02000000
#define OPEN_RAW_MIME (OPEN_RAW_RFC822_TEXT | OPEN_RAW_MIME_PART)

// NSFNoteUpdate of a note opened with OPEN_SUMMARY (it holds its summary
// items only: stored, it would lose the others); nothing is written.
#define ERR_SA_NOTE_INCOMPLETE (ERR_SA_BASE + 0x30)

// Update and delete flags.
#define UPDATE_FORCE 0x0001
#define UPDATE_NAME_KEY_WARNING 0x0002
#define UPDATE_NOCOMMIT 0x0004
#define UPDATE_NOREVISION 0x0100
// Extension Manager update-flag bit: the update is the deletion of a note.
#define UPDATE_DELETED 0x8000

NOTES_BEGIN_C

NOTES_API STATUS NSFNoteCreate(DBHANDLE hDB, NOTEHANDLE* rethNote);
// ERR_SA_NOTE_NOT_FOUND for an id that is not stored, ERR_SA_NOTE_DELETED
// for a deleted note. With OPEN_SUMMARY the note holds its summary items
// only (the others are not copied) and cannot be updated.
NOTES_API STATUS NSFNoteOpen(DBHANDLE hDB, NOTEID NoteID, WORD OpenFlags, NOTEHANDLE* rethNote);
NOTES_API STATUS NSFNoteOpenExt(DBHANDLE hDB, NOTEID NoteID, DWORD flags, NOTEHANDLE* rethNote);
NOTES_API STATUS NSFNoteOpenByUNID(DBHANDLE hDB, const UNID* pUNID, WORD flags, NOTEHANDLE* rethNote);
// Frees the in-memory copy and the item value blocks.
NOTES_API STATUS NSFNoteClose(NOTEHANDLE hNote);
// Stores the note: a new note gets an id, the OID sequence goes up by one
// and the sequence time and modified time become now.
NOTES_API STATUS NSFNoteUpdate(NOTEHANDLE hNote, WORD UpdateFlags);
NOTES_API STATUS NSFNoteUpdateExtended(NOTEHANDLE hNote, DWORD UpdateFlags);
// Soft deletion: the note disappears from opens and searches but keeps its
// items and can be restored with NSFNoteUndelete until NSFNoteHardDelete.
NOTES_API STATUS NSFNoteDelete(DBHANDLE hDB, NOTEID NoteID, WORD UpdateFlags);
// Final deletion (of a live or a soft-deleted note): only a deletion stub
// (id, UNID, time) stays for modified-note tables.
NOTES_API STATUS NSFNoteHardDelete(DBHANDLE hDB, NOTEID NoteID, DWORD Reserved);
// Restores a soft deletion (the stand-in's own call).
NOTES_API STATUS NSFNoteUndelete(DBHANDLE hDB, NOTEID NoteID);
NOTES_API void NSFNoteGetInfo(NOTEHANDLE hNote, WORD Type, void* retValue);
NOTES_API void NSFNoteSetInfo(NOTEHANDLE hNote, WORD Type, const void* Value);
// An in-memory copy with the same id and OID (set _NOTE_ID 0 and a new OID
// to store it as a new note); not stored.
NOTES_API STATUS NSFNoteCopy(NOTEHANDLE hSrcNote, NOTEHANDLE* rethDstNote);
// 0 when every item of the note has a valid value layout.
NOTES_API STATUS NSFNoteCheck(NOTEHANDLE hNote);
// Makes the note a response document of the note with ParentUNID in the same
// database, as Domino stores one: a summary item "$REF" of type
// TYPE_NOTEREF_LIST holding that one UNID (an earlier "$REF" is replaced), and
// the parent's note id for _NOTE_PARENT_NOTEID. Takes effect with the next
// NSFNoteUpdate. ERR_SA_NOTE_NOT_FOUND or ERR_SA_NOTE_DELETED when the parent
// is not a live note of the database, ERR_SA_BAD_ARGUMENT for a null UNID or
// the note's own UNID. The stand-in's own call.
NOTES_API STATUS NSFNoteMakeResponse(NOTEHANDLE hNote, const UNID* ParentUNID);
// The text form "%08X%08X%08X%08X" of a UNID (33 bytes with the zero).
NOTES_API void NSFUnidToText(const UNID* pUNID, char* retText /* >= 33 */);
NOTES_API BOOL NSFUnidFromText(const char* text, UNID* retUNID);

NOTES_END_C

#endif  // NOTES_NSFNOTE_H

// nif.h - design-note look-up, collections of views and folders, folder edits.
//
// A view or folder is a design note of class NOTE_CLASS_VIEW whose "$TITLE"
// holds its name ("Name|alias" names match by either part) and whose "$Flags"
// holds 'F' for a folder. A folder's entries are the notes put into it with
// FolderDocAdd; the folder "($SoftDeletions)" lists the database's soft
// deletions; a view lists every live document. Collections read note ids
// only, in ascending order.
#ifndef NOTES_NIF_H
#define NOTES_NIF_H

#include "notes/global.h"
#include "notes/nsfdb.h"

typedef DHANDLE HCOLLECTION;

#define DESIGN_FLAGS_ITEM "$Flags"
#define DESIGN_TITLE_ITEM "$TITLE"
#define DESIGN_FLAG_FOLDER_VIEW 'F'
#define DFLAGPAT_VIEWS_AND_FOLDERS "-G40n^"
#define SOFT_DELETIONS_FOLDER "($SoftDeletions)"

typedef struct {
  WORD Level;
  BYTE MinLevel;
  BYTE MaxLevel;
  DWORD Tumbler[32];
} COLLECTIONPOSITION;

#define NAVIGATE_CURRENT 0
#define NAVIGATE_NEXT 1
#define READ_MASK_NOTEID 0x00000001
#define SIGNAL_MORE_TO_DO 0x0020

NOTES_BEGIN_C

// The note id of the design note of that class and name; ERR_SA_NOTE_NOT_FOUND
// (ERR_NOT_FOUND in the real API) when there is none. The flag pattern is
// accepted; views and folders both match.
NOTES_API STATUS NIFFindDesignNoteExt(DBHANDLE hFile, const char* Name, WORD Class, const char* pszFlagsPattern,
                                      NOTEID* retNoteID, DWORD Options);
NOTES_API STATUS NIFFindDesignNote(DBHANDLE hFile, const char* Name, WORD Class, NOTEID* retNoteID);
NOTES_API STATUS NIFOpenCollection(DBHANDLE hViewDB, DBHANDLE hDataDB, NOTEID ViewNoteID, WORD OpenFlags,
                                   DHANDLE hUnreadList, HCOLLECTION* rethCollection, NOTEHANDLE* rethViewNote,
                                   UNID* retViewUNID, DHANDLE* rethCollapsedList, DHANDLE* rethSelectedList);
// Reads up to ReturnCount note ids (READ_MASK_NOTEID) after IndexPos into a
// new memory block of DWORDs; SIGNAL_MORE_TO_DO tells that more remain.
// IndexPos->Tumbler[0] counts the entries read so far (1-based position).
NOTES_API STATUS NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION* IndexPos, WORD SkipNavigator,
                                DWORD SkipCount, WORD ReturnNavigator, DWORD ReturnCount, DWORD ReturnMask,
                                DHANDLE* rethBuffer, WORD* retBufferLength, DWORD* retNumEntriesSkipped,
                                DWORD* retNumEntriesReturned, WORD* retSignalFlags);
NOTES_API STATUS NIFCloseCollection(HCOLLECTION hCollection);
NOTES_API STATUS FolderDocAdd(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID FolderNoteID, DHANDLE hTable, DWORD dwFlags);
NOTES_API STATUS FolderDocRemove(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID FolderNoteID, DHANDLE hTable,
                                 DWORD dwFlags);

NOTES_END_C

#endif  // NOTES_NIF_H

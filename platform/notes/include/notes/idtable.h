// idtable.h - ID tables: ordered sets of 32-bit note ids.
//
// Ids with the top bit set (deleted notes in modified-note tables) are
// ordinary members. Enumeration is in ascending order.
#ifndef NOTES_IDTABLE_H
#define NOTES_IDTABLE_H

#include "notes/global.h"

// A non-zero answer ends the enumeration and is returned by IDEnumerate.
typedef STATUS (*IDENUMERATEPROC)(void* Parameter, DWORD NoteID);

NOTES_BEGIN_C

// Alignment is accepted and ignored.
NOTES_API STATUS IDCreateTable(DWORD Alignment, DHANDLE* rethTable);
NOTES_API STATUS IDDestroyTable(DHANDLE hTable);
NOTES_API STATUS IDInsert(DHANDLE hTable, DWORD id, BOOL* retfInserted);
NOTES_API STATUS IDDelete(DHANDLE hTable, DWORD id, BOOL* retfDeleted);
NOTES_API BOOL IDIsPresent(DHANDLE hTable, DWORD id);
// 0 for an unknown handle.
NOTES_API DWORD IDEntries(DHANDLE hTable);
// Adds every id of hIDsToAdd to hTable.
NOTES_API STATUS IDInsertTable(DHANDLE hTable, DHANDLE hIDsToAdd);
// Removes every id of hIDsToDelete from hTable.
NOTES_API STATUS IDDeleteTable(DHANDLE hTable, DHANDLE hIDsToDelete);
NOTES_API STATUS IDDeleteAll(DHANDLE hTable);
NOTES_API STATUS IDTableCopy(DHANDLE hTable, DHANDLE* rethCopy);
NOTES_API STATUS IDEnumerate(DHANDLE hTable, IDENUMERATEPROC Routine, void* Parameter);
// fFirst TRUE: the smallest id; then each next one. FALSE at the end.
NOTES_API BOOL IDScan(DHANDLE hTable, BOOL fFirst, DWORD* retID);

NOTES_END_C

#endif  // NOTES_IDTABLE_H

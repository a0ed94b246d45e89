// nsfsearch.h - NSFSearch over a database or a folder of databases.
//
// Each note of the asked classes (modified after Since, when given) that the
// formula selects reaches the callback with its SEARCH_MATCH and, with
// SEARCH_SUMMARY, its summary items as an ITEM_TABLE:
//   ITEM_TABLE {u16 Length (whole table), u16 Items}
//   Items x ITEM {u16 NameLength, u16 ValueLength (with the type word)}
//   then every name and every value, packed, in item order.
// With SEARCH_FILETYPE over a directory handle the NoteClassMask is a file
// mask (FILE_DBANY, FILE_NOUPDIRS, FILE_RECURSE) and every database is one
// match whose summary holds the text item "$Path" (its canonical path).
#ifndef NOTES_NSFSEARCH_H
#define NOTES_NSFSEARCH_H

#include "notes/global.h"
#include "notes/formula.h"
#include "notes/nsfdb.h"

#define SEARCH_ALL_VERSIONS 0x0001
#define SEARCH_SUMMARY 0x0002
#define SEARCH_FILETYPE 0x0004
#define SEARCH_NOTIFYDELETIONS 0x0010
#define SEARCH_SELECT 0x0080

// File masks of SEARCH_FILETYPE.
#define FILE_ANY 0
#define FILE_DBREPL 1
#define FILE_DBDESIGN 2
#define FILE_MAILBOX 3
#define FILE_DBANY 4
#define FILE_TYPEMASK 0x00FF
#define FILE_LINKSONLY 0x1000
#define FILE_RECURSE 0x2000
#define FILE_NOUPDIRS 0x4000
#define FILE_DIRS 0x8000

// SERetFlags.
#define SE_FNOMATCH 0x00
#define SE_FMATCH 0x01
#define SE_FTRUNCATED 0x02
#define SE_FPURGED 0x04
#define SE_FNOPURGE 0x08
#define SE_FSOFTDELETED 0x10

typedef struct {
  DBID File;
  TIMEDATE Note;
  NOTEID NoteID;
} GLOBALINSTANCEID;

typedef struct {
  GLOBALINSTANCEID ID;
  ORIGINATORID OriginatorID;
  WORD NoteClass;
  BYTE SERetFlags;
  BYTE Privileges;
  WORD Unused;
} SEARCH_MATCH;

typedef struct {
  WORD Length;
  WORD Items;
} ITEM_TABLE;

typedef struct {
  WORD NameLength;
  WORD ValueLength;
} ITEM;

// A non-zero answer ends the search and is returned by NSFSearch.
typedef STATUS (*NSFSEARCHPROC)(void* EnumRoutineParameter, SEARCH_MATCH* SearchMatch, ITEM_TABLE* SummaryBuffer);

NOTES_BEGIN_C

NOTES_API STATUS NSFSearch(DBHANDLE hDB, FORMULAHANDLE hFormula, char* ViewTitle, WORD SearchFlags, WORD NoteClassMask,
                           TIMEDATE* Since, NSFSEARCHPROC EnumRoutine, void* EnumRoutineParameter, TIMEDATE* retUntil);

NOTES_END_C

#endif  // NOTES_NSFSEARCH_H

// compound.h - walking, converting and building rich text (CD records).
//
// A rich-text value (data type TYPE_COMPOSITE) is its type word followed by
// CD records (ods.h). The calls here take the value as NSFItemInfo gives it:
// the BLOCKID of the type word and the length including it.
#ifndef NOTES_COMPOUND_H
#define NOTES_COMPOUND_H

#include "notes/global.h"
#include "notes/nsfdb.h"
#include "notes/ods.h"

// Called once per CD record with the record's address (its header), its
// signature (the whole word for 2- and 4-byte-length headers, the low byte
// for byte-length records) and its length. A non-zero answer stops the walk
// and is returned by EnumCompositeBuffer.
typedef STATUS (*ActionRoutinePtr)(char* RecordPtr, WORD RecordType, DWORD RecordLength, void* Context);

typedef DHANDLE HCOMPOUNDTEXT;
#define STYLE_FLAG_NONE 0

// Default font of the stand-in's compound text (Helvetica 10 point).
#define DEFAULT_FONT_ID 0x0A000001
// CompoundTextAddTextExt: start a new paragraph at each line delimiter.
#define COMP_PARA_LINE 0x00000002

typedef struct {
  WORD JustifyMode;
  WORD LineSpacing;
  WORD ParagraphSpacingBefore;
  WORD ParagraphSpacingAfter;
  WORD LeftMargin;
  WORD RightMargin;
  WORD FirstLineLeftMargin;
  WORD Tabs;
  SWORD Tab[20];
  WORD Flags;
} COMPOUNDSTYLE;

// Status of a value that cannot be walked (a record runs past the end).
#define ERR_SA_CD_CORRUPT (ERR_SA_BASE + 0x50)

NOTES_BEGIN_C

NOTES_API STATUS EnumCompositeBuffer(BLOCKID ItemValue, DWORD ItemValueLength, ActionRoutinePtr ActionRoutine,
                                     void* Context);
// Plain text of a rich-text value: one line per paragraph, separated by
// LineDelimiter; a line longer than CharsPerLine is wrapped. The text is a
// new memory block (no terminator) freed with OSMemFree.
NOTES_API STATUS ConvertItemToText(BLOCKID ItemValue, DWORD ItemValueLength, const char* LineDelimiter,
                                   WORD CharsPerLine, DHANDLE* rethBuffer, DWORD* retBufferLength, BOOL fStripTabs);

// A compound-text context. With a note and an item name it appends a
// rich-text item of that name at CompoundTextClose; with neither it is
// standalone and Close hands back a buffer (type word first, usable with
// NSFItemAppendByBLOCKID) or, when no buffer pointer is given, the name of a
// temporary CD file (type word first, then the records).
NOTES_API STATUS CompoundTextCreate(NOTEHANDLE hNote, const char* ItemName, HCOMPOUNDTEXT* rethCompound);
NOTES_API void CompoundTextInitStyle(COMPOUNDSTYLE* Style);
NOTES_API STATUS CompoundTextDefineStyle(HCOMPOUNDTEXT hCompound, const char* StyleName, const COMPOUNDSTYLE* Style,
                                         DWORD* retStyleID);
NOTES_API STATUS CompoundTextAddParagraphExt(HCOMPOUNDTEXT hCompound, DWORD StyleID, DWORD FontID, const char* Text,
                                             DWORD TextLength, void* CLSInfo);
NOTES_API STATUS CompoundTextAddTextExt(HCOMPOUNDTEXT hCompound, DWORD StyleID, DWORD FontID, const char* Text,
                                        DWORD TextLength, const char* LineDelimiter, DWORD Flags, void* CLSInfo);
// Appends the records of every item of that name of the note.
NOTES_API STATUS CompoundTextAssimilateItem(HCOMPOUNDTEXT hCompound, NOTEHANDLE hNote, const char* ItemName,
                                            DWORD Flags);
// Appends the records of a CD file written by CompoundTextClose.
NOTES_API STATUS CompoundTextAssimilateFile(HCOMPOUNDTEXT hCompound, const char* FileName, DWORD Flags);
// Appends a document link (CDLINKEXPORT2) and, when not empty, the comment.
NOTES_API STATUS CompoundTextAddDocLink(HCOMPOUNDTEXT hCompound, TIMEDATE DBReplicaID, UNID ViewUNID, UNID NoteUNID,
                                        const char* Comment, DWORD Flags);
// Stand-in calls for composing Notes mail:
// A file-attachment hotspot (CDHOTSPOTBEGIN type HOTSPOTREC_TYPE_FILE, data
// "<stored name>\0<attached name>\0", the attached name as text, then the
// hotspot end) for the "$FILE" object StoredName of the note.
NOTES_API STATUS CompoundTextAddFileHotspotSA(HCOMPOUNDTEXT hCompound, const char* StoredName,
                                              const char* AttachedName);
// A document link the way mail keeps it: the NOTELINK is appended to the
// note's "$Links" item (TYPE_NOTELINK_LIST: u16 count, then the NOTELINKs
// in on-disk form) and a CDLINK record with its index goes into the text,
// followed by Comment as text when given.
NOTES_API STATUS CompoundTextAddLinkSA(HCOMPOUNDTEXT hCompound, NOTEHANDLE hNote, const NOTELINK* Link,
                                       const char* Comment);
NOTES_API STATUS CompoundTextClose(HCOMPOUNDTEXT hCompound, DHANDLE* rethBuffer, DWORD* retBufferSize,
                                   char* retFileName, WORD FileNameSize);
NOTES_API STATUS CompoundTextDiscard(HCOMPOUNDTEXT hCompound);

NOTES_END_C

#endif  // NOTES_COMPOUND_H

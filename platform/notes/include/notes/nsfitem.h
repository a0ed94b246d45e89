// nsfitem.h - items of an open note and their value layouts.
//
// Every stored value starts with its 2-byte type word. A value lives in a
// memory block of its own: the BLOCKID of NSFItemInfo / NSFItemQuery has
// block 0, so OSLockBlock gives the type word. Layouts (after the type word):
//   TYPE_TEXT        the bytes, no terminator; a zero byte is a line break
//   TYPE_TEXT_LIST   LIST: u16 count, count x u16 lengths, the entries' bytes
//   TYPE_NUMBER      8-byte IEEE double
//   TYPE_TIME        TIMEDATE
//   TYPE_NUMBER_RANGE, TYPE_TIME_RANGE  RANGE: u16 list count, u16 range
//                    count, list entries (8 bytes each), range pairs (16)
//   TYPE_RFC822_TEXT RFC822ITEMDESC (ods.h, packed), then the native text,
//                    the header name, the delimiter and the raw body, each
//                    of the length the descriptor gives. The storage bits
//                    (dwFlags & RFC822_ITEM_STORAGE_MASK) say which is the
//                    value: RFC822_ITEM_STORAGE_RAW the raw body (without its
//                    line end), anything else the native text.
// An item type outside the known set is refused (ERR_SA_UNKNOWN_ITEM_TYPE).
#ifndef NOTES_NSFITEM_H
#define NOTES_NSFITEM_H

#include "notes/global.h"
#include "notes/nsfdb.h"
#include "notes/ods.h"

// Data types.
#define TYPE_ERROR 0x0000
#define TYPE_UNAVAILABLE 0x0200
#define TYPE_TEXT 0x0500          // 1280
#define TYPE_TEXT_LIST 0x0501     // 1281
#define TYPE_RFC822_TEXT 0x0502   // 1282
#define TYPE_NUMBER 0x0300        // 768
#define TYPE_NUMBER_RANGE 0x0301  // 769
#define TYPE_TIME 0x0400          // 1024
#define TYPE_TIME_RANGE 0x0401    // 1025
#define TYPE_COMPOSITE 0x0001     // rich text (CD records)
#define TYPE_COLLATION 0x0002
#define TYPE_OBJECT 0x0003  // "$FILE"
#define TYPE_NOTEREF_LIST 0x0004
#define TYPE_VIEW_FORMAT 0x0005
#define TYPE_ICON 0x0006
#define TYPE_NOTELINK_LIST 0x0007  // "$Links"
#define TYPE_SIGNATURE 0x0008
#define TYPE_SEAL 0x0009
#define TYPE_SEALDATA 0x000A
#define TYPE_SEAL_LIST 0x000B
#define TYPE_HIGHLIGHTS 0x000C
#define TYPE_WORKSHEET_DATA 0x000D
#define TYPE_USERDATA 0x000E
#define TYPE_QUERY 0x000F
#define TYPE_ACTION 0x0010
#define TYPE_ASSISTANT_INFO 0x0011
#define TYPE_VIEWMAP_DATASET 0x0012
#define TYPE_VIEWMAP_LAYOUT 0x0013
#define TYPE_LSOBJECT 0x0014
#define TYPE_HTML 0x0015
#define TYPE_SCHED_LIST 0x0016
#define TYPE_CALENDAR_FORMAT 0x0018
#define TYPE_MIME_PART 0x0019  // 25
#define TYPE_FORMULA 0x0600    // compiled formula ("$ReplFormula")
#define TYPE_USERID 0x0700

// Item flags.
#define ITEM_SIGN 0x0001
#define ITEM_SEAL 0x0002
#define ITEM_SUMMARY 0x0004
#define ITEM_READWRITERS 0x0020
#define ITEM_NAMES 0x0040
#define ITEM_PLACEHOLDER 0x0100
#define ITEM_PROTECTED 0x0200
#define ITEM_READERS 0x0400
#define ITEM_UNCHANGED 0x1000

#define MAXWORD 0xFFFF

// RFC822-text items.
#define RFC822_ITEM_VERSION 14
#define RFC822_ITEM_STORAGE_MASK 0x0007
#define RFC822_ITEM_STORAGE_RAW 0x0001     // the raw body is the value
#define RFC822_ITEM_STORAGE_NATIVE 0x0002  // the native text is the value
#define RFC822_ITEM_FLAGS_NATIVE 10        // native storage, header written as stored

// RANGE header of number and time ranges.
typedef struct {
  WORD ListEntries;
  WORD RangeEntries;
} RANGE;

// LIST header of text lists (followed by the u16 lengths).
typedef struct {
  WORD ListEntries;
} LIST;

// NSFItemScan callback: Value points to the type word, ValueLength counts it.
// A non-zero answer ends the scan and is returned.
typedef STATUS (*NSFITEMSCANPROC)(WORD Spare, WORD ItemFlags, char* Name, WORD NameLength, void* Value,
                                  DWORD ValueLength, void* RoutineParameter);

NOTES_BEGIN_C

// True when DataType is one the stand-in stores.
NOTES_API BOOL NSFItemTypeIsKnown(WORD DataType);

// First item of that name (names compare without case); ERR_ITEM_NOT_FOUND
// when there is none. Every out pointer may be null. The value length
// includes the type word.
NOTES_API STATUS NSFItemInfo(NOTEHANDLE hNote, const char* Name, WORD NameLength, BLOCKID* retbhItem, WORD* retDataType,
                             BLOCKID* retbhValue, DWORD* retValueLength);
// The next item of the same name after PrevItem.
NOTES_API STATUS NSFItemInfoNext(NOTEHANDLE hNote, BLOCKID PrevItem, const char* Name, WORD NameLength,
                                 BLOCKID* retbhItem, WORD* retDataType, BLOCKID* retbhValue, DWORD* retValueLength);
NOTES_API STATUS NSFItemQuery(NOTEHANDLE hNote, BLOCKID bhItem, char* retItemName, WORD ItemNameBufferLength,
                              WORD* retItemNameLength, WORD* retItemFlags, WORD* retDataType, BLOCKID* retbhValue,
                              DWORD* retValueLength);
NOTES_API STATUS NSFItemScan(NOTEHANDLE hNote, NSFITEMSCANPROC ActionRoutine, void* RoutineParameter);
NOTES_API BOOL NSFItemIsPresent(NOTEHANDLE hNote, const char* Name, WORD NameLength);

// Text of a text item (or the first entry of a text list), zero-terminated,
// truncated to BufferLength - 1; the empty text when the item is missing.
NOTES_API WORD NSFItemGetText(NOTEHANDLE hNote, const char* Name, char* retBuffer, WORD BufferLength);
NOTES_API WORD NSFItemGetTextListEntries(NOTEHANDLE hNote, const char* Name);
NOTES_API WORD NSFItemGetTextListEntry(NOTEHANDLE hNote, const char* Name, WORD EntryPos, char* retBuffer,
                                       WORD BufferLength);
// The item as text; list entries are joined with Separator.
NOTES_API WORD NSFItemConvertToText(NOTEHANDLE hNote, const char* Name, char* retBuffer, WORD BufferLength,
                                    char Separator);
NOTES_API BOOL NSFItemGetNumber(NOTEHANDLE hNote, const char* Name, NUMBER* retNumber);
NOTES_API LONG NSFItemGetLong(NOTEHANDLE hNote, const char* Name, LONG DefaultNumber);
NOTES_API BOOL NSFItemGetTime(NOTEHANDLE hNote, const char* Name, TIMEDATE* retTime);

// Setters replace every item of the name with one summary item.
// TextLength MAXWORD means "up to the terminating zero".
NOTES_API STATUS NSFItemSetText(NOTEHANDLE hNote, const char* Name, const char* Text, WORD TextLength);
NOTES_API STATUS NSFItemSetTextSummary(NOTEHANDLE hNote, const char* Name, const char* Text, WORD TextLength,
                                       BOOL Summary);
NOTES_API STATUS NSFItemSetNumber(NOTEHANDLE hNote, const char* Name, const NUMBER* Number);
NOTES_API STATUS NSFItemSetTime(NOTEHANDLE hNote, const char* Name, const TIMEDATE* Time);
// A one-entry text list (replacing the item).
NOTES_API STATUS NSFItemCreateTextList(NOTEHANDLE hNote, const char* Name, const char* Text, WORD TextLength);
// Appends an entry; without AllowDuplicates an entry already present is
// refused quietly (status 0, nothing added). A missing item is created.
NOTES_API STATUS NSFItemAppendTextList(NOTEHANDLE hNote, const char* Name, const char* Text, WORD TextLength,
                                       BOOL AllowDuplicates);
// Appends an item even when one of that name exists. Value excludes the
// type word (DataType supplies it).
NOTES_API STATUS NSFItemAppend(NOTEHANDLE hNote, WORD ItemFlags, const char* Name, WORD NameLength, WORD DataType,
                               const void* Value, DWORD ValueLength);
// Appends a copy of a value held in a memory block, starting with its type
// word; the caller keeps (and frees) its block.
NOTES_API STATUS NSFItemAppendByBLOCKID(NOTEHANDLE hNote, WORD ItemFlags, const char* Name, WORD NameLength,
                                        BLOCKID bhValue, DWORD ValueLength, BLOCKID* retbhItem);
// Replaces the item with one RFC822-text summary item for header HeaderName:
// descriptor version RFC822_ITEM_VERSION, flags RFC822_ITEM_FLAGS_NATIVE,
// the native (LMBCS) text, the header name, delimiter ": " and the raw
// header value followed by CR LF. Lengths MAXWORD mean "up to the zero".
NOTES_API STATUS NSFItemSetRFC822TextSA(NOTEHANDLE hNote, const char* ItemName, const char* HeaderName,
                                        const char* NativeText, WORD NativeLength, const char* RawValue,
                                        WORD RawLength);
// The parts of an RFC822-text value (pointers into Value, which starts with
// the type word); FALSE when the bytes do not hold the layout.
NOTES_API BOOL NSFItemParseRFC822TextSA(const void* Value, DWORD ValueLength, RFC822ITEMDESC* retDescriptor,
                                        const char** retNative, const char** retName, const char** retDelimiter,
                                        const char** retBody);

// Deletes every item of the name; ERR_ITEM_NOT_FOUND when there is none.
NOTES_API STATUS NSFItemDelete(NOTEHANDLE hNote, const char* Name, WORD NameLength);
NOTES_API STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE hNote, BLOCKID bhItem);

NOTES_END_C

#endif  // NOTES_NSFITEM_H

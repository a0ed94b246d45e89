// NotesDoc.h - the plug-in's Notes document routines: a formula-selected
// walk over the documents of a database, and item readers and writers that
// convert between LMBCS and the plug-in's wide (32-bit wchar_t) texts.
#ifndef AGENT_HG_NOTESDOC_H
#define AGENT_HG_NOTESDOC_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "notes/global.h"
#include "notes/nsfdb.h"
#include "notes/nsfsearch.h"

struct ProcessDocContext {
  DBHANDLE db;
  DHANDLE idTable;
  uint32_t collected;
  void* caller;
};

typedef STATUS (*DocumentProc)(ProcessDocContext* context, NOTEID noteId);

// Conversion modes of the item routines.
enum ItemMode : uint16_t { ITEM_MODE_RAW = 0xFFFF, ITEM_MODE_WIDE = 20, ITEM_MODE_FROM_WIDE = 23 };

// NSFFormulaCompile of a formula text; the compiled formula is freed with
// OSMemFree.
STATUS CompileFormula(const char* text, FORMULAHANDLE* compiled);

STATUS processDocEx(void* caller, DocumentProc callback, DBHANDLE db, const char* formula, TIMEDATE* since,
                    TIMEDATE* until);
STATUS AddIDUnique(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);
STATUS removeNoteDoc(ProcessDocContext* context, NOTEID noteId);

// 0, or 784 when the note has no such item.
STATUS GetItemValue(NOTEHANDLE note, const char* name, void* buffer, size_t size, char separator, uint16_t mode);
STATUS SetTextItemValue(NOTEHANDLE note, const char* name, const void* text, size_t length, uint16_t mode);
STATUS SetTextListItemValue(NOTEHANDLE note, const char* name, const void* text, size_t length, char separator,
                            uint16_t mode);
// kind 1 creation, 2 last modification; -1 for another kind.
STATUS GetDocTimeDate(NOTEHANDLE note, int kind, void* buffer, size_t size, uint16_t mode);
// "%04d-%02d-%02d %02d:%02d:%02d" of the detection time of a log document
// (I_Jahr, I_Monat, I_Tag, I_Zeit: the server's local time) in UTC:
// zoneMinutes are added, and 60 taken off when daylight is set.
int GetGMTlTimeFromLog(NOTEHANDLE note, int zoneMinutes, int daylight, char* buffer, size_t size);
wchar_t* kv_wcsncpy(wchar_t* destination, const wchar_t* source, size_t size, size_t count);

// Converts by mode: bytes in (LMBCS, or wchar_t for ITEM_MODE_FROM_WIDE)
// into the buffer, always terminated.
void ConvertByMode(const void* in, size_t inLength, void* out, size_t outSize, uint16_t mode);

#endif  // AGENT_HG_NOTESDOC_H

// ods_codec.cpp - ODSLength, ODSReadMemory and ODSWriteMemory: conversion of
// the on-disk structures of ods.h between packed little-endian and native form.
//
// Each type is described once as its list of fields (native offset and size)
// in on-disk order; the packed form is the fields back to back. The host is
// little-endian x86-64, so a field is copied byte for byte.
#include <cstddef>
#include <cstring>

#include "notes/ods.h"

namespace {

// Converts structures between their native layout and a packed byte stream, driven by tables
// instead of code per type. Each structure has a list of Field entries, and kTypes ties a type
// number to its list and native size. Find looks the type up, and ODSLength, ODSReadMemory and
// ODSWriteMemory all walk the same list, so length, reading and writing cannot disagree. The order
// of a list is the packed layout: moving, adding or dropping an entry changes the format of stored
// data. The tables are constant, so calls share no changing state.
struct Field {
  size_t offset;  // in the native struct
  size_t size;
};

// Here nativeSize is the step between elements of a native array, padding included; the packed
// step is not stored but summed from the fields by PackedSize.
struct OdsType {
  WORD type;
  size_t nativeSize;
  const Field* fields;
  size_t fieldCount;
};

// The null pointer is never followed, because sizeof does not evaluate its operand. The member may
// be a nested path such as Header.Signature.
#define F(T, member) \
  { offsetof(T, member), sizeof(((T*)nullptr)->member) }
#define FN(T, member, n) \
  { offsetof(T, member), n }

// Nested structures are spelled out field by field so that their padding is
// skipped too.
const Field kTimeDate[] = {F(TIMEDATE, Innards)};
// Each member is copied in one piece, so this fits only members that have no padding inside.
const Field kNoteLink[] = {F(NOTELINK, File), F(NOTELINK, View), F(NOTELINK, Note)};
// The descriptor's offsets are added up by hand and its sizes written as numbers, which must match
// the struct. Its two members take 2 + 4 = 6 packed bytes, even where native alignment leaves a
// gap before RRV.
const Field kFileObject[] = {{offsetof(FILEOBJECT, Header) + offsetof(OBJECT_DESCRIPTOR, ObjectType), 2},
                             {offsetof(FILEOBJECT, Header) + offsetof(OBJECT_DESCRIPTOR, RRV), 4},
                             F(FILEOBJECT, FileNameLength),
                             F(FILEOBJECT, HostType),
                             F(FILEOBJECT, CompressionType),
                             F(FILEOBJECT, FileAttributes),
                             F(FILEOBJECT, Flags),
                             F(FILEOBJECT, FileSize),
                             F(FILEOBJECT, FileCreated),
                             F(FILEOBJECT, FileModified)};
const Field kCdLink[] = {F(CDLINK, Header.Signature), F(CDLINK, Header.Length), F(CDLINK, LinkID)};
// Behind the header come the same three members as in kNoteLink, in the same order.
const Field kCdLinkExport2[] = {F(CDLINKEXPORT2, Header.Signature), F(CDLINKEXPORT2, Header.Length),
                                F(CDLINKEXPORT2, NoteLink.File), F(CDLINKEXPORT2, NoteLink.View),
                                F(CDLINKEXPORT2, NoteLink.Note)};
const Field kHotspot[] = {F(CDHOTSPOTBEGIN, Header.Signature), F(CDHOTSPOTBEGIN, Header.Length),
                          F(CDHOTSPOTBEGIN, Type), F(CDHOTSPOTBEGIN, Flags), F(CDHOTSPOTBEGIN, DataLength)};
const Field kText[] = {F(CDTEXT, Header.Signature), F(CDTEXT, Header.Length), F(CDTEXT, FontID)};
const Field kParagraph[] = {F(CDPARAGRAPH, Header.Signature), F(CDPARAGRAPH, Header.Length)};
const Field kActionFormula[] = {F(CDACTIONFORMULA, Header.Signature), F(CDACTIONFORMULA, Header.Length),
                                F(CDACTIONFORMULA, dwFlags), F(CDACTIONFORMULA, wFormulaLen)};
// Spare members are listed as well: they take up room in the packed form, and leaving one out
// would shift every later field. The class id is split into its parts for the same reason as the
// headers.
const Field kAutoLaunch[] = {F(CDDOCAUTOLAUNCH, Header.Signature),
                             F(CDDOCAUTOLAUNCH, Header.Length),
                             F(CDDOCAUTOLAUNCH, ObjectType),
                             F(CDDOCAUTOLAUNCH, HideWhenFlags),
                             F(CDDOCAUTOLAUNCH, LaunchWhenFlags),
                             F(CDDOCAUTOLAUNCH, OleFlags),
                             F(CDDOCAUTOLAUNCH, CopyToFieldFlags),
                             F(CDDOCAUTOLAUNCH, Spare1),
                             F(CDDOCAUTOLAUNCH, Spare2),
                             F(CDDOCAUTOLAUNCH, FieldNameLength),
                             F(CDDOCAUTOLAUNCH, OleObjClass.Data1),
                             F(CDDOCAUTOLAUNCH, OleObjClass.Data2),
                             F(CDDOCAUTOLAUNCH, OleObjClass.Data3),
                             F(CDDOCAUTOLAUNCH, OleObjClass.Data4)};
// The sum of these sizes is also the offset at which ole_object.cpp places the names behind the
// fixed part, so a change here moves them too.
const Field kOleInfo[] = {F(CDOLEOBJ_INFO, Header.Signature),
                          F(CDOLEOBJ_INFO, Header.Length),
                          F(CDOLEOBJ_INFO, FileObjNameLength),
                          F(CDOLEOBJ_INFO, DescriptionNameLength),
                          F(CDOLEOBJ_INFO, FieldNameLength),
                          F(CDOLEOBJ_INFO, TextIndexObjNameLength),
                          F(CDOLEOBJ_INFO, OleObjClass.Data1),
                          F(CDOLEOBJ_INFO, OleObjClass.Data2),
                          F(CDOLEOBJ_INFO, OleObjClass.Data3),
                          F(CDOLEOBJ_INFO, OleObjClass.Data4),
                          F(CDOLEOBJ_INFO, StorageFormat),
                          F(CDOLEOBJ_INFO, DisplayFormat),
                          F(CDOLEOBJ_INFO, Flags),
                          F(CDOLEOBJ_INFO, StorageFormatAppearedIn),
                          F(CDOLEOBJ_INFO, HTMLDataLength),
                          F(CDOLEOBJ_INFO, Reserved2),
                          F(CDOLEOBJ_INFO, Reserved3),
                          F(CDOLEOBJ_INFO, Reserved4)};
const Field kUrlLink[] = {F(CDURLLINK, Header.Signature), F(CDURLLINK, Header.Length), F(CDURLLINK, Flags),
                          F(CDURLLINK, Spare1),           F(CDURLLINK, Spare2),        F(CDURLLINK, Type),
                          F(CDURLLINK, Spare3),           F(CDURLLINK, Length),        F(CDURLLINK, Spare4)};
const Field kMimePart[] = {F(MIME_PART, wVersion),    F(MIME_PART, dwFlags),    F(MIME_PART, cPartType),
                           F(MIME_PART, cSpare),      F(MIME_PART, wByteCount), F(MIME_PART, wBoundaryLen),
                           F(MIME_PART, wHeadersLen), F(MIME_PART, wSpare),     F(MIME_PART, dwSpare)};
const Field kRfc822[] = {F(RFC822ITEMDESC, wVersion),        F(RFC822ITEMDESC, dwFlags),
                         F(RFC822ITEMDESC, wNotesNativeLen), F(RFC822ITEMDESC, wNotesNameLen),
                         F(RFC822ITEMDESC, wNotesDelimLen),  F(RFC822ITEMDESC, wBodyLen)};

// The count comes from sizeof on the list, so the argument must be the array itself; a pointer
// would give a wrong count without an error.
#define ENTRY(id, T, list) \
  { id, sizeof(T), list, sizeof(list) / sizeof(list[0]) }
// A new structure needs a field list above and a row here. Only fixed parts are described;
// variable data behind a record, such as names or text, is left to the caller.
const OdsType kTypes[] = {
    ENTRY(_TIMEDATE, TIMEDATE, kTimeDate),
    ENTRY(_NOTELINK, NOTELINK, kNoteLink),
    ENTRY(_FILEOBJECT, FILEOBJECT, kFileObject),
    ENTRY(_CDLINK, CDLINK, kCdLink),
    ENTRY(_CDLINKEXPORT2, CDLINKEXPORT2, kCdLinkExport2),
    ENTRY(_CDHOTSPOTBEGIN, CDHOTSPOTBEGIN, kHotspot),
    ENTRY(_CDTEXT, CDTEXT, kText),
    ENTRY(_CDPARAGRAPH, CDPARAGRAPH, kParagraph),
    ENTRY(_CDACTIONFORMULA, CDACTIONFORMULA, kActionFormula),
    ENTRY(_CDDOCAUTOLAUNCH, CDDOCAUTOLAUNCH, kAutoLaunch),
    ENTRY(_CDOLEOBJ_INFO, CDOLEOBJ_INFO, kOleInfo),
    ENTRY(_CDURLLINK, CDURLLINK, kUrlLink),
    ENTRY(_MIME_PART, MIME_PART, kMimePart),
    ENTRY(_RFC822ITEMDESC, RFC822ITEMDESC, kRfc822),
};

// Null means an unknown type, which the callers below turn into length 0 or into no conversion at
// all.
const OdsType* Find(WORD type) {
  for (const OdsType& t : kTypes) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

// Sums the field sizes, so padding does not count: fields of 2 and 4 bytes give 6, even if the
// native struct takes 8.
size_t PackedSize(const OdsType& t) {
  size_t size = 0;
  for (size_t i = 0; i < t.fieldCount; ++i) size += t.fields[i].size;
  return size;
}

}  // namespace

// Use this and not sizeof to step through packed data. 0 means that the type has no row in kTypes.
WORD ODSLength(WORD type) {
  const OdsType* t = Find(type);
  return t ? static_cast<WORD>(PackedSize(*t)) : 0;
}

// Reads iterations packed records into an array of native structs and moves *ppSrc behind the last
// one. The caller must ensure that iterations * ODSLength(type) bytes can be read there and that
// pDest holds as many native structs. For an unknown type or a null pointer nothing is written and
// *ppSrc stays put, which is the only sign of it.
void ODSReadMemory(void** ppSrc, WORD type, void* pDest, WORD iterations) {
  const OdsType* t = Find(type);
  if (!t || !ppSrc || !*ppSrc || !pDest) return;
  const BYTE* src = static_cast<const BYTE*>(*ppSrc);
  BYTE* dest = static_cast<BYTE*>(pDest);
  for (WORD n = 0; n < iterations; ++n) {
    // Padding of the native form is zeroed so that structures compare whole.
    std::memset(dest, 0, t->nativeSize);
    for (size_t i = 0; i < t->fieldCount; ++i) {
      // Copying bytes instead of assigning lets src stand at any address; packed fields are often
      // unaligned.
      std::memcpy(dest + t->fields[i].offset, src, t->fields[i].size);
      src += t->fields[i].size;
    }
    // The two sides advance differently: src by the packed field sizes, dest by the whole native
    // size.
    dest += t->nativeSize;
  }
  *ppSrc = const_cast<BYTE*>(src);
}

// The reverse of ODSReadMemory, with the same rules: the caller provides room for iterations *
// ODSLength(type) bytes, and *ppDest ends behind the last byte written, ready for data that
// follows.
void ODSWriteMemory(void** ppDest, WORD type, const void* pSrc, WORD iterations) {
  const OdsType* t = Find(type);
  if (!t || !ppDest || !*ppDest || !pSrc) return;
  BYTE* dest = static_cast<BYTE*>(*ppDest);
  const BYTE* src = static_cast<const BYTE*>(pSrc);
  for (WORD n = 0; n < iterations; ++n) {
    for (size_t i = 0; i < t->fieldCount; ++i) {
      // Only listed fields are copied, so native padding never reaches the packed form.
      std::memcpy(dest, src + t->fields[i].offset, t->fields[i].size);
      dest += t->fields[i].size;
    }
    src += t->nativeSize;
  }
  *ppDest = dest;
}

// ods.h - on-disk (ODS) structures of rich text, attachments and MIME items,
// and the calls that convert them between their packed on-disk form and the
// native (padded) C form.
//
// On disk every structure is packed little-endian with no padding; in memory
// it is the C struct below. ODSReadMemory reads `iterations` structures from
// *ppSrc into pDest and advances *ppSrc; ODSWriteMemory does the reverse.
// ODSLength gives the packed size of one structure. An unknown type converts
// nothing and has length 0.
#ifndef NOTES_ODS_H
#define NOTES_ODS_H

#include "notes/global.h"

// ODS type numbers.
#define _TIMEDATE 10
#define _NOTELINK 33
#define _FILEOBJECT 58
#define _CDLINK 72
#define _CDLINKEXPORT2 97
#define _CDHOTSPOTBEGIN 230
#define _CDTEXT 246
#define _CDPARAGRAPH 247
#define _CDACTIONFORMULA 332
#define _CDDOCAUTOLAUNCH 350
#define _CDOLEOBJ_INFO 379
#define _CDURLLINK 631
#define _MIME_PART 639
#define _RFC822ITEMDESC 675

// CD record signatures. A signature word with high byte 0xFF has a 4-byte
// header (WSIG), high byte 0 a 6-byte header (LSIG); otherwise the high byte
// is the record length (BSIG).
#define SIG_CD_PARAGRAPH 0x0281  // BSIG, 2 bytes
#define SIG_CD_BEGIN 221         // BSIG low byte (length in the high byte)
#define SIG_CD_END 222
#define SIG_CD_TEXT 0xFF85
#define SIG_CD_HOTSPOTBEGIN 0xFFA9
#define SIG_CD_HOTSPOTEND 0x02AA  // BSIG, 2 bytes
#define SIG_CD_V4HOTSPOTBEGIN 0xFFAD
#define SIG_CD_DOCAUTOLAUNCH 0xFFBF
#define SIG_CD_OLEOBJ_INFO 0xFFC1
#define SIG_CD_LINK 0xFF91
#define SIG_CD_LINKEXPORT2 0xFF92
#define SIG_ACTION_FORMULA 0xFF84
#define SIG_ACTION_FORMULAONLY 0xFF92
#define SIG_CD_URLLINK 0xFFF6

// Hotspot types and run flags.
#define HOTSPOTREC_TYPE_FORMULA 3
#define HOTSPOTREC_TYPE_FILE 4
#define HOTSPOTREC_RUNFLAG_FORMULA 0x00000010
#define HOTSPOTREC_RUNFLAG_ACTION 0x00000080
#define HOTSPOTREC_RUNFLAG_SCRIPT 0x00000100

// Auto-launch "launch when" flags.
#define AUTOLAUNCH_WHEN_CREATE 0x00000001
#define AUTOLAUNCH_WHEN_EDIT 0x00000002
#define AUTOLAUNCH_WHEN_READ 0x00000004

// File object host types (bits 0x0F00 of an attach encoding) and
// compression types (bits 0x000F).
#define HOST_MASK 0x0F00
#define HOST_MSDOS 0x0000
#define HOST_OLE 0x0100
#define HOST_UNKNOWN 0x0300
#define HOST_BYTEARRAY_EXT 0x0600
#define HOST_BYTEARRAY_PAGE 0x0700
#define COMPRESS_MASK 0x000F
#define COMPRESS_NONE 0
#define COMPRESS_HUFF 1
#define COMPRESS_LZ1 2
#define OBJECT_FILE 0

typedef struct {
  BYTE Signature;
  BYTE Length;
} BSIG;
typedef struct {
  WORD Signature;
  WORD Length;
} WSIG;
typedef struct {
  WORD Signature;
  DWORD Length;
} LSIG;

typedef struct {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} OLE_GUID;

typedef struct {
  TIMEDATE File;  // replica id of the database
  UNID View;
  UNID Note;
} NOTELINK;

typedef struct {
  WORD ObjectType;
  DWORD RRV;  // object id within the note
} OBJECT_DESCRIPTOR;

typedef struct {
  OBJECT_DESCRIPTOR Header;
  WORD FileNameLength;
  WORD HostType;
  WORD CompressionType;
  WORD FileAttributes;
  WORD Flags;
  DWORD FileSize;
  TIMEDATE FileCreated;
  TIMEDATE FileModified;
} FILEOBJECT;

typedef struct {
  WSIG Header;
  WORD LinkID;  // index into "$Links"
} CDLINK;

typedef struct {
  WSIG Header;
  NOTELINK NoteLink;
} CDLINKEXPORT2;

typedef struct {
  WSIG Header;
  WORD Type;
  DWORD Flags;
  WORD DataLength;
} CDHOTSPOTBEGIN;

typedef struct {
  WSIG Header;
  DWORD FontID;
} CDTEXT;  // the text follows (Header.Length - ODSLength(_CDTEXT) bytes)

typedef struct {
  BSIG Header;
} CDPARAGRAPH;

typedef struct {
  WSIG Header;
  DWORD dwFlags;
  WORD wFormulaLen;
} CDACTIONFORMULA;

typedef struct {
  WSIG Header;
  DWORD ObjectType;
  DWORD HideWhenFlags;
  DWORD LaunchWhenFlags;
  DWORD OleFlags;
  DWORD CopyToFieldFlags;
  DWORD Spare1;
  DWORD Spare2;
  WORD FieldNameLength;
  OLE_GUID OleObjClass;
} CDDOCAUTOLAUNCH;

typedef struct {
  WSIG Header;
  WORD FileObjNameLength;
  WORD DescriptionNameLength;
  WORD FieldNameLength;
  WORD TextIndexObjNameLength;
  OLE_GUID OleObjClass;
  WORD StorageFormat;
  WORD DisplayFormat;
  DWORD Flags;
  WORD StorageFormatAppearedIn;
  WORD HTMLDataLength;
  WORD Reserved2;
  WORD Reserved3;
  DWORD Reserved4;
} CDOLEOBJ_INFO;  // then object name, description, field name, text-index name

// A link record: a URL when Type is 1, Length is not 0 and bit 0 of Flags is
// clear; the URL is the Length bytes after the fixed part.
typedef struct {
  WSIG Header;
  BYTE Flags;  // packed offset 4
  BYTE Spare1;
  WORD Spare2;
  WORD Type;  // packed offset 8
  WORD Spare3;
  WORD Length;  // packed offset 12
  WORD Spare4;
} CDURLLINK;

#define MIME_PART_HAS_BOUNDARY 0x00000001
#define MIME_PART_HAS_HEADERS 0x00000002
#define MIME_PART_BODY_IN_DBOBJECT 0x00000004
#define MIME_PART_SHARED_DBOBJECT 0x00000008
#define MIME_PART_BODY 2

typedef struct {
  WORD wVersion;
  DWORD dwFlags;
  BYTE cPartType;
  BYTE cSpare;
  WORD wByteCount;
  WORD wBoundaryLen;
  WORD wHeadersLen;
  WORD wSpare;
  DWORD dwSpare;
} MIME_PART;

typedef struct {
  WORD wVersion;
  DWORD dwFlags;
  WORD wNotesNativeLen;
  WORD wNotesNameLen;
  WORD wNotesDelimLen;
  WORD wBodyLen;
} RFC822ITEMDESC;

NOTES_BEGIN_C

NOTES_API WORD ODSLength(WORD type);
NOTES_API void ODSReadMemory(void** ppSrc, WORD type, void* pDest, WORD iterations);
NOTES_API void ODSWriteMemory(void** ppDest, WORD type, const void* pSrc, WORD iterations);

NOTES_END_C

#endif  // NOTES_ODS_H

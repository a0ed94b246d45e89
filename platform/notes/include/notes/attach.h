// attach.h - file attachments, OLE objects, encryption and signatures of notes.
//
// A file attachment is a "$FILE" item of data type TYPE_OBJECT whose value is
// the type word, the FILEOBJECT in on-disk form (ods.h), the stored file name
// (FileNameLength bytes, not terminated) and then the file's bytes, kept
// unchanged whatever encoding was asked for; a detached object keeps its
// FILEOBJECT and name but no longer its bytes. An OLE object is a "$FILE"
// item of host type HOST_OLE named by the object name, described by a
// "$OLEOBJINFO" rich-text item holding a CDOLEOBJ_INFO record and its names.
// A note counts as encrypted while it holds a "$Seal" item, and as signed
// while it holds a "$Signature" item.
#ifndef NOTES_ATTACH_H
#define NOTES_ATTACH_H

#include "notes/global.h"
#include "notes/nsfdb.h"
#include "notes/ods.h"

#define ITEM_NAME_ATTACHMENT "$FILE"
#define ITEM_NAME_OLEOBJINFO "$OLEOBJINFO"
#define ITEM_NAME_SIGNATURE "$Signature"
#define ITEM_NAME_SEAL "$Seal"

// NSFNoteExtractWithCallback flag: hand the bytes over as stored.
#define NTEXT_RAWMIME 0x0080

// Stand-in statuses.
#define ERR_SA_OBJECT_DETACHED (ERR_SA_BASE + 0x60)  // the object's bytes were detached
#define ERR_SA_NOT_AN_OBJECT (ERR_SA_BASE + 0x61)    // the item is not a file object
#define ERR_SA_NOTE_NOT_SIGNED (ERR_SA_BASE + 0x62)
#define ERR_SA_SIGNATURE_INVALID (ERR_SA_BASE + 0x63)  // the note changed after signing
#define ERR_SA_OLE_NOT_FOUND (ERR_SA_BASE + 0x64)

typedef void ENCRYPTION_KEY;

// Called with the file in pieces, in order; a non-zero answer stops the
// extraction and NSFNoteExtractWithCallback returns it.
typedef STATUS (*NOTEEXTRACTCALLBACK)(const BYTE* bytes, DWORD length, void* pParam);

NOTES_BEGIN_C

// Attaches the file at PathName under the base name of OriginalPathName (a
// name already used by another "$FILE" item is replaced by "ATTnnnnn").
// EncodingType: compression (bits 0x000F) and host type (bits 0x0F00) are
// recorded in the FILEOBJECT; the bytes are stored unchanged.
NOTES_API STATUS NSFNoteAttachFile(NOTEHANDLE hNote, const char* ItemName, WORD ItemNameLength, const char* PathName,
                                   const char* OriginalPathName, WORD EncodingType);
// Stand-in call: attaches Length bytes from memory as the object StoredName
// (made unique as by NSFNoteAttachFile); the name used goes to retStoredName
// (may be null).
NOTES_API STATUS NSFNoteAttachMemorySA(NOTEHANDLE hNote, const char* ItemName, const char* StoredName,
                                       const void* Bytes, DWORD Length, WORD EncodingType, char* retStoredName,
                                       WORD StoredNameSize);
// Removes the object's bytes; the item itself stays (delete it separately).
NOTES_API STATUS NSFNoteDetachFile(NOTEHANDLE hNote, BLOCKID bhItem);
// Writes the object's bytes to FileName (created 0600 or truncated).
NOTES_API STATUS NSFNoteExtractFile(NOTEHANDLE hNote, BLOCKID bhItem, const char* FileName,
                                    ENCRYPTION_KEY* DecryptionKey);
NOTES_API STATUS NSFNoteExtractWithCallback(NOTEHANDLE hNote, BLOCKID bhItem, ENCRYPTION_KEY* DecryptionKey,
                                            WORD wFlags, NOTEEXTRACTCALLBACK pNoteExtractCallback, void* pParam);

// Attaches the file as the storage of OLE object ObjectName and (re)writes its
// "$OLEOBJINFO" item.
NOTES_API STATUS NSFNoteAttachOLE2Object(NOTEHANDLE hNote, const char* PathName, const char* ObjectName, BOOL fReserved,
                                         const char* UserType, const char* FieldName, const OLE_GUID* ClassId,
                                         WORD DisplayFormat, BOOL fScripted, BOOL fRunReadOnly, DWORD Flags);
// Removes the object's storage; with fRemoveInfoItem also its "$OLEOBJINFO".
NOTES_API STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE hNote, const char* ObjectName, BOOL fRemoveInfoItem, void* Reserved,
                                         DWORD Reserved2);
NOTES_API STATUS NSFNoteExtractOLE2Object(NOTEHANDLE hNote, const char* ObjectName, const char* PathName,
                                          ENCRYPTION_KEY* DecryptionKey, BOOL fOverwrite, DWORD Reserved);

// ERR_NOTE_NOT_ENCRYPTED when the note is not encrypted.
NOTES_API STATUS NSFNoteDecrypt(NOTEHANDLE hNote, WORD DecryptFlags, ENCRYPTION_KEY* DecryptionKey);
// Marks a note encrypted (the stand-in's own call, for tests and tools).
NOTES_API STATUS NSFNoteEncryptSA(NOTEHANDLE hNote);

// Signs with the server's id: "$Signature" holds the signer and a digest of
// every other item.
NOTES_API STATUS NSFNoteSign(NOTEHANDLE hNote);
NOTES_API BOOL NSFNoteIsSignedOrSealed(NOTEHANDLE hNote, BOOL* retfSigned, BOOL* retfSealed);
// The signer's name (MAXUSERNAME bytes); ERR_SA_NOTE_NOT_SIGNED or
// ERR_SA_SIGNATURE_INVALID otherwise. The other out pointers may be null.
NOTES_API STATUS NSFNoteVerifySignature(NOTEHANDLE hNote, void* Reserved, TIMEDATE* retWhenSigned, char* retSigner,
                                        char* retCertifier);
// Compacts the note's storage; nothing to do in the stand-in.
NOTES_API STATUS NSFNoteContract(NOTEHANDLE hNote);

NOTES_END_C

#endif  // NOTES_ATTACH_H

// mime.h - native MIME content of a note: tests and the read stream.
//
// An Internet mail is kept as "Body" items of type TYPE_MIME_PART, each a
// MIME_PART record (ods.h) followed by the part's boundary line, headers and
// body. A part with MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT
// keeps its body in a "$FILE" object instead: the part's body text is then
// the name of that attachment and the object holds the body bytes as they
// stand in the mail. A mail may also be kept whole as one attachment named
// by the text item "$IntMailMsgFileName".
//
// The read stream gives the mail back as one byte sequence: every part's
// boundary, headers and body in item order, a "$FILE" body replaced by the
// object's bytes, or the bytes of the "$IntMailMsgFileName" attachment.
// MIME_STREAM_RFC2822_INCLUDE_HEADERS keeps every header field of the top
// part (the mail's RFC 822 header); without it the top part keeps only its
// MIME fields (MIME-Version and Content-*). Headers of inner parts are
// always given (MIME_STREAM_MIME_INCLUDE_HEADERS is taken as always set).
#ifndef NOTES_MIME_H
#define NOTES_MIME_H

#include "notes/global.h"
#include "notes/nsfdb.h"

typedef DHANDLE HMIMESTREAM;

// MIMEStreamOpen flags.
#define MIME_STREAM_OPEN_READ 0x00000001
#define MIME_STREAM_OPEN_WRITE 0x00000002  // not supported by the stand-in
#define MIME_STREAM_MIME_INCLUDE_HEADERS 0x00000010
#define MIME_STREAM_RFC2822_INCLUDE_HEADERS 0x00000020

// MIMEStreamRead answers.
#define MIME_STREAM_SUCCESS 0
#define MIME_STREAM_EOS 1  // nothing more to read (no bytes given)
#define MIME_STREAM_IO 2   // the stream cannot be read (a "$FILE" body is missing or detached)

// Item names.
#define ITEM_NAME_NOTE_HAS_NATIVE_MIME "$NoteHasNativeMIME"
#define ITEM_NAME_SMTP_NOT_FROM_NOTES "$SMTPNotFromNotes"
#define ITEM_NAME_INT_MAIL_MSG_FILE_NAME "$IntMailMsgFileName"

// Stand-in statuses.
#define ERR_SA_NO_MIME (ERR_SA_BASE + 0x70)              // the item holds no MIME parts
#define ERR_SA_MIME_PART_CORRUPT (ERR_SA_BASE + 0x71)    // a part value is not a MIME_PART record and its bytes
#define ERR_SA_MIME_OBJECT_MISSING (ERR_SA_BASE + 0x72)  // a "$FILE" body names no attachment of the note

NOTES_BEGIN_C

// True when the note holds MIME content: a TYPE_MIME_PART item, "$NoteHasNativeMIME"
// "1", or a mail kept as one attachment ("$IntMailMsgFileName").
NOTES_API BOOL NSFNoteHasMIME(NOTEHANDLE hNote);
// True when the note holds at least one TYPE_MIME_PART item.
NOTES_API BOOL NSFNoteHasMIMEPart(NOTEHANDLE hNote);

// Opens a read stream over the MIME parts named ItemName (normally "Body"),
// or, when there are none, over the "$IntMailMsgFileName" attachment.
// ERR_SA_NO_MIME when there is neither; ERR_SA_NOT_SUPPORTED for write
// streams. The stream reads the note as it is when opened.
NOTES_API STATUS MIMEStreamOpen(NOTEHANDLE hNote, const char* ItemName, WORD ItemNameLength, DWORD OpenFlags,
                                HMIMESTREAM* rethStream);
// Copies up to MaxLength next bytes into pchData and their number into
// *pdwLength. MIME_STREAM_SUCCESS while bytes come, MIME_STREAM_EOS at the
// end, MIME_STREAM_IO when a part cannot be read.
NOTES_API WORD MIMEStreamRead(char* pchData, DWORD* pdwLength, DWORD MaxLength, HMIMESTREAM hStream);
NOTES_API void MIMEStreamClose(HMIMESTREAM hStream);

NOTES_END_C

#endif  // NOTES_MIME_H

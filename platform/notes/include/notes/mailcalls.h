// mailcalls.h - mail calls: the server's Notes domain and a person's mail
// address from the directory, the replica information of a database, and
// composing a mail note in a mail box.
//
// A mail made with MailCreateMessage is a document of form "Memo" in the open
// mail box; it is submitted by NSFNoteUpdate (the router takes it from
// there). A body built with MailCreateBodyItem is rich text, one paragraph
// per appended line.
//
// MailAddMessageAttachment attaches a file to a Notes mail as a "$FILE"
// object (no hotspot, as the mail router's attachments appear). On a MIME
// mail (one holding TYPE_MIME_PART "Body" items) it also adds a MIME part
// for it: the part's headers name the file ("Content-Type:
// application/octet-stream; name=", "Content-Disposition: attachment;
// filename=", "Content-Transfer-Encoding: base64"), its body lives in a
// "$FILE" object (MIME_PART flags BODY_IN_DBOBJECT | SHARED_DBOBJECT) whose
// name is the part's body text and whose bytes are the base64 text of the
// file. The new part goes at the end of a top-level multipart/mixed; any
// other mail is first wrapped into a new multipart/mixed whose first part is
// the old content.
#ifndef NOTES_MAILCALLS_H
#define NOTES_MAILCALLS_H

#include "notes/global.h"
#include "notes/nsfdb.h"

#define MAXDOMAINNAME 256

// MailLookupUser: the directory knows no person of that name with a mail file.
#define ERR_SA_USER_NOT_FOUND (ERR_SA_BASE + 0x80)

typedef struct {
  TIMEDATE ID;  // replica id (document links)
  WORD Flags;
  WORD CutoffInterval;
  TIMEDATE Cutoff;
} DBREPLICAINFO;

// MailAddHeaderItem: items whose value is a TIMEDATE (ValueLength 8); any
// other name takes text.
#define MAIL_POSTEDDATE_ITEM "PostedDate"
#define MAIL_DELIVEREDDATE_ITEM "DeliveredDate"
#define MAIL_COMPOSEDDATE_ITEM "ComposedDate"
#define MAIL_FROMDOMAIN_ITEM "FromDomain"
#define MAIL_SENDTO_ITEM "SendTo"
#define MAIL_RECIPIENTS_ITEM "Recipients"
#define MAIL_SUBJECT_ITEM "Subject"
#define MAIL_FROM_ITEM "From"
#define MAIL_BODY_ITEM "Body"
#define MAIL_MEMO_FORM "Memo"

NOTES_BEGIN_C

// notes.ini "Domain" into retDomainName (MAXDOMAINNAME bytes);
// ERR_SA_FILE_NOT_FOUND when it is not set.
NOTES_API STATUS MailGetDomainName(char* retDomainName);
// The "InternetAddress" of the person or group the directory's "$Users" view
// finds for Name, into retAddress (MAXUSERNAME bytes); an empty text and
// status 0 when the directory does not know the name.
NOTES_API STATUS MailLookupAddress(const char* Name, char* retAddress);
// The mail file of the person the directory's "$Users" view finds for
// UserName (full, common, short name or Internet address): its "MailFile"
// into retMailFile (MAXPATH bytes), and "MailServer", "MailDomain",
// "MailSystem" and "ForwardAddress" into the other buffers (MAXUSERNAME
// bytes each); any output may be null. ERR_SA_USER_NOT_FOUND when no person
// of that name is known or the person has no mail file.
NOTES_API STATUS MailLookupUser(const char* UserName, char* retMailServer, char* retMailFile, char* retMailDomain,
                                char* retMailSystem, char* retForwardAddress);
// The replica id is the database id of the stand-in.
NOTES_API STATUS NSFDbReplicaInfoGet(DBHANDLE hDB, DBREPLICAINFO* retReplicationInfo);

// A new mail note (Form "Memo") in the open mail box hMailBox; not saved.
NOTES_API STATUS MailCreateMessage(DBHANDLE hMailBox, NOTEHANDLE* rethMessage);
// Sets a header item (replacing one of the same name, summary flag): a
// TIMEDATE for the date items above (ValueLength must be 8), else text of
// ValueLength bytes.
NOTES_API STATUS MailAddHeaderItem(NOTEHANDLE hMessage, const char* ItemName, const void* ItemValue,
                                   WORD ItemValueLength);
// A new empty body (memory handle) and its length in bytes.
NOTES_API STATUS MailCreateBodyItem(DHANDLE* rethBodyItem, DWORD* retBodyItemLength);
// Appends one line (a paragraph of LineLength bytes of LMBCS text).
NOTES_API STATUS MailAppendBodyItemLine(DHANDLE hBodyItem, DWORD* BodyItemLength, const char* Line, WORD LineLength);
// Appends the body as a rich-text "Body" item of the mail and frees hBodyItem.
NOTES_API STATUS MailAddBodyItemExt(NOTEHANDLE hMessage, DHANDLE hBodyItem, DWORD BodyItemLength, void* Reserved);
// Attaches the file at FileName under the base name of OriginalFileName (see
// above for MIME mail). ERR_SA_FILE_NOT_FOUND when the file cannot be read.
NOTES_API STATUS MailAddMessageAttachment(NOTEHANDLE hMessage, const char* FileName, const char* OriginalFileName);

NOTES_END_C

#endif  // NOTES_MAILCALLS_H

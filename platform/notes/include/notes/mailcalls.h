// mailcalls.h - directory-backed mail calls: the server's Notes domain and a
// person's mail address, and the replica information of a database.
#ifndef NOTES_MAILCALLS_H
#define NOTES_MAILCALLS_H

#include "notes/global.h"
#include "notes/nsfdb.h"

#define MAXDOMAINNAME 256

typedef struct {
  TIMEDATE ID;        // replica id (document links)
  WORD Flags;
  WORD CutoffInterval;
  TIMEDATE Cutoff;
} DBREPLICAINFO;

NOTES_BEGIN_C

// notes.ini "Domain" into retDomainName (MAXDOMAINNAME bytes);
// ERR_SA_FILE_NOT_FOUND when it is not set.
NOTES_API STATUS MailGetDomainName(char* retDomainName);
// The "InternetAddress" of the person or group the directory's "$Users" view
// finds for Name, into retAddress (MAXUSERNAME bytes); an empty text and
// status 0 when the directory does not know the name.
NOTES_API STATUS MailLookupAddress(const char* Name, char* retAddress);
// The replica id is the database id of the stand-in.
NOTES_API STATUS NSFDbReplicaInfoGet(DBHANDLE hDB, DBREPLICAINFO* retReplicationInfo);

NOTES_END_C

#endif  // NOTES_MAILCALLS_H

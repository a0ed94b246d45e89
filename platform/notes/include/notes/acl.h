// acl.h - access control lists of databases, and profile documents.
//
// Every database may hold one ACL: entries of a name, an access level and
// flags. NSFDbReadACL hands out a copy (a memory handle, freed with
// OSMemFree); ACLEnumEntries walks it in the order the entries were added.
// A database without a stored ACL reads as an empty list.
//
// A profile document is a document tagged "$Name" =
// "$profile_<3-digit length of the name><name in lower case>_<user>"; its
// note id is a real one, so it can be reopened with NSFNoteOpenExt.
#ifndef NOTES_ACL_H
#define NOTES_ACL_H

#include "notes/global.h"
#include "notes/nsfdb.h"

// Access levels.
#define ACL_LEVEL_NOACCESS 0
#define ACL_LEVEL_DEPOSITOR 1
#define ACL_LEVEL_READER 2
#define ACL_LEVEL_AUTHOR 3
#define ACL_LEVEL_EDITOR 4
#define ACL_LEVEL_DESIGNER 5
#define ACL_LEVEL_MANAGER 6

// Entry flags.
#define ACL_FLAG_AUTHOR_NOCREATE 0x0001
#define ACL_FLAG_SERVER 0x0002
#define ACL_FLAG_NODELETE 0x0004
#define ACL_FLAG_PERSON 0x0020
#define ACL_FLAG_GROUP 0x0040

#define ACL_PRIVCOUNT 80
typedef struct {
  BYTE BitMask[ACL_PRIVCOUNT / 8];
} ACL_PRIVILEGES;

// Called once per entry, in order.
typedef void (*ACLENTRYENUMFUNC)(void* EnumFuncParam, char* Name, WORD AccessLevel, ACL_PRIVILEGES* Privileges,
                                 WORD AccessFlags);

// Stand-in statuses.
#define ERR_SA_ACL_ENTRY_EXISTS (ERR_SA_BASE + 0x78)
#define ERR_SA_ACL_CORRUPT (ERR_SA_BASE + 0x79)

NOTES_BEGIN_C

// A new empty ACL (memory handle).
NOTES_API STATUS ACLCreate(DHANDLE* rethACL);
// Adds an entry; ERR_SA_ACL_ENTRY_EXISTS when the name (without case) is there.
NOTES_API STATUS ACLAddEntry(DHANDLE hACL, const char* Name, WORD AccessLevel, const ACL_PRIVILEGES* Privileges,
                             WORD AccessFlags);
NOTES_API STATUS ACLEnumEntries(DHANDLE hACL, ACLENTRYENUMFUNC EnumFunc, void* EnumFuncParam);
// Level and flags of one entry; ERR_SA_NOTE_NOT_FOUND when the name is not an entry.
NOTES_API STATUS ACLLookupAccessSA(DHANDLE hACL, const char* Name, WORD* retAccessLevel, WORD* retAccessFlags);

// A copy of the database's ACL.
NOTES_API STATUS NSFDbReadACL(DBHANDLE hDB, DHANDLE* rethACL);
// Replaces the database's whole ACL with hACL (ObjectID and Method unused).
NOTES_API STATUS NSFDbStoreACL(DBHANDLE hDB, DHANDLE hACL, DWORD ObjectID, WORD Method);

// Opens the profile document ProfileName of UserName (null or empty: the
// database's own profile). Without a stored profile a new one tagged with
// the name is given, stored when the caller updates it. CopyProfile makes no
// difference in the stand-in (the handle is an ordinary open note). Profile
// documents stay documents: NSFSearch of documents sees them, as before.
NOTES_API STATUS NSFProfileOpen(DBHANDLE hDB, const char* ProfileName, WORD ProfileNameLength, const char* UserName,
                                WORD UserNameLength, BOOL CopyProfile, NOTEHANDLE* rethProfileNote);

NOTES_END_C

#endif  // NOTES_ACL_H

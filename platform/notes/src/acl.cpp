// acl.cpp - database access control lists.
#include "notes/acl.h"

STATUS ACLCreate(DHANDLE*) { return ERR_SA_NOT_SUPPORTED; }
STATUS ACLAddEntry(DHANDLE, const char*, WORD, const ACL_PRIVILEGES*, WORD) { return ERR_SA_NOT_SUPPORTED; }
STATUS ACLEnumEntries(DHANDLE, ACLENTRYENUMFUNC, void*) { return ERR_SA_NOT_SUPPORTED; }
STATUS ACLLookupAccessSA(DHANDLE, const char*, WORD*, WORD*) { return ERR_SA_NOT_SUPPORTED; }
STATUS NSFDbReadACL(DBHANDLE, DHANDLE*) { return ERR_SA_NOT_SUPPORTED; }
STATUS NSFDbStoreACL(DBHANDLE, DHANDLE, DWORD, WORD) { return ERR_SA_NOT_SUPPORTED; }
STATUS NSFProfileOpen(DBHANDLE, const char*, WORD, const char*, WORD, BOOL, NOTEHANDLE*) {
  return ERR_SA_NOT_SUPPORTED;
}

// mailcalls_domain.cpp - MailGetDomainName, MailLookupAddress and
// NSFDbReplicaInfoGet (mailcalls.h).
#include <strings.h>

#include <cstring>
#include <string>

#include "notes/mailcalls.h"
#include "notes/names.h"
#include "notes/osmem.h"
#include "os_internal.h"

using namespace notes_sa;

// Answers questions about mail routing: the configured domain, a person's internet address, a
// person's mail file and server, and a database's replica id. The two directory lookups share one
// pattern: query the "$Users" view, lock the returned buffer, walk the matches of the first name,
// then unlock and free it. Text outputs are emptied before the lookup, so a failed call leaves no
// stale text.
STATUS MailGetDomainName(char* retDomainName) {
  if (!retDomainName) return ERR_SA_BAD_ARGUMENT;
  retDomainName[0] = '\0';
  std::string domain;
  if (!IniFile::Get("Domain", &domain) || domain.empty()) return ERR_SA_FILE_NOT_FOUND;
  // Longer names are cut to leave room for the terminator; the caller's buffer must hold
  // MAXDOMAINNAME bytes.
  size_t n = domain.size() < MAXDOMAINNAME - 1 ? domain.size() : MAXDOMAINNAME - 1;
  std::memcpy(retDomainName, domain.data(), n);
  retDomainName[n] = '\0';
  return NOERROR;
}

STATUS MailLookupAddress(const char* Name, char* retAddress) {
  if (!Name || !retAddress) return ERR_SA_BAD_ARGUMENT;
  retAddress[0] = '\0';
  static const char kView[] = "$Users";
  static const char kItem[] = "InternetAddress";
  DHANDLE buffer = NULLHANDLE;
  STATUS status = NAMELookup2(nullptr, 0, 1, kView, 1, Name, 1, kItem, &buffer);
  if (status != NOERROR) return status;
  void* lookup = OSLockObject(buffer);
  void* name = NAMELocateNextName2(lookup, nullptr, nullptr);
  // Stops at the first match with a non-empty address. If none has one, the call still returns
  // NOERROR with an empty string, so callers must test the text.
  for (void* match = NAMELocateNextMatch2(lookup, name, nullptr); match && !retAddress[0];
       match = NAMELocateNextMatch2(lookup, name, match)) {
    NAMEGetTextItem2(match, 0, 0, retAddress, MAXUSERNAME);
  }
  OSUnlockObject(buffer);
  OSMemFree(buffer);
  return NOERROR;
}

STATUS MailLookupUser(const char* UserName, char* retMailServer, char* retMailFile, char* retMailDomain,
                      char* retMailSystem, char* retForwardAddress) {
  // Ordered like the item names after "Type", not like the parameters: the mail file comes before
  // the server. The copy loop below relies on this. Null outputs are allowed and skipped.
  char* outputs[5] = {retMailFile, retMailServer, retMailDomain, retMailSystem, retForwardAddress};
  const WORD sizes[5] = {MAXPATH, MAXUSERNAME, MAXUSERNAME, MAXUSERNAME, MAXUSERNAME};
  for (char* out : outputs)
    if (out) out[0] = '\0';
  if (!UserName || !UserName[0]) return ERR_SA_BAD_ARGUMENT;
  static const char kView[] = "$Users";
  // Packed item names: "Type" first, to tell a person from a group.
  static const char kItems[] = "Type\0MailFile\0MailServer\0MailDomain\0MailSystem\0ForwardAddress";
  DHANDLE buffer = NULLHANDLE;
  // The count 6 must match the number of packed names in kItems.
  STATUS status = NAMELookup2(nullptr, 0, 1, kView, 1, UserName, 6, kItems, &buffer);
  if (status != NOERROR) return status;
  bool found = false;
  void* lookup = OSLockObject(buffer);
  void* name = NAMELocateNextName2(lookup, nullptr, nullptr);
  for (void* match = NAMELocateNextMatch2(lookup, name, nullptr); match && !found;
       match = NAMELocateNextMatch2(lookup, name, match)) {
    char type[32] = {0};
    NAMEGetTextItem2(match, 0, 0, type, sizeof type);
    char file[MAXPATH] = {0};
    // The file name is read into a local buffer first, so a group, or a person without a mail
    // file, is passed over without touching the outputs.
    if (strcasecmp(type, "Person") != 0 || NAMEGetTextItem2(match, 1, 0, file, sizeof file) != NOERROR || !file[0])
      continue;
    found = true;
    for (WORD i = 0; i < 5; ++i) {
      // Item 0 is "Type", so output i takes item i + 1.
      if (outputs[i]) NAMEGetTextItem2(match, static_cast<WORD>(i + 1), 0, outputs[i], sizes[i]);
    }
  }
  OSUnlockObject(buffer);
  OSMemFree(buffer);
  return found ? NOERROR : ERR_SA_USER_NOT_FOUND;
}

STATUS NSFDbReplicaInfoGet(DBHANDLE hDB, DBREPLICAINFO* retReplicationInfo) {
  if (!retReplicationInfo) return ERR_SA_BAD_ARGUMENT;
  // Only the ID is filled in afterwards; the other fields stay zero.
  std::memset(retReplicationInfo, 0, sizeof(*retReplicationInfo));
  return NSFDbIDGet(hDB, &retReplicationInfo->ID);
}

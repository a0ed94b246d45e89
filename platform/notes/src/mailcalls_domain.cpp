// mailcalls_domain.cpp - MailGetDomainName and MailLookupAddress
// (mailcalls.h; the replica information is in nsfdb_offline.cpp).
#include <cstring>
#include <string>

#include "notes/mailcalls.h"
#include "notes/names.h"
#include "notes/osmem.h"
#include "os_internal.h"

using namespace notes_sa;

STATUS MailGetDomainName(char* retDomainName) {
  if (!retDomainName) return ERR_SA_BAD_ARGUMENT;
  retDomainName[0] = '\0';
  std::string domain;
  if (!IniFile::Get("Domain", &domain) || domain.empty()) return ERR_SA_FILE_NOT_FOUND;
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
  for (void* match = NAMELocateNextMatch2(lookup, name, nullptr); match && !retAddress[0];
       match = NAMELocateNextMatch2(lookup, name, match)) {
    NAMEGetTextItem2(match, 0, 0, retAddress, MAXUSERNAME);
  }
  OSUnlockObject(buffer);
  OSMemFree(buffer);
  return NOERROR;
}

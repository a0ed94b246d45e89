// kv_nab_dn.cpp - the directory-name layer under the directory cache: the
// parsed name record (KvNABdn.h), its parser over the Domino name functions,
// comparison and hash, the wildcard test, and the local-domain list and SMTP
// address-lookup setting a cache loads at creation.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KvCommonUtil.h"
#include "KvMemNAB.h"
#include "KvNABdn.h"
#include "KvRWLock.h"
#include "notes/console.h"
#include "notes/dname.h"
#include "notes/mailcalls.h"
#include "notes/names.h"
#include "notes/nls.h"
#include "notes/nsfitem.h"
#include "notes/osenv.h"
#include "notes/osmem.h"

namespace {

// Names of 512 bytes or more are not parsed as given, so 511 is the longest that is. The second
// size bounds the canonical text, each built name form and the collected global domains, ending
// zero included.
constexpr size_t kMaxName = 512;
constexpr size_t kFormSize = 1024;

// Takes an explicit length because the pieces it copies, such as parsed name components, need not
// end in a zero byte. A length of 0 gives an empty string, not null; null means the allocation
// failed. The result is released with std::free.
char* CopyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

std::string StatusText(STATUS status) {
  char text[1024] = "";
  OSLoadString(NULLHANDLE, ERR(status), text, sizeof text);
  return text;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
// Callers therefore skip empty parts themselves.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// Whether domain is one of the list's non-empty entries (case ignored). The
// list is walked in place: every address of every mail is tested against it.
bool IsLocalDomain(const char* list, const std::string& domain) {
  if (!list) return false;
  const char* wanted = domain.c_str();
  const size_t wantedLength = std::strlen(wanted);
  for (const char* entry = list;;) {
    const char* end = std::strchr(entry, ',');
    const size_t length = end ? static_cast<size_t>(end - entry) : std::strlen(entry);
    // Comparing lengths first makes this a whole-entry match: with the list "acme.com,acme", the
    // domain "acme" passes over the first entry (8 against 4) and matches the second.
    if (length > 0 && length == wantedLength && strncasecmp(entry, wanted, length) == 0) return true;
    if (!end) return false;
    entry = end + 1;
  }
}

bool HasWildcard(const std::string& text) {
  const BYTE* at = reinterpret_cast<const BYTE*>(text.c_str());
  return !text.empty() && NLS_find(&at, static_cast<WORD>(text.size()), reinterpret_cast<const BYTE*>("*?"), 1,
                                   OSGetLMBCSCLS()) == NLS_SUCCESS;
}

// Appends the record's units (fourth slot to first) and organization.
void AppendHierarchy(const KvNABdn* record, std::string* form) {
  // With "East" in the first slot, "Sales" in the second and organization "Acme", the form "Ann"
  // becomes "Ann/Sales/East/Acme". The parts come from the record, so values kept from an earlier
  // parse are the ones appended.
  for (int i = KV_DN_UNITS - 1; i >= 0; --i) {
    if (record->ouLens[i] > 0) *form += "/" + std::string(record->ou[i], record->ouLens[i]);
  }
  if (record->orgLen > 0) *form += "/" + std::string(record->org, record->orgLen);
}

// Frees a record whatever its reference count.
void FreeRecord(KvNABdn* record) {
  // Unset pointers are null and std::free ignores null, so a partly filled record can be released
  // here too.
  for (char* name : record->names) std::free(name);
  for (char* unit : record->ou) std::free(unit);
  std::free(record->org);
  std::free(record->extDomain);
  std::free(record->domainAsWritten);
  std::free(record);
}

// Reads the "$Domains" entries of global domains into one text.
void CollectGlobalDomains(std::string* list, int* count) {
  static const char kView[] = "$Domains";
  // The three item names are packed one after another, separated by zero bytes, and must agree
  // with the count of 3 in the lookup. Their positions are the item indexes used below: 0 is the
  // type, 1 and 2 hold the domains.
  static const char kItems[] = "DomainType\0LocalPrimaryInternetDomain\0LocalInternetDomainAliases";
  static const char kEmptyName[] = "";
  DHANDLE buffer = NULLHANDLE;
  // On a failed lookup the caller's list and count stay as they were, so loading goes on with what
  // it already has.
  if (NAMELookup2(nullptr, NAME_LOOKUP_ALL, 1, kView, 1, kEmptyName, 3, kItems, &buffer) != NOERROR) return;
  std::string collected;
  int names = 0;
  void* lookup = OSLockObject(buffer);
  for (void* name = NAMELocateNextName2(lookup, nullptr, nullptr); name;
       name = NAMELocateNextName2(lookup, name, nullptr)) {
    for (void* match = NAMELocateNextMatch2(lookup, name, nullptr); match;
         match = NAMELocateNextMatch2(lookup, name, match)) {
      char type[1024];
      if (NAMEGetTextItem2(match, 0, 0, type, sizeof type) != NOERROR || strcasecmp(type, "GlobalDomain") != 0) {
        continue;
      }
      // Reset for each match, so after one entry overflows, a shorter name from a later one can
      // still be added.
      bool full = false;
      for (WORD item = 1; item <= 2 && !full; ++item) {
        char entry[1024];
        for (WORD i = 0; NAMEGetTextItem2(match, item, i, entry, sizeof entry) == NOERROR; ++i) {
          if (!entry[0]) continue;
          // The 1 is for the comma. With 1000 characters collected, a 22-character entry still
          // fits (1023) and a 23-character one does not (1024).
          if (collected.size() + std::strlen(entry) + 1 >= kFormSize) {
            full = true;  // an item that would not fit ends this entry
            break;
          }
          collected += entry;
          collected += ",";
          ++names;
        }
      }
    }
  }
  OSUnlockObject(buffer);
  OSMemFree(buffer);
  if (collected.empty()) return;
  // Drops the comma left after the last name; the one put in front joins this text to the names
  // already in the list.
  collected.pop_back();
  *list += "," + collected;
  *count += names;
  KVLOG(0, "%s:%d\t Global Domain:%s", __FILE__, __LINE__, collected.c_str());
}

}  // namespace

extern "C" {

// An empty name answers 0 even when the hint holds a wildcard; the hint is consulted only after a
// non-empty name has none.
int _checkWildcard(const char* name, const char* hint) {
  if (!name || !*name) return 0;
  if (HasWildcard(name)) return 1;
  return hint && *hint && HasWildcard(hint) ? 1 : 0;
}

// Fills a new record when *record is null, otherwise adds to the one given: organization, units
// and external domain are kept once set, while the name goes into the next free form slot. Returns
// 0 on failure. A return of 1 can still leave *record null, when the name is empty, so callers
// must check both.
int _parseDN(KvMemNAB* cache, KvNABdn** record, const char* name, const char* hint) {
  if (!record || !name) return 0;
  std::string input = std::strlen(name) >= kMaxName ? "InvalidAddr" : name;
  char canonical[kFormSize];
  WORD length = 0;
  STATUS status = DNCanonicalize(0, nullptr, input.c_str(), canonical, sizeof canonical, &length);
  if (status != NOERROR) {
    KVLOG(0, "%s:%d\t Failed to cononicalize the DN(%d, %s).", __FILE__, __LINE__, status, StatusText(status).c_str());
    return 0;
  }
  if (length == 0 || input.empty()) {
    KVLOG(3, "%s:%d\t The length of DNCanonicalized name is zero.", __FILE__, __LINE__);
    return 1;
  }
  // Text after a closing angle bracket is cut before parsing: "A <b@c> d" becomes "A <b@c>".
  if (char* open = std::strchr(canonical, '<')) {
    if (char* close = std::strchr(open, '>')) close[1] = '\0';
  }
  // The component pointers refer into the canonical buffer and come with lengths, not terminators,
  // so whatever the record keeps has to be copied out.
  DN_COMPONENTS parts;
  status = DNParse(0, nullptr, canonical, &parts, sizeof parts);
  if (status != NOERROR) {
    KVLOG(0, "%s:%d\t Failed to parse a DN(%d, %s).", __FILE__, __LINE__, status, StatusText(status).c_str());
    return 0;
  }
  bool created = false;
  KvNABdn* rec = *record;
  if (!rec) {
    rec = static_cast<KvNABdn*>(std::calloc(1, sizeof(KvNABdn)));
    if (!rec) {
      KVLOG(0, "%s:%d\t Not enough Memory.", __FILE__, __LINE__);
      return 0;
    }
    created = true;
  }

  // A null external domain means none was seen or it was local, so a later parse into the same
  // record tests again. The hint takes precedence over the domain in the name.
  if (!rec->extDomain && ((hint && *hint) || parts.DomainLength)) {
    std::string test;
    std::free(rec->domainAsWritten);
    if (hint && *hint) {
      rec->domainAsWritten = CopyText(hint, std::strlen(hint));
      test = hint;
    } else {
      rec->domainAsWritten = CopyText(parts.Domain, parts.DomainLength);
      test.assign(parts.Domain, parts.DomainLength);
      test = test.substr(0, test.find('@'));  // a domain part A@B tests A
    }
    bool local = false;
    // Without a cache or lock there is no list to test against, and the domain is recorded as
    // external.
    if (cache && cache->lock) {
      if (cache->lock->StartReading() != 0) {
        KVLOG(0, "%s:%d\t Try to RDLock the rwlock failed.", __FILE__, __LINE__);
        // Only a record made by this call is released; one passed in still belongs to the caller.
        if (created) FreeRecord(rec);
        return 0;
      }
      // The list is read only while the read lock is held, and just a yes or no is carried past
      // its release.
      local = IsLocalDomain(cache->localDomains, test);
      cache->lock->EndReading();
    }
    if (!local && !test.empty()) {
      rec->extDomain = CopyText(test.data(), test.size());
      rec->extDomainLen = test.size();
    }
  }

  if (parts.OLength && !rec->org) {
    rec->org = CopyText(parts.O, parts.OLength);
    rec->orgLen = parts.OLength;
  }
  // Stops at the first unit missing from the name or already present in the record, so units from
  // an earlier parse are not overwritten.
  for (int i = 0; i < KV_DN_UNITS && parts.OULength[i] > 0 && rec->ouLens[i] == 0; ++i) {
    rec->ou[i] = CopyText(parts.OU[i], parts.OULength[i]);
    rec->ouLens[i] = parts.OULength[i];
  }

  std::string form;
  bool built = false;
  bool hierarchy = parts.OLength > 0 || parts.OULength[0] > 0;
  if ((parts.Flags & DN_NONDIST) && parts.CNLength) {
    form.assign(parts.CN, parts.CNLength);
    if (hierarchy) {
      // A flat name without hierarchy gets its domain appended only when that domain was not
      // stored as external. "ann" with local domain "Acme" becomes "ann@Acme"; an external domain
      // stays in its own field, which _DNcmpi compares separately.
      AppendHierarchy(rec, &form);
    } else if (!rec->extDomain && parts.DomainLength && !HasWildcard(form)) {
      std::string domain(parts.Domain, parts.DomainLength);
      form += "@" + domain.substr(0, domain.find('@'));
    }
    built = true;
  } else if (parts.CNLength) {
    form.assign(parts.CN, parts.CNLength);
    if (hierarchy) AppendHierarchy(rec, &form);
    // The country is added only if the whole form stays below the size limit, so it is left out
    // rather than cut.
    if (parts.CLength && form.size() + 1 + parts.CLength < kFormSize) form += "/" + std::string(parts.C, parts.CLength);
    built = true;
  }
  if (built) {
    if (form.size() >= kFormSize) form.resize(kFormSize - 1);
    int slot = 0;
    while (slot < KV_DN_FORMS && rec->names[slot]) ++slot;
    // When every slot is taken, the last form is replaced and the earlier ones stay, keeping the
    // first form stable for comparison.
    if (slot == KV_DN_FORMS) {
      slot = KV_DN_FORMS - 1;
      std::free(rec->names[slot]);
    }
    rec->names[slot] = CopyText(form.data(), form.size());
    rec->nameLens[slot] = rec->names[slot] ? form.size() : 0;
    rec->nameCount = slot + 1;
  }
  // If no common name was found and the record has no form yet, the input text itself becomes the
  // first form.
  if (rec->nameCount == 0 || !rec->names[0]) {
    rec->names[0] = CopyText(input.data(), input.size());
    rec->nameLens[0] = input.size();
    rec->nameCount = 1;
  }
  rec->wildcard = _checkWildcard(input.c_str(), hint);
  *record = rec;
  return 1;
}

// Makes a deep copy that shares no text with the source. The reference count is copied as well, so
// a copy of a record with count 3 needs three _freeNABdn calls before it is released.
KvNABdn* _copyNABdn(const KvNABdn* record) {
  if (!record) return nullptr;
  KvNABdn* copy = static_cast<KvNABdn*>(std::calloc(1, sizeof(KvNABdn)));
  if (!copy) return nullptr;
  bool ok = true;
  // A null source stays null and is no error; only a failed allocation clears the flag, which is
  // checked once after all fields are set.
  auto dup = [&ok](const char* text, size_t length) -> char* {
    if (!text) return nullptr;
    char* c = CopyText(text, length);
    ok = ok && c;
    return c;
  };
  for (int i = 0; i < KV_DN_FORMS; ++i) {
    copy->names[i] = dup(record->names[i], record->nameLens[i]);
    copy->nameLens[i] = record->nameLens[i];
  }
  copy->nameCount = record->nameCount;
  for (int i = 0; i < KV_DN_UNITS; ++i) {
    copy->ou[i] = dup(record->ou[i], static_cast<size_t>(record->ouLens[i]));
    copy->ouLens[i] = record->ouLens[i];
  }
  copy->org = dup(record->org, static_cast<size_t>(record->orgLen));
  copy->orgLen = record->orgLen;
  copy->extDomain = dup(record->extDomain, record->extDomainLen);
  copy->extDomainLen = record->extDomainLen;
  copy->domainAsWritten =
      dup(record->domainAsWritten, record->domainAsWritten ? std::strlen(record->domainAsWritten) : 0);
  copy->refCount = record->refCount;
  copy->wildcard = record->wildcard;
  if (!ok) {
    FreeRecord(copy);
    return nullptr;
  }
  return copy;
}

void _freeNABdn(KvNABdn* record) {
  if (!record) return;
  // Tests the count before lowering it: 2 becomes 1 and the record lives on, while 1 or 0 releases
  // it. A freshly parsed record has count 0, so a single call frees it.
  if (record->refCount-- >= 2) return;
  FreeRecord(record);
}

// Returns 0 for a match and 1 for anything else, two null records included. It gives no order and
// cannot be used for sorting.
int _DNcmpi(const KvNABdn* a, const KvNABdn* b) {
  if (!a || !b) return 1;
  if ((a->extDomain == nullptr) != (b->extDomain == nullptr)) return 1;
  if (a->extDomain && strcasecmp(a->extDomain, b->extDomain) != 0) return 1;
  if (!a->names[0] || !b->names[0]) return 1;
  // When both records have several forms, the first ones decide. Otherwise any equal pair is
  // enough: "Ann" matches a record holding "Ann Lee/Acme" and "ann".
  if (a->nameCount > 1 && b->nameCount > 1) return strcasecmp(a->names[0], b->names[0]) == 0 ? 0 : 1;
  for (int i = 0; i < KV_DN_FORMS; ++i) {
    if (!a->names[i] || !*a->names[i]) continue;
    for (int j = 0; j < KV_DN_FORMS; ++j) {
      if (b->names[j] && *b->names[j] && strcasecmp(a->names[i], b->names[j]) == 0) return 0;
    }
  }
  return 1;
}

uint64_t _hash(uint64_t start, const char* text) {
  uint64_t h = start;
  if (!text) return h;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // Lower-casing keeps the hash in step with the case-blind comparison. From 0, "Ab" gives 97,
    // then 97 * 31 + 98 = 3105. Overflow simply wraps, the type being unsigned.
    h = h * 31 + static_cast<unsigned char>(std::tolower(*p) & 0xFF);
  }
  return h;
}

// The name's hash seeds the domain's, so a null domain leaves the name's hash unchanged. Records
// that _DNcmpi calls equal may match through different slots, so their hashes for the same slot
// can differ.
uint64_t _DNhash(const KvNABdn* record, int form) {
  if (!record || form < 0 || form >= KV_DN_FORMS) return 0;
  return _hash(_hash(0, record->names[form]), record->extDomain);
}

// Returns 1 once an item with a value is found, yet *text may still be null when that value is
// empty, so callers test both. The text is the caller's to release with std::free.
int _queryDominoName(const char* view, const char* name, const char* item, char** text) {
  if (!text) return 0;
  *text = nullptr;
  DHANDLE buffer = NULLHANDLE;
  if (!view || !name || !item || NAMELookup2(nullptr, 0, 1, view, 1, name, 1, item, &buffer) != NOERROR) return 0;
  int found = 0;
  void* lookup = OSLockObject(buffer);
  for (void* entry = NAMELocateNextName2(lookup, nullptr, nullptr); entry && !found;
       entry = NAMELocateNextName2(lookup, entry, nullptr)) {
    for (void* match = NAMELocateNextMatch2(lookup, entry, nullptr); match && !found;
         match = NAMELocateNextMatch2(lookup, entry, match)) {
      WORD type = 0, size = 0;
      const char* value = static_cast<const char*>(NAMELocateItem2(match, 0, &type, &size));
      // The size includes the two-byte type word in front of the data, so 2 or less means there is
      // no value and the search moves on.
      if (!value || size <= 2) continue;
      if (type == TYPE_TEXT) {
        size_t length = size - 2u < 1023 ? size - 2u : 1023;
        std::string first(value + 2, length);
        first = first.substr(0, first.find('\0'));  // a line break ends what is used
        if (!first.empty()) *text = CopyText(first.data(), first.size());
        found = 1;
      } else if (type == TYPE_TEXT_LIST) {
        std::string joined;
        char part[1024];
        int entries = 0;
        for (WORD i = 0; NAMEGetTextItem2(match, 0, i, part, sizeof part) == NOERROR; ++i) {
          ++entries;
          // Empty list entries are counted but not joined: "a", "" and "b" give "a,b". A list of
          // only empty entries still ends the search, with no text.
          if (!part[0]) continue;
          if (!joined.empty()) joined += ",";
          joined += part;
        }
        if (entries == 0) continue;
        if (!joined.empty()) *text = CopyText(joined.data(), joined.size());
        found = 1;
      }
    }
  }
  OSUnlockObject(buffer);
  OSMemFree(buffer);
  return found;
}

void _getSMTPRouterSetting(int* setting) {
  if (!setting) return;
  *setting = 1;
  char server[MAXUSERNAME] = "";
  // The default of 1 set above stands whenever the server name or the setting cannot be read.
  if (SECKFMGetUserName(server) != NOERROR) return;
  char* text = nullptr;
  if (!_queryDominoName("$ServerConfig", server, "MailAddressLookup", &text) || !text) return;
  // Only the first character counts; anything other than '0' or '2' gives 1.
  switch (text[0]) {
    case '0':
      *setting = 0;
      break;
    case '2':
      *setting = 2;
      break;
    default:
      *setting = 1;
      break;
  }
  std::free(text);
}

// Builds one comma-separated list that starts with the server's own domain; without that domain it
// returns 0 with a null list. The count covers entries as added, repeats included. The caller owns
// the list.
int _loadLocalDomain(char** list, int* count) {
  if (!list || !count) return 0;
  *list = nullptr;
  *count = 0;
  char domain[MAXDOMAINNAME] = "";
  if (MailGetDomainName(domain) != NOERROR || !domain[0]) {
    KVLOG(0, "%s:%d\t Failed to get the local IBM Domino Server domain name", __FILE__, __LINE__);
    return 0;
  }
  std::string all = domain;
  int total = 1;
  KVLOG(0, "%s:%d\t Domain:%s", __FILE__, __LINE__, domain);
  if (OSGetEnvironmentInt("ZRNExcludeGlobalDomain") == 1) {
    KVLOG(0, "%s:%d\t Exclude Global Domain", __FILE__, __LINE__);
  } else {
    CollectGlobalDomains(&all, &total);
  }
  if (OSGetEnvironmentInt("ZRNExcludeFQIN") == 1) {
    KVLOG(0, "%s:%d\t Exclude FQIN", __FILE__, __LINE__);
  } else {
    char* members = nullptr;
    if (_queryDominoName("$Users", "LocalDomainServers", "Members", &members) && members) {
      for (const std::string& member : Split(members, ',')) {
        char* hosts = nullptr;
        // A server without a usable host entry is skipped and the others still load.
        if (member.empty() || !_queryDominoName("$ServersLookup", member.c_str(), "SMTPFullHostDomain", &hosts) ||
            !hosts) {
          continue;
        }
        for (const std::string& host : Split(hosts, ',')) {
          if (host.empty()) continue;
          all += "," + host;
          ++total;
          // The part after the first dot is listed too: "mail.acme.com" adds itself and
          // "acme.com", raising the total by 2.
          size_t dot = host.find('.');
          if (dot != std::string::npos) {
            all += "," + host.substr(dot + 1);
            ++total;
          }
        }
        std::free(hosts);
      }
      std::free(members);
    }
  }
  KVLOG(0, "%s:%d\t All Domain: %s", __FILE__, __LINE__, all.c_str());
  *list = CopyText(all.data(), all.size());
  *count = total;
  return *list ? 1 : 0;
}

}  // extern "C"

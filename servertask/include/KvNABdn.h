// KvNABdn.h - the parsed directory name record that the directory cache keys
// its entries by, and the functions of the directory-name layer: parse,
// copy, free, compare and hash records, the wildcard test, and the two
// pieces of server configuration a cache loads at creation (local domains
// and the SMTP address-lookup setting).
//
// A record holds up to 8 name forms of one directory entry (the first is the
// key form), its organization and units, and its domain when that is not one
// of the local domains. Texts are owned and allocated with the C allocator.
// A record made by _parseDN has reference count 0; _freeNABdn gives up one
// reference and frees the record when none is left.
#ifndef SERVERTASK_KVNABDN_H
#define SERVERTASK_KVNABDN_H

#include <stddef.h>
#include <stdint.h>

#define KV_DN_FORMS 8
#define KV_DN_UNITS 4

struct KvMemNAB;

struct KvNABdn {
  char* names[KV_DN_FORMS];        // name forms, filled from slot 0
  uint64_t nameLens[KV_DN_FORMS];  // their lengths (no terminator)
  int32_t nameCount;
  char* ou[KV_DN_UNITS];  // units in the name parser's order
  int32_t ouLens[KV_DN_UNITS];
  char* org;
  int32_t orgLen;
  char* extDomain;  // null when the domain is local
  uint64_t extDomainLen;
  char* domainAsWritten;  // the domain the name was given with
  int32_t refCount;
  int32_t wildcard;  // 1 when the name or its domain has * or ?
};

extern "C" {

// Parses name into *record (created when null, else extended with a further
// name form). hint, when not empty, is the domain to use. 1 or 0.
int _parseDN(KvMemNAB* cache, KvNABdn** record, const char* name, const char* hint);
KvNABdn* _copyNABdn(const KvNABdn* record);
void _freeNABdn(KvNABdn* record);
// 0 when the two records name the same entry, else 1.
int _DNcmpi(const KvNABdn* a, const KvNABdn* b);
uint64_t _hash(uint64_t start, const char* text);
uint64_t _DNhash(const KvNABdn* record, int form);
int _checkWildcard(const char* name, const char* hint);
// The local domains joined with ","; *list is allocated (free) on success.
int _loadLocalDomain(char** list, int* count);
void _getSMTPRouterSetting(int* setting);
// One item of the first usable match of name in view; *text allocated
// (free), or null when the value is empty. 1 when found, else 0.
int _queryDominoName(const char* view, const char* name, const char* item, char** text);

}  // extern "C"

#endif  // SERVERTASK_KVNABDN_H

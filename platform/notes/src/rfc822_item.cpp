// rfc822_item.cpp - RFC822-text items: writing and reading their layout.
#include "notes/nsfitem.h"

STATUS NSFItemSetRFC822TextSA(NOTEHANDLE, const char*, const char*, const char*, WORD, const char*, WORD) {
  return ERR_SA_NOT_SUPPORTED;
}
BOOL NSFItemParseRFC822TextSA(const void*, DWORD, RFC822ITEMDESC*, const char**, const char**, const char**,
                              const char**) {
  return FALSE;
}

// names.h - look-ups in the local Domino Directory (names.nsf).
//
// A look-up names views (name spaces) and names, each list packed as
// zero-terminated texts one after the other, and the items wanted of each
// matching document. A view is found by its title or any of its "|" aliases
// (parentheses ignored, any case); its documents are those its "$Formula"
// selects, and a name matches a document when it equals, ignoring case, an
// entry of one of the items listed in the view's "$ViewKeyItems" (names are
// also compared in canonical form, so "Alice Able/Org" matches
// "CN=Alice Able/O=Org"). With NAME_LOOKUP_ALL an empty name matches every
// document of the view.
//
// The result buffer (a memory block, freed with OSMemFree) holds one name
// block per view and name, views in the order given and names in order
// within each; each name block holds its matches, each match the wanted
// items by index. Walk it with the NAMELocate* calls on the locked buffer.
#ifndef NOTES_NAMES_H
#define NOTES_NAMES_H

#include "notes/global.h"

#define NAME_LOOKUP_ALL 0x0001

// A view named in a look-up does not exist in names.nsf.
#define ERR_SA_NO_SUCH_VIEW (ERR_SA_BASE + 0x73)

NOTES_BEGIN_C

NOTES_API STATUS NAMELookup2(const char* ServerName, DWORD Flags, WORD NumNameSpaces, const char* NameSpaces,
                             WORD NumNames, const char* Names, WORD NumItems, const char* Items, DHANDLE* rethBuffer);
// The next name block after pName (the first when pName is null); null at
// the end. retNumMatches may be null.
NOTES_API void* NAMELocateNextName2(void* pLookup, void* pName, WORD* retNumMatches);
// The next match of the name block after pMatch (the first when null).
NOTES_API void* NAMELocateNextMatch2(void* pLookup, void* pName, void* pMatch);
// The value of item Item (index into the look-up's items) of a match, type
// word first; retSize counts the type word (0 when the document lacks it).
NOTES_API void* NAMELocateItem2(void* pMatch, WORD Item, WORD* retDataType, WORD* retSize);
// Entry Member of a text or text-list item, zero-terminated, cut to BufLen-1;
// ERR_END_OF_TEXT_LIST past the last entry (and for a missing item).
NOTES_API STATUS NAMEGetTextItem2(void* pMatch, WORD Item, WORD Member, char* Buffer, WORD BufLen);

// The older forms, same buffer.
NOTES_API STATUS NAMELookup(const char* ServerName, WORD Flags, WORD NumNameSpaces, const char* NameSpaces,
                            WORD NumNames, const char* Names, WORD NumItems, const char* Items, DHANDLE* rethBuffer);
NOTES_API void* NAMELocateNextName(void* pLookup, void* pName, WORD* retNumMatches);
NOTES_API void* NAMELocateNextMatch(void* pLookup, void* pName, void* pMatch);
NOTES_API void* NAMELocateItem(void* pMatch, WORD Item, WORD* retDataType, WORD* retSize);
NOTES_API STATUS NAMEGetTextItem(void* pMatch, WORD Item, WORD Member, char* Buffer, WORD BufLen);

NOTES_END_C

#endif  // NOTES_NAMES_H

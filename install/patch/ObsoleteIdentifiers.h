// ObsoleteIdentifiers - the identifiers (UNID texts) of template documents
// that the configuration upgrade replaced by copies under the database's
// own identifiers, and their clean-up from the reference lists of the DLP
// building blocks and the match rules of the DLP templates.
#ifndef INSTALL_PATCH_OBSOLETEIDENTIFIERS_H
#define INSTALL_PATCH_OBSOLETEIDENTIFIERS_H

#include <map>
#include <set>
#include <string>

#include "notes/global.h"
#include "notes/nsfsearch.h"

// Filled by the configuration upgrade: the obsolete UNID texts, and each
// with the UNID text that replaced it.
extern std::set<std::string> m_nsf_ObsoleteUNIDSet;
extern std::map<std::string, std::string> m_nsf_ObsoleteUNIDMap;

// "%08X%08X%08X%08X" of a note's originator identifier.
std::string UnidTextOf(NOTEHANDLE note);
// Adds every entry of a text-list item to entries.
void GetTextListfield(NOTEHANDLE note, const char* item, std::set<std::string>& entries);
// Drops the obsolete entries of one item (rewritten as an ordered set only
// when one is found).
void RemoveTextListfield(NOTEHANDLE note, const char* item);
// Replaces, in every entry of one item, the first occurrence of each
// obsolete text by its successor.
void ReplaceTextListfield(NOTEHANDLE note, const char* item);
// The clean-ups of the building blocks' ReferDocs and UseDocs and of the
// templates' matchRule: the status of the compile or the search.
STATUS RemoveObsoleteUNID(DBHANDLE db);
STATUS ReplaceObsoleteUNID(DBHANDLE db);
STATUS RemoveObsoleteUNIDCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);
STATUS ReplaceObsoleteUNIDCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);

#endif  // INSTALL_PATCH_OBSOLETEIDENTIFIERS_H

// PredefinedLinks - the first two changes of every upgrade, both on the
// configuration database: the predefined keyword expressions are tied to
// their content filters, and known duplicated user-defined digital assets
// that nothing refers to are deleted.
#ifndef INSTALL_PATCH_PREDEFINEDLINKS_H
#define INSTALL_PATCH_PREDEFINEDLINKS_H

#include <map>
#include <set>
#include <string>

#include "notes/global.h"
#include "notes/nsfsearch.h"

extern std::set<std::string> duplicatedUserDefinedDigtalAssertSet;

// The 80 predefined expressions, each with the UNID text of its filter.
std::map<std::string, std::string> PredefinedExpressionTable();
// 0, or the status of a failed formula compile.
STATUS UpdateExpresionDocID();
STATUS UpdateExpresionProc(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);
void InitDuplicatedUserDefinedDigtalAssertSet();
// The status of the database open, the formula compile or the search.
STATUS RemoveDuplicatedUserDefinedDigitalAssert();
STATUS RemoveDuplicatedUserDefinedDigitalAssertCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);

#endif  // INSTALL_PATCH_PREDEFINEDLINKS_H

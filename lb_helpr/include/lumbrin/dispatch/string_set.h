// Splitting of comma-separated identifier lists.
#ifndef LUMBRIN_DISPATCH_STRING_SET_H
#define LUMBRIN_DISPATCH_STRING_SET_H

#include <set>
#include <string>

// Adds every non-empty piece of a comma-separated list, blanks around it
// trimmed, to the set.
void ConvertStringToStringSet(const std::string& text, std::set<std::string>& out);

#endif

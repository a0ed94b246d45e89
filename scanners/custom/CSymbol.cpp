// CSymbol.cpp - keyword recognition and the text of a rule symbol.
#include "CSymbol.h"

#include <string.h>
#include <strings.h>

CSymbol::Symbol_Type CSymbol::ParseType(const char* word, size_t count) {
  struct Keyword {
    const char* text;
    Symbol_Type type;
  };
  static const Keyword kKeywords[] = {{"exist", SYM_EXIST}, {"content", SYM_CONTENT}, {"itemcontent", SYM_ITEMCONTENT},
                                      {"like", SYM_LIKE},   {"action", SYM_ACTION},   {"and", SYM_AND}};
  if (word == nullptr) return SYM_WORD;
  for (const Keyword& keyword : kKeywords) {
    // The equal length makes this a whole-word match, as word need not end at count: "and" with
    // count 3 matches, "android" with count 7 does not.
    if (strlen(keyword.text) == count && strncasecmp(word, keyword.text, count) == 0) return keyword.type;
  }
  return SYM_WORD;
}

void CSymbol::SetText(const char* characters, size_t count) {
  // A zero count leaves the earlier text in place, so SetText cannot empty a symbol.
  if (characters != nullptr && count > 0) m_text.assign(characters, count);
}

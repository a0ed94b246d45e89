// synonyms.cpp - synonym entries of content filters, the keyword listing of an
// expression text, thesaurus lookup and the normal form of separator sets.
#include "lumbrin/config/synonyms.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumbrin/common/token_parser.h"
#include "lumbrin/config/filter_struct.h"
#include "lumbrin/config/lb_core_calls.h"

namespace {
// Puts a backslash before each backslash and double quote, so that a word can stand between quotes
// in a synonym expression without ending it early. The word a"b becomes a\"b.
std::string escapeWord(const char* word) {
  std::string out;
  for (const char* p = word; *p; ++p) {
    if (*p == '\\')
      out += "\\\\";
    else if (*p == '"')
      out += "\\\"";
    else
      out += *p;
  }
  return out;
}

// Splits at tabs and drops empty pieces: "a", two tabs and "b" give two words, and a text of tabs
// alone gives none.
std::vector<std::string> nonEmptyTabWords(const char* text) {
  std::vector<std::string> words;
  const char* p = text;
  for (;;) {
    const char* tab = strchr(p, '\t');
    size_t n = tab ? static_cast<size_t>(tab - p) : strlen(p);
    if (n > 0) words.emplace_back(p, n);
    if (!tab) break;
    p = tab + 1;
  }
  return words;
}

// The cast is made only after eType says content, and the structure's own type tag must then
// agree. Any mismatch gives null, which callers treat as failure.
tagLbSContentFilter* contentOf(const tagLbSFilterOption* o) {
  if (!o || o->eType != LB_OPT_CONTENT || !o->pFilter) return nullptr;
  tagLbSContentFilter* f = static_cast<tagLbSContentFilter*>(o->pFilter);
  return f->fBasicInfo.eFilterType == LB_STRUC_CONTENT ? f : nullptr;
}

void freeStrings(std::vector<char*>& v) {
  for (char* s : v) free(s);
  v.clear();
}

// Builds a new entry; null when there is no word or memory runs out.
tagLbSTokenSz* buildEntry(const char* keyword, const std::vector<std::string>& words) {
  if (words.empty()) return nullptr;
  tagLbSTokenSz* t = static_cast<tagLbSTokenSz*>(calloc(1, sizeof(tagLbSTokenSz)));
  if (!t) return nullptr;
  // The expression begins with the keyword itself. Keyword car with the words auto and van gives
  // ("car"|"auto"|"van").
  std::string expr = "(\"" + escapeWord(keyword) + "\"";
  t->pszItems = static_cast<char**>(calloc(words.size(), sizeof(char*)));
  t->szVecName = strdup(keyword);
  bool ok = t->pszItems && t->szVecName;
  for (size_t i = 0; ok && i < words.size(); ++i) {
    std::string escaped = escapeWord(words[i].c_str());
    t->pszItems[i] = strdup(escaped.c_str());
    ok = t->pszItems[i] != nullptr;
    // The count follows each slot as it is filled, so the entry already describes its items if a
    // later step fails and it has to be cleared.
    t->iItemCount = static_cast<int32_t>(i + 1);
    expr += "|\"" + escaped + "\"";
  }
  expr += ")";
  ok = ok && (t->szSynonymExpr = strdup(expr.c_str())) != nullptr;
  if (!ok) {
    lb_fs_Clear_TokenSz(*t);
    free(t);
    return nullptr;
  }
  t->iSynonymExprLen = static_cast<int32_t>(expr.size());
  t->bEnableVecName = 1;
  return t;
}

// Merges words into an entry; everything is built before the entry changes.
bool mergeEntry(tagLbSTokenSz& t, const std::vector<std::string>& words) {
  std::vector<std::string> fresh;
  for (const std::string& w : words) {
    // Stored items are in escaped form, so the new word must be escaped before it is compared.
    std::string escaped = escapeWord(w.c_str());
    bool known = false;
    for (int i = 0; i < t.iItemCount && !known; ++i) known = t.pszItems[i] && escaped == t.pszItems[i];
    // Also checks the words accepted in this call, so a word given twice is added once.
    for (const std::string& f : fresh) known = known || f == escaped;
    if (!known) fresh.push_back(escaped);
  }
  // Having nothing new to add counts as success and leaves the entry unchanged.
  if (fresh.empty()) return true;
  std::string expr = t.szSynonymExpr ? t.szSynonymExpr : "(\"" + escapeWord(t.szVecName ? t.szVecName : "") + "\")";
  // The closing bracket is taken off, the new words are appended and the bracket is put back:
  // ("car"|"auto") plus van becomes ("car"|"auto"|"van").
  if (!expr.empty() && expr.back() == ')') expr.pop_back();
  for (const std::string& f : fresh) expr += "|\"" + f + "\"";
  expr += ")";
  std::vector<char*> copies;
  for (const std::string& f : fresh) {
    char* c = strdup(f.c_str());
    if (!c) {
      freeStrings(copies);
      return false;
    }
    copies.push_back(c);
  }
  char* newExpr = strdup(expr.c_str());
  // This is the last allocation. After the check below nothing can fail, so the entry is never
  // left half changed.
  char** items = static_cast<char**>(malloc(sizeof(char*) * (t.iItemCount + copies.size())));
  if (!newExpr || !items) {
    free(newExpr);
    free(items);
    freeStrings(copies);
    return false;
  }
  // The item pointers move to the new array, which is why only the old array is freed afterwards
  // and not its strings.
  for (int i = 0; i < t.iItemCount; ++i) items[i] = t.pszItems[i];
  for (size_t i = 0; i < copies.size(); ++i) items[t.iItemCount + i] = copies[i];
  free(t.pszItems);
  free(t.szSynonymExpr);
  t.pszItems = items;
  t.iItemCount += static_cast<int32_t>(copies.size());
  t.szSynonymExpr = newExpr;
  t.iSynonymExprLen = static_cast<int32_t>(expr.size());
  return true;
}
}  // namespace

// Returns the number of synonyms and hands them out joined by tabs, in their stored, escaped form.
// The caller releases the text with free(). When the arguments or the map are refused, *out is not
// touched; after that point it is null unless synonyms are returned.
int lb_fs_QuerySynonymFromContentFilterOption(const tagLbSFilterOption* option, const char* keyword, char** out) {
  tagLbSContentFilter* f = contentOf(option);
  if (!f || !keyword || !*keyword || !out) return 0;
  const tagLbSMapTokenSz& m = f->fLexAnalysis.f_map_wtrSynonyms;
  if (!m.ppTokens) return 0;
  *out = nullptr;
  for (int i = 0; i < m.iTokenCount; ++i) {
    const tagLbSTokenSz* t = m.ppTokens[i];
    if (!t || !t->szVecName || strcmp(t->szVecName, keyword) != 0) continue;
    if (t->iItemCount <= 0) return 0;
    std::string joined;
    for (int k = 0; k < t->iItemCount; ++k) {
      if (k) joined += '\t';
      joined += t->pszItems[k];
    }
    *out = strdup(joined.c_str());
    return *out ? t->iItemCount : 0;
  }
  return 0;
}

// Merges into the entry whose keyword matches exactly, case included, or appends a new entry.
// Returns 1 on success, also when all the words were already known. The expression data is not
// rebuilt here; that is the work of lb_fs_ReComposeContentFilterOption_withSynonyms().
int lb_fs_AddSynonymToContentFilterOption(tagLbSFilterOption* option, const char* keyword, const char* synonyms) {
  tagLbSContentFilter* f = contentOf(option);
  if (!f || !keyword || !*keyword || !synonyms || !*synonyms) return 0;
  tagLbSMapTokenSz& m = f->fLexAnalysis.f_map_wtrSynonyms;
  if (m.iTokenCount > 0 && !m.ppTokens) return 0;
  std::vector<std::string> words = nonEmptyTabWords(synonyms);
  if (words.empty()) return 0;
  for (int i = 0; i < m.iTokenCount; ++i) {
    if (!m.ppTokens[i]) return 0;
    if (m.ppTokens[i]->szVecName && strcmp(m.ppTokens[i]->szVecName, keyword) == 0)
      return mergeEntry(*m.ppTokens[i], words) ? 1 : 0;
  }
  tagLbSTokenSz* entry = buildEntry(keyword, words);
  if (!entry) return 0;
  // The larger array is filled before the old one is released, so running out of memory leaves the
  // map as it was.
  tagLbSTokenSz** grown = static_cast<tagLbSTokenSz**>(malloc(sizeof(tagLbSTokenSz*) * (m.iTokenCount + 1)));
  if (!grown) {
    lb_fs_Clear_TokenSz(*entry);
    free(entry);
    return 0;
  }
  for (int i = 0; i < m.iTokenCount; ++i) grown[i] = m.ppTokens[i];
  grown[m.iTokenCount] = entry;
  free(m.ppTokens);
  m.ppTokens = grown;
  ++m.iTokenCount;
  return 1;
}

// Returns 1 also when there is nothing to do: another filter type, no synonyms, no expressions, or
// none that uses synonyms. 0 means inconsistent data or a failed rebuild.
int lb_fs_ReComposeContentFilterOption_withSynonyms(tagLbSFilterOption* option) {
  if (!option) return 0;
  if (option->eType != LB_OPT_CONTENT) return 1;
  tagLbSContentFilter* f = option->pFilter ? static_cast<tagLbSContentFilter*>(option->pFilter) : nullptr;
  if (!f || f->fBasicInfo.eFilterType != LB_STRUC_CONTENT) return 0;
  const tagLbSMapTokenSz& m = f->fLexAnalysis.f_map_wtrSynonyms;
  if (m.iTokenCount <= 0) return 1;
  if (!m.ppTokens) return 0;
  const tagLbSVecExp& v = f->fLexAnalysis.f_vecExpression;
  if (v.iExpressionCount <= 0) return 1;
  if (!v.pExpressions) return 0;
  bool any = false;
  // Both flags must be set on the same expression; a disabled expression that allows synonyms does
  // not cause a rebuild.
  for (int i = 0; i < v.iExpressionCount; ++i)
    any = any || (v.pExpressions[i].bEnable && v.pExpressions[i].bEnableSynonym);
  if (!any) return 1;
  // The composed data is released before it is built again from the same filter, so the order of
  // these two calls matters.
  lb_core_freeContentFilterData(f);
  return lb_core_composeContentFilterData(f) < 0 ? 0 : 1;
}

// The joined text comes from new[], so the caller must use delete[], unlike the text from
// lb_fs_QuerySynonymFromContentFilterOption(). With no synonyms it returns 0 and *out is null.
int lb_fs_QuerySynonyms(const char* word, char** out, const char* thesaurusPath) {
  if (!out) return 0;
  *out = nullptr;
  if (!word) return 0;
  CSynonym synonym(thesaurusPath ? thesaurusPath : "", "US-ASCII");
  std::vector<cString> words;
  synonym.getSynonym(word, words);
  if (words.empty()) return 0;
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) joined += '\t';
    joined += words[i].c_str();
  }
  *out = new char[joined.size() + 1];
  memcpy(*out, joined.c_str(), joined.size() + 1);
  return static_cast<int>(words.size());
}

// Lists the tokens that are not in lb_fs_pOperatorTable, joined by tabs, and returns their number.
// Repeated tokens are listed and counted again. The text comes from new[] and is released with
// delete[].
int lb_fs_ParseExpTokens(const char* text, char** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!text) return 0;
  CTokenParser parser(text, strlen(text), cString(""), false, true);
  cString token;
  if (!parser.FindFirstToken(token)) return 0;
  std::string joined;
  int count = 0;
  do {
    // In a do-while loop, continue jumps to the condition, so the next token is still fetched.
    if (token.empty()) continue;
    bool op = false;
    for (const char* word : lb_fs_pOperatorTable) op = op || strcmp(token.c_str(), word) == 0;
    if (op) continue;
    joined += token.c_str();
    joined += '\t';
    ++count;
  } while (parser.GetNextToken(token));
  // Removes the last tab. If every token was an operator, the caller gets an empty text and a
  // count of 0, whereas a text without tokens leaves *out null.
  if (!joined.empty()) joined.pop_back();
  *out = new char[joined.size() + 1];
  memcpy(*out, joined.c_str(), joined.size() + 1);
  return count;
}

// Rewrites the text in place as its distinct bytes in ascending order, so two sets with the same
// characters compare equal: "b,a,b" becomes ",ab". The result is never longer than the input, so
// it always fits.
char* lb_fs_SortCharacters(char* text) {
  if (!text) return nullptr;
  bool seen[256] = {false};
  // Read as unsigned char so that bytes from 128 up do not become negative indexes.
  for (const unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) seen[*p] = true;
  char* w = text;
  for (int c = 1; c < 256; ++c)
    if (seen[c]) *w++ = static_cast<char>(c);
  *w = 0;
  return text;
}

// Changes only A to Z, in place and independent of the locale; bytes of multibyte characters stay
// as they are. Null is accepted.
void lb_fs_make_lowercase(char* text) {
  for (char* p = text; p && *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

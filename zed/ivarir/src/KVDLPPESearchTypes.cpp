// Text dumps of the keyword, entity and search-result types.
#include "kvdlppe/KVDLPPESearchTypes.h"

#include "KVDLPPEDump.h"

namespace kvdlppe {

namespace {
// Writes one ready-made line in place of a value or a list of items. The text is padded by indent
// + 2 blanks, so a call with indent 0 starts in column 3 and one with indent 2 starts in column 5.
// The label is passed in whole, because the "size(): 0" wording is fixed text and is not computed
// here.
void emptyLine(std::string& out, unsigned long indent, const char* text) {
  out.append(indent + 2, ' ').append(text).append("\n");
}
// Turns the numbers into text one by one, in their stored order and with duplicates kept, and
// leaves the joining to dump::join. The callers test for an empty vector first and print a size
// line instead, so an empty list does not reach this helper from them.
std::string counts(const std::vector<size_t>& values) {
  std::vector<std::string> texts;
  for (size_t v : values) texts.push_back(dump::count(v));
  return dump::join(texts);
}
}  // namespace

// Appends to out without clearing it, which lets a container dump its items into the same string.
// The other toString methods here follow the same rule, and pair one dump::open with one
// dump::close at the same indent.
void _KVDLPPEKeyword::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEKeyword{");
  dump::line(out, indent, "keywordId", dump::num(keywordId));
  dump::line(out, indent, "keyword", keyword);
  dump::line(out, indent, "caseSensitive", dump::flag(caseSensitive));
  dump::line(out, indent, "weight", dump::num(weight));
  dump::close(out, indent);
}

void _KVDLPPEKWDictionary::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEKWDictionary{");
  dump::line(out, indent, "dictionaryId", dump::num(dictionaryId));
  dump::line(out, indent, "dictionaryName", dictionaryName);
  // The size line stands in for the missing items. Without it an empty dictionary would show no
  // trace of its keyword list.
  if (keywords.empty()) emptyLine(out, indent, "[keywords.size(): 0]");
  // Keywords are nested by passing indent + 2. A dictionary dumped at indent 4 hands 6 to its
  // keywords.
  for (const auto& k : keywords) k.toString(out, indent + 2);
  dump::close(out, indent);
}

void _KVDLPPEEntity::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEEntity{");
  dump::line(out, indent, "entityId", dump::num(entityId));
  dump::line(out, indent, "entityName", entityName);
  dump::line(out, indent, "entityPattern", entityPattern);
  dump::line(out, indent, "caseSensitive", dump::flag(caseSensitive));
  dump::line(out, indent, "validatorId", dump::num(validatorId));
  dump::line(out, indent, "entityType", dump::num(entityType));
  dump::line(out, indent, "entityAlphaBetaCharset", entityAlphaBetaCharset);
  dump::line(out, indent, "entityParamMinLen", dump::num(entityParamMinLen));
  dump::line(out, indent, "entityParamMaxLen", dump::num(entityParamMaxLen));
  dump::line(out, indent, "entityParamSuffixLen", dump::num(entityParamSuffixLen));
  dump::line(out, indent, "entityParamMaxLeftRadius", dump::num(entityParamMaxLeftRadius));
  dump::line(out, indent, "entityParamMinLeftRadius", dump::num(entityParamMinLeftRadius));
  dump::line(out, indent, "entityParamMaxRightRadius", dump::num(entityParamMaxRightRadius));
  dump::close(out, indent);
}

// One keyword's hits: the id, the count, then the poes list on a single line. The count field is
// printed as it is stored and is not checked against poes.size(), so a dump can show the two
// disagreeing.
void _KVDLPPEKeywordSearchResultItem::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEKeywordSearchResultItem{");
  dump::line(out, indent, "keywordId", dump::num(keywordId));
  dump::line(out, indent, "count", dump::count(count));
  if (poes.empty())
    emptyLine(out, indent, "[poes.size(): 0]");
  else
    dump::line(out, indent, "poes", counts(poes));
  dump::close(out, indent);
}

// The items print themselves two blanks deeper. An item without poes therefore puts its own size
// line at indent + 4, while an empty result puts its line at indent + 2.
void _KVDLPPEKeywordSearchResult::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEKeywordSearchResult{");
  if (resultItems.empty()) emptyLine(out, indent, "[resultItems.size(): 0]");
  for (const auto& item : resultItems) item.toString(out, indent + 2);
  dump::close(out, indent);
}

void _KVDLPPEEntitySearchResultItem::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEEntitySearchResultItem{");
  dump::line(out, indent, "entityId", dump::num(entityId));
  dump::line(out, indent, "count", dump::count(count));
  if (objPosAndLen.empty()) {
    emptyLine(out, indent, "[objPosAndLen.size(): 0]");
  } else {
    std::vector<std::string> entries;
    // Each pair becomes first(second): the pair 120 and 16 goes through dump::count twice and is
    // put together as the first number followed by the second in brackets. The entries are
    // collected before joining so that the whole list fits on one line.
    for (const auto& e : objPosAndLen) entries.push_back(dump::count(e.first) + "(" + dump::count(e.second) + ")");
    dump::line(out, indent, "objPosAndLen", dump::join(entries));
  }
  dump::close(out, indent);
}

// Works like the keyword search result, with entity items that bring their position pairs along.
void _KVDLPPEEntitySearchResult::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPEEntitySearchResult{");
  if (resultItems.empty()) emptyLine(out, indent, "[resultItems.size(): 0]");
  for (const auto& item : resultItems) item.toString(out, indent + 2);
  dump::close(out, indent);
}

void _KVDLPPESigSearchResultItem::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPESigSearchResultItem{");
  dump::line(out, indent, "srcId", dump::num(srcId));
  dump::line(out, indent, "docId", dump::num(docId));
  dump::line(out, indent, "matchLevel", dump::num(matchLevel));
  dump::close(out, indent);
}

// Signature hits hold three plain numbers and no inner list, so the one size line possible in this
// dump is that of resultItems itself.
void _KVDLPPESignatureSearchResult::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPESignatureSearchResult{");
  if (resultItems.empty()) emptyLine(out, indent, "[resultItems.size(): 0]");
  for (const auto& item : resultItems) item.toString(out, indent + 2);
  dump::close(out, indent);
}

void _KVDLPPESEKMatchAnyKeywordResult::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPESEKMatchAnyKeywordResult{");
  dump::line(out, indent, "grossWeight", dump::num(grossWeight));
  dump::line(out, indent, "keywordOccurrence", dump::count(keywordOccurrence));
  dump::close(out, indent);
}

namespace {
// Holds the four lines shared by the two all-keyword results, so that both dumps keep the same
// fields in the same order. It writes neither the opening nor the closing line; the caller does
// that, which leaves room for more fields before the end.
void allKeywordLines(const _KVDLPPESEKMatchAllKeywordResult& r, std::string& out, unsigned long indent) {
  dump::line(out, indent, "grossWeight", dump::num(r.grossWeight));
  dump::line(out, indent, "netWeight", dump::num(r.netWeight));
  dump::line(out, indent, "keywordOccurrence", dump::count(r.keywordOccurrence));
  dump::line(out, indent, "dictOccurrence", dump::count(r.dictOccurrence));
}
}  // namespace

void _KVDLPPESEKMatchAllKeywordResult::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPESEKMatchAllKeywordResult{");
  allKeywordLines(*this, out, indent);
  dump::close(out, indent);
}

// Passes itself to allKeywordLines as the plain all-keyword result and then adds dists. A new
// field of the plain result belongs in that helper, where both dumps pick it up.
void _KVDLPPESEKMatchAllDistKeywordResult::toString(std::string& out, unsigned long indent) const {
  dump::open(out, indent, "KVDLPPESEKMatchAllDistKeywordResult{");
  allKeywordLines(*this, out, indent);
  if (dists.empty())
    emptyLine(out, indent, "[dists.size(): 0]");
  else
    dump::line(out, indent, "dists", counts(dists));
  dump::close(out, indent);
}

}  // namespace kvdlppe

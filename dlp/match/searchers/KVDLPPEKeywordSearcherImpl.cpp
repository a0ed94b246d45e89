// Keyword searcher of an engine context (see KVDLPPEKeywordSearcherImpl.h).
// The fold from occurrences to items is one pass: a hash map from keyword id
// to item index, and the keyword length comes from a map made at start, not
// from a walk over the keyword set per occurrence.
#include "kvdlppe/KVDLPPEKeywordSearcherImpl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "qfbasic/module_named_logger.h"

namespace kvdlppe {

namespace {
// Finds the keywords of a set in a text and reports, for each one found, its count, offsets and
// length. start copies the keywords into the matcher's records, has the case-insensitive and
// case-sensitive tables prepared, and stores the keyword lengths by id. search runs the matcher
// over these and folds its occurrences into one item per keyword id. The records and both tables
// belong together and are released together by dispose, which start also calls first.
const size_t kNoLength = static_cast<size_t>(-1);  // no keyword with that id

// Mixes the upper half of the id into the lower one, so ids that differ only above bit 31 still
// spread: 0x200000005 gets the low half 5 ^ 2 = 7.
struct KeywordIdHash {
  size_t operator()(long long id) const {
    const unsigned long long u = static_cast<unsigned long long>(id);
    return static_cast<size_t>(u ^ (u >> 32));
  }
};
}  // namespace

KVDLPPEKeywordSearcherImpl::KVDLPPEKeywordSearcherImpl(KVDLPPEContext& ctx) : ctx(ctx) {
  QFLOG_DEBUG("begin...");
  // dispose runs in the destructor and at the top of start, even if nothing was ever loaded, so
  // the structure has to be in its cleared state from the beginning.
  memset(&keywordsInfor, 0, sizeof keywordsInfor);
  clearPara(&keywordsInfor.caseInsensitive);
  clearPara(&keywordsInfor.caseSensitive);
  QFLOG_DEBUG("end.");
}

KVDLPPEKeywordSearcherImpl::~KVDLPPEKeywordSearcherImpl() {
  QFLOG_DEBUG("begin...");
  dispose(keywordsInfor);
  QFLOG_DEBUG("end.");
}

// Leaves the structure as the constructor made it, so it can be called repeatedly and start can
// fill it again. The keyword set and the length maps are not touched.
void KVDLPPEKeywordSearcherImpl::dispose(_QXEKeywordsInfor& infor) {
  free(infor.records);
  freeKeywordPara(&infor.caseInsensitive);
  freeKeywordPara(&infor.caseSensitive);
  memset(&infor, 0, sizeof infor);
  clearPara(&infor.caseInsensitive);
  clearPara(&infor.caseSensitive);
}

// The old matcher data is dropped first, so a failed start leaves none loaded. The keyword set and
// the lengths are replaced only after the matcher has been prepared, so until then they keep their
// earlier values.
bool KVDLPPEKeywordSearcherImpl::start(const std::set<_KVDLPPEKeyword>& newKeywords) {
  dispose(keywordsInfor);
  if (newKeywords.empty()) {
    QFLOG_WARN("keywords.size() == 0");
    return false;
  }
  const uint32_t count = static_cast<uint32_t>(newKeywords.size());
  keywordsInfor.records = static_cast<KeywordRecord*>(calloc(count, sizeof(KeywordRecord)));
  if (keywordsInfor.records == nullptr) {
    QFLOG_ERR("Not enough memory!");
    dispose(keywordsInfor);
    return false;
  }
  keywordsInfor.count = count;
  uint32_t i = 0;
  for (const _KVDLPPEKeyword& keyword : newKeywords) {
    KeywordRecord& record = keywordsInfor.records[i++];
    record.id = static_cast<uint64_t>(keyword.keywordId);
    record.caseSensitive = keyword.caseSensitive ? 1 : 0;
    size_t length = keyword.keyword.size();
    // The record's text field has a fixed size; a longer keyword is cut to its first
    // MAK_KEYWORD_LEN bytes, and the matcher is given that prefix.
    if (length > MAK_KEYWORD_LEN) {
      QFLOG_WARN("FIX DB schema to match KeywordMatcher, because of length(%s) > MAK_KEYWORD_LEN(%u)",
                 keyword.keyword.c_str(), MAK_KEYWORD_LEN);
      length = MAK_KEYWORD_LEN;
    }
    memcpy(record.text, keyword.keyword.data(), length);
    record.len = static_cast<uint32_t>(length);
  }
  if (preprocessMultiPatternMatcher(keywordsInfor.records, static_cast<int>(count), &keywordsInfor.caseInsensitive,
                                    &keywordsInfor.caseSensitive) != 0) {
    dispose(keywordsInfor);
    QFLOG_ERR("preprocessMultiPatternMatcher failed!");
    return false;
  }
  // The caller may pass the member set itself to start again with the same keywords; then there is
  // nothing to copy.
  if (&newKeywords != &keywords) keywords = newKeywords;
  lengthById.clear();
  for (const _KVDLPPEKeyword& keyword : keywords) lengthById[keyword.keywordId] = keyword.keyword.size();
  // The set is ordered by id: its ends give the range.
  lengthFromFirstId.clear();
  firstId = keywords.begin()->keywordId;
  const unsigned long long span =
      static_cast<unsigned long long>(keywords.rbegin()->keywordId) - static_cast<unsigned long long>(firstId);
  // The direct table is made only when the ids lie close enough together. 1000 keywords with ids 1
  // to 1000 have span 999, below 5024, and get one; two keywords with ids 1 and 1000000 exceed the
  // limit of 1032 and stay with the map.
  if (span < 4 * static_cast<unsigned long long>(keywords.size()) + 1024) {
    // Gaps between ids hold kNoLength rather than 0, which tells a missing id from an empty
    // keyword.
    lengthFromFirstId.assign(static_cast<size_t>(span) + 1, kNoLength);
    for (const _KVDLPPEKeyword& keyword : keywords)
      lengthFromFirstId[static_cast<size_t>(static_cast<unsigned long long>(keyword.keywordId) -
                                            static_cast<unsigned long long>(firstId))] = keyword.keyword.size();
  }
  return true;
}

// Returns 0 for an unknown id on both paths. An empty table means that the ids were too far apart,
// or that start has not got that far, and the map is asked instead.
size_t KVDLPPEKeywordSearcherImpl::lengthOf(long long id) const {
  if (lengthFromFirstId.empty()) {
    const auto length = lengthById.find(id);
    return length == lengthById.end() ? 0 : length->second;
  }
  // Ids below firstId wrap to a large offset and fail the same bound check as ids past the end.
  const unsigned long long offset = static_cast<unsigned long long>(id) - static_cast<unsigned long long>(firstId);
  if (offset >= lengthFromFirstId.size() || lengthFromFirstId[offset] == kNoLength) return 0;
  return lengthFromFirstId[offset];
}

bool KVDLPPEKeywordSearcherImpl::stop() {
  dispose(keywordsInfor);
  return true;
}

// The result is cleared before any check, so a false return leaves no items from an earlier
// search. False covers an empty text as well as a matcher failure; a text without hits gives true
// and no items.
bool KVDLPPEKeywordSearcherImpl::search(_KVDLPPEKeywordSearchResult& result, const char* text, size_t textLen,
                                        const std::set<std::string>& extraKeywords) const {
  result.extraKeywords.clear();
  result.resultItems.clear();
  if (&extraKeywords != &EMPTY_EXTRA_KEYWORDS) QFLOG_WARN("extra keywords is not supported yet");
  if (text == nullptr || textLen == 0) {
    QFLOG_DEBUG("non-necessary do keyword search due to text is NULL or textLen is 0");
    return false;
  }
  QFLOG_DEBUG("start qfluxMultiKeywordMatcher...");
  KeywordOccurrence* occurrences = nullptr;
  uint32_t count = 0;
  if (qfluxMultiKeywordMatcher(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(textLen),
                               keywordsInfor.records, static_cast<int>(keywordsInfor.count),
                               &keywordsInfor.caseInsensitive, &keywordsInfor.caseSensitive, &occurrences,
                               &count) != 0) {
    QFLOG_ERR("failed at qfluxMultiKeywordMatcher");
    free(occurrences);
    return false;
  }
  QFLOG_DEBUG("end qfluxMultiKeywordMatcher.");
  std::unordered_map<long long, size_t, KeywordIdHash> itemById(100);
  std::vector<size_t> itemLength;  // the keyword length of each item, looked up once
  for (uint32_t i = 0; i < count; ++i) {
    const long long id = static_cast<long long>(occurrences[i].id);
    const size_t offset = occurrences[i].pos;
    auto found = itemById.find(id);
    if (found == itemById.end()) {
      // The index is taken before the push_back, so it is the new item's place. An index stays
      // right when the vector grows, where a pointer would not. Items end up in the order of first
      // occurrence.
      found = itemById.emplace(id, result.resultItems.size()).first;
      _KVDLPPEKeywordSearchResultItem item;
      item.keywordId = id;
      item.count = 0;
      result.resultItems.push_back(std::move(item));
      itemLength.push_back(lengthOf(id));
    }
    _KVDLPPEKeywordSearchResultItem& item = result.resultItems[found->second];
    ++item.count;
    item.poes.push_back(offset);
    // The end hint makes the insertion cheap when offsets arrive in ascending order; in any other
    // order the entry still goes to its right place.
    item.posAndLen.emplace_hint(item.posAndLen.end(), offset, itemLength[found->second]);
  }
  for (_KVDLPPEKeywordSearchResultItem& item : result.resultItems) {
    // Occurrences at 9, 4 and 9 give poes 4 and 9 while count stays 3. The condition matcher
    // relies on this order when it takes poes.front() as the first position.
    std::sort(item.poes.begin(), item.poes.end());
    item.poes.erase(std::unique(item.poes.begin(), item.poes.end()), item.poes.end());
  }
  free(occurrences);
  return true;
}

}  // namespace kvdlppe

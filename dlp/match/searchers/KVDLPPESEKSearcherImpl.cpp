// Condition matcher of one document evaluation (see KVDLPPESEKSearcherImpl.h).
#include "kvdlppe/KVDLPPESEKSearcherImpl.h"

#include <algorithm>
#include <typeinfo>

#include "qfbasic/QFKeywordDistance.h"
#include "qfbasic/iconv.h"
#include "qfbasic/module_named_logger.h"

namespace kvdlppe {

namespace {
// Answers the conditions of one document: whether keywords of a dictionary, an entity or a
// signature occur, and how often. Each of the three searches runs at the first question that needs
// it, and its result or failure is kept for later ones. Keyword questions share collect, which
// joins the found keywords with one dictionary's list; the all-keyword and distance answers build
// on that. The caches are filled without a lock, so one object must not be asked from several
// threads at once. A parameter that is not of the Impl type makes the cast throw std::bad_cast.
const _KVDLPPESEKSearcherImplConstructorParameter& implParameter(
    const _KVDLPPESEKSearcherConstructorParameter& parameter) {
  return dynamic_cast<const _KVDLPPESEKSearcherImplConstructorParameter&>(parameter);
}
}  // namespace

// Nothing is searched yet. The text is held as a pointer and read at later questions, so the
// buffer must outlive the last of them.
KVDLPPESEKSearcherImpl::KVDLPPESEKSearcherImpl(const _KVDLPPESEKSearcherConstructorParameter& base)
    : dictionaries(implParameter(base).dictionaries),
      keywordSearcher(implParameter(base).keywordSearcher),
      entitySearcher(implParameter(base).entitySearcher),
      signatureSearcher(implParameter(base).signatureSearcher),
      origFileId(implParameter(base).origFileId),
      signatures(implParameter(base).signatures),
      text(implParameter(base).text),
      textLen(implParameter(base).textLen),
      normalizedTextLen(implParameter(base).normalizedTextLen),
      timeout(implParameter(base).timeout),
      online(implParameter(base).online),
      keywordPlaces(implParameter(base).keywordPlaces) {
  QFLOG_DEBUG("");
}

KVDLPPESEKSearcherImpl::~KVDLPPESEKSearcherImpl() { QFLOG_DEBUG(""); }

bool KVDLPPESEKSearcherImpl::keywordSearchDone() {
  if (!keywordSearched) {
    // Set before the search, so a failure is not retried: later calls skip the block and return
    // false again.
    keywordSearched = true;
    if (!keywordSearcher.search(keywordResult, text, textLen, KVDLPPEKeywordSearcher::EMPTY_EXTRA_KEYWORDS)) {
      keywordSearchFailed = true;
      QFLOG_DEBUG("no result from keywordSearcher");
    }
    if (keywordPlaces != nullptr) {
      for (size_t i = 0; i < keywordResult.resultItems.size(); ++i) {
        const KVDLPPEKeywordPlaces::Places* places = keywordPlaces->find(keywordResult.resultItems[i].keywordId);
        if (places == nullptr) continue;
        // Turns the found items round into hits per list. If item 0 is in lists 1 and 2 and item 1
        // in list 2, list 2 gets items 0 and 1. As i ascends, each list's hits are already in
        // result order and collect need not sort them.
        for (const auto& place : *places) foundByList[place.first].emplace_back(i, place.second);
      }
      return !keywordSearchFailed;
    }
    itemIndexById.reserve(keywordResult.resultItems.size());
    for (size_t i = 0; i < keywordResult.resultItems.size(); ++i) {
      if (!itemIndexById.emplace(keywordResult.resultItems[i].keywordId, i).second) {
        // An id that occurs in two items cannot be indexed by one number. The empty index sends
        // collect to its walk over all items, which handles both.
        itemIndexById.clear();
        break;
      }
    }
  }
  return !keywordSearchFailed;
}

// Adds up the hits of one dictionary in answer and returns what the stricter questions need: list
// size, items, smallest count and sum of weights. The sums are added to what answer already holds,
// so it must come in fresh. An unknown or empty dictionary returns before listSize is set.
KVDLPPESEKSearcherImpl::Matched KVDLPPESEKSearcherImpl::collect(_KVDLPPESEKMatchAnyKeywordResult& answer,
                                                                std::vector<_KVDLPPEPosAndLen>& positionList,
                                                                long long dictionaryId) const {
  Matched matched;
  if (keywordResult.resultItems.empty() || dictionaries.empty()) return matched;
  _KVDLPPEKWDictionary key;
  key.dictionaryId = dictionaryId;
  const auto list = dictionaries.find(key);
  if (list == dictionaries.end() || list->keywords.empty()) return matched;
  matched.listSize = list->keywords.size();
  // The list's keywords that were found, in the order of the search result,
  // with their weights.
  std::vector<std::pair<size_t, long long>> walked;
  const std::vector<std::pair<size_t, long long>>* found = &walked;
  if (keywordPlaces != nullptr) {
    const auto listed = foundByList.find(dictionaryId);
    // If no keyword of the list was found, found keeps pointing at the empty walked and the loop
    // below does nothing.
    if (listed != foundByList.end()) found = &listed->second;
  } else if (!itemIndexById.empty() && list->keywords.size() < keywordResult.resultItems.size()) {
    for (const _KVDLPPEKeyword& keyword : list->keywords) {
      const auto at = itemIndexById.find(keyword.keywordId);
      if (at != itemIndexById.end()) walked.emplace_back(at->second, keyword.weight);
    }
    // The list was walked in its own order; sorting by item index restores the order of the search
    // result, the same as on the other two paths.
    std::sort(walked.begin(), walked.end());
  } else {
    for (size_t i = 0; i < keywordResult.resultItems.size(); ++i) {
      _KVDLPPEKeyword probe;
      // The id alone is enough for the probe because the keyword set is ordered by id.
      probe.keywordId = keywordResult.resultItems[i].keywordId;
      const auto keyword = list->keywords.find(probe);
      if (keyword != list->keywords.end()) walked.emplace_back(i, keyword->weight);
    }
  }
  for (const auto& hit : *found) {
    const _KVDLPPEKeywordSearchResultItem& item = keywordResult.resultItems[hit.first];
    const size_t c = item.count;
    const long long w = hit.second;
    answer.keywordOccurrence += c;
    // Computed unsigned so that a large sum wraps instead of being a signed overflow. Negative
    // weights still work: count 3 with weight -2 lowers the sum by 6.
    answer.grossWeight =
        static_cast<long long>(static_cast<unsigned long long>(answer.grossWeight) +
                               static_cast<unsigned long long>(c) * static_cast<unsigned long long>(w));
    // poes is sorted, so its front is the keyword's lowest offset.
    if (!item.poes.empty()) answer.firstPos = std::min(answer.firstPos, item.poes.front());
    positionList.push_back(item.posAndLen);
    // The pointers go into keywordResult, which stays valid because its search is not run again.
    matched.items.push_back(&item);
    matched.minCount = std::min(matched.minCount, c);
    matched.weightSum += w;
  }
  return matched;
}

// The list matches as often as its rarest keyword. Counts 3 and 5 with weights 10 and 4 give
// dictOccurrence 3, netWeight 3 * 14 = 42 and a grossWeight of 30 + 20 = 50. If a keyword is
// missing, the sums from collect remain but the first two are not set.
void KVDLPPESEKSearcherImpl::computeAll(_KVDLPPESEKMatchAllKeywordResult& answer, long long dictionaryId,
                                        Matched* out) const {
  Matched matched = collect(answer, answer.allPosAndLenList, dictionaryId);
  // Comparing sizes shows that the whole list was found, provided each keyword id has one item in
  // the result.
  if (matched.listSize != 0 && matched.items.size() == matched.listSize) {
    answer.dictOccurrence = matched.minCount;
    answer.netWeight = static_cast<long long>(matched.minCount) * matched.weightSum;
  }
  if (out) *out = matched;
}

void KVDLPPESEKSearcherImpl::computeDistance(_KVDLPPESEKMatchAllDistKeywordResult& answer, size_t distance,
                                             long long dictionaryId) const {
  Matched matched;
  {
    // The all-keyword part goes to the answer's own distance list.
    matched = collect(answer, answer.distPosAndLenList, dictionaryId);
    // With a keyword missing there is no distance to measure; dists stays empty, while the sums
    // from collect remain in the answer.
    if (matched.listSize == 0 || matched.items.size() != matched.listSize) return;
    answer.dictOccurrence = matched.minCount;
    answer.netWeight = static_cast<long long>(matched.minCount) * matched.weightSum;
  }
  // Offsets of all keywords are merged, sorted and made unique so that one call can convert them
  // together. Distances count characters, not bytes: after a single two-byte character, byte 6 is
  // character 5.
  std::vector<size_t> offsets;
  for (const _KVDLPPEKeywordSearchResultItem* item : matched.items)
    offsets.insert(offsets.end(), item->poes.begin(), item->poes.end());
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  std::vector<size_t> charPositions;
  std::map<size_t, size_t> mapBytePosToCharPos;
  if (!qfbasic::QFIConvHelper::getUtf8CharPositions(charPositions, mapBytePosToCharPos, text, offsets)) {
    QFLOG_ERR("invalid input");
    return;
  }
  // Ordered by character position, with the indexes of the keywords that start there. Keyword 0 at
  // character 0 and keyword 1 at character 5 give (0, {0}) and (5, {1}).
  std::map<size_t, std::vector<unsigned long>> byCharPosition;
  for (size_t index = 0; index < matched.items.size(); ++index) {
    bool anyPlaced = false;
    for (size_t offset : matched.items[index]->poes) {
      const auto place = mapBytePosToCharPos.find(offset);
      if (place == mapBytePosToCharPos.end()) {
        QFLOG_ERR("bytepos(%u) not in mapBytePosToCharPos", static_cast<unsigned>(offset));
        if (!anyPlaced) {
          QFLOG_ERR("tmpResultItemIdx[%u]'s byteposes not in mapBytePosToCharPos", static_cast<unsigned>(index));
          return;
        }
        continue;
      }
      anyPlaced = true;
      byCharPosition[place->second].push_back(index);
    }
  }
  std::vector<std::pair<unsigned long, std::vector<unsigned long>>> walk(byCharPosition.begin(), byCharPosition.end());
  std::vector<unsigned long> dists;
  qfbasic::searchMinCutSetDists(dists, distance, matched.items.size(), walk);
  answer.dists.assign(dists.begin(), dists.end());
}

// False means that the keyword search gave no result, and leaves result untouched. True does not
// mean a hit: for a list without found keywords the occurrence count tells.
bool KVDLPPESEKSearcherImpl::matchAnyKeyword(_KVDLPPESEKMatchAnyKeywordResult& result, long long dictionaryId) {
  if (!keywordSearchDone()) return false;
  // Worked out straight into the caller's answer: keeping one to copy from
  // cost a copy of every position map at each ask, more than collect itself.
  result = _KVDLPPESEKMatchAnyKeywordResult();
  collect(result, result.posAndLenList, dictionaryId);
  return true;
}

bool KVDLPPESEKSearcherImpl::matchAllKeyword(_KVDLPPESEKMatchAllKeywordResult& result, long long dictionaryId) {
  if (!keywordSearchDone()) return false;
  // The reset is needed because collect adds to the sums and lists it is given.
  result = _KVDLPPESEKMatchAllKeywordResult();  // straight into the answer, as matchAnyKeyword
  computeAll(result, dictionaryId, nullptr);
  return true;
}

// Unlike the other two keyword questions this one keeps its answers, by dictionary and distance,
// since the position work is costly. An answer without distances is kept as well, so the same
// question is not worked out twice.
bool KVDLPPESEKSearcherImpl::matchAllDistKeyword(_KVDLPPESEKMatchAllDistKeywordResult& result, size_t distance,
                                                 long long dictionaryId) {
  if (!keywordSearchDone()) return false;
  const _DictIdAndThreshold key{dictionaryId, distance};
  auto found = distAnswers.find(key);
  if (found == distAnswers.end()) {
    found = distAnswers.emplace(key, _KVDLPPESEKMatchAllDistKeywordResult()).first;
    computeDistance(found->second, distance, dictionaryId);
  }
  result = found->second;
  return true;
}

// Returns true whenever the entity search succeeded, even if this entity was not found; the
// outputs are then left alone, so the caller must set them beforehand.
bool KVDLPPESEKSearcherImpl::matchEntity(size_t& count, long long entityId, size_t& firstOffset,
                                         std::map<size_t, size_t>& positions) {
  if (!entitySearched) {
    entitySearched = true;
    if (!entitySearcher.search(entityResult, text, textLen, KVDLPPEEntitySearcher::EMPTY_EXTRA_PATTERN)) {
      entitySearchFailed = true;
      QFLOG_DEBUG("no result entitySearcher");
    }
  }
  if (entitySearchFailed) return false;
  for (const _KVDLPPEEntitySearchResultItem& item : entityResult.resultItems) {
    if (item.entityId != entityId) continue;
    count = item.count;
    if (!item.objPosAndLen.empty()) {
      firstOffset = item.objPosAndLen.begin()->first;
      positions = item.objPosAndLen;
    } else {
      // Without positions, positions keeps the caller's content.
      firstOffset = 0;
    }
    break;
  }
  return true;
}

// The full result is kept and filtered per call, so questions with different levels share one
// search. With levels 1, 3 and 5 and a minimum of 3, the last two are added. Items are appended to
// result, which is not cleared here.
bool KVDLPPESEKSearcherImpl::matchSignature(_KVDLPPESignatureSearchResult& result, int minimumMatchLevel) {
  if (!signatureSearched) {
    signatureSearched = true;
    if (!signatureSearcher.search(signatureResult, origFileId, signatures, normalizedTextLen, timeout, online)) {
      signatureSearchFailed = true;
      QFLOG_DEBUG("no result signatureSearcher");
    }
  }
  if (signatureSearchFailed) return false;
  for (const _KVDLPPESigSearchResultItem& item : signatureResult.resultItems)
    if (item.matchLevel >= minimumMatchLevel) result.resultItems.push_back(item);
  return true;
}

}  // namespace kvdlppe

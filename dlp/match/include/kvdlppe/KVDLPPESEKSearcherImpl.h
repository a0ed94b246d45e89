// KVDLPPESEKSearcherImpl: the condition matcher of one document evaluation.
// It answers the keyword-list, entity and fingerprint conditions of the
// rules, running each underlying search at most once (on the first
// condition that needs it) and remembering each keyword-list answer by its
// key, so a document is scanned once however many rules refer to it.
// Belongs to one scan thread; no lock.
#ifndef KVDLPPE_KVDLPPESEKSEARCHERIMPL_H
#define KVDLPPE_KVDLPPESEKSEARCHERIMPL_H

#include <map>
#include <unordered_map>

#include "kvdlppe/KVDLPPESearcherInterfaces.h"

namespace kvdlppe {

class KVDLPPESEKSearcherImpl : public KVDLPPESEKSearcher {
 public:
  struct _DictIdAndThreshold {
    long long dictId;
    size_t threshold;
    bool operator<(const _DictIdAndThreshold& o) const {
      return dictId != o.dictId ? dictId < o.dictId : threshold < o.threshold;
    }
  };

  // Throws std::bad_cast when the parameter is not the implementation's.
  explicit KVDLPPESEKSearcherImpl(const _KVDLPPESEKSearcherConstructorParameter& parameter);
  ~KVDLPPESEKSearcherImpl() override;

  bool validate() const override { return true; }
  bool matchAnyKeyword(_KVDLPPESEKMatchAnyKeywordResult& result, long long dictionaryId) override;
  bool matchAllKeyword(_KVDLPPESEKMatchAllKeywordResult& result, long long dictionaryId) override;
  bool matchAllDistKeyword(_KVDLPPESEKMatchAllDistKeywordResult& result, size_t distance,
                           long long dictionaryId) override;
  bool matchEntity(size_t& count, long long entityId, size_t& firstOffset,
                   std::map<size_t, size_t>& positions) override;
  bool matchSignature(_KVDLPPESignatureSearchResult& result, int minimumMatchLevel) override;

 private:
  bool keywordSearchDone();
  // Fills the shared part of the keyword answers; the matched items and
  // the smallest count, sum of weights and keyword count for the callers.
  struct Matched {
    std::vector<const _KVDLPPEKeywordSearchResultItem*> items;
    size_t minCount = static_cast<size_t>(-1);
    long long weightSum = 0;
    size_t listSize = 0;
  };
  Matched collect(_KVDLPPESEKMatchAnyKeywordResult& answer, std::vector<_KVDLPPEPosAndLen>& positionList,
                  long long dictionaryId) const;
  void computeAll(_KVDLPPESEKMatchAllKeywordResult& answer, long long dictionaryId, Matched* out) const;
  void computeDistance(_KVDLPPESEKMatchAllDistKeywordResult& answer, size_t distance, long long dictionaryId) const;

  const std::set<_KVDLPPEKWDictionary>& dictionaries;
  const KVDLPPEKeywordSearcher& keywordSearcher;
  const KVDLPPEEntitySearcher& entitySearcher;
  const KVDLPPESignatureSearcher& signatureSearcher;
  long long origFileId;
  const std::vector<std::string>& signatures;
  const char* text;
  size_t textLen;
  size_t normalizedTextLen;
  long long timeout;
  bool online;
  bool keywordSearched = false, entitySearched = false, signatureSearched = false;
  bool keywordSearchFailed = false, entitySearchFailed = false, signatureSearchFailed = false;
  _KVDLPPEKeywordSearchResult keywordResult;
  // Where each keyword id stands in keywordResult (empty when an id repeats):
  // a short list is matched by looking its keywords up, not by walking all
  // found keywords.
  std::unordered_map<long long, size_t> itemIndexById;
  // With the policy's keyword places: each list's found keywords as (index
  // in keywordResult, weight), in the order of keywordResult.
  const KVDLPPEKeywordPlaces* keywordPlaces;
  std::unordered_map<long long, std::vector<std::pair<size_t, long long>>> foundByList;
  _KVDLPPEEntitySearchResult entityResult;
  _KVDLPPESignatureSearchResult signatureResult;
  std::map<_DictIdAndThreshold, _KVDLPPESEKMatchAllDistKeywordResult> distAnswers;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPESEKSEARCHERIMPL_H

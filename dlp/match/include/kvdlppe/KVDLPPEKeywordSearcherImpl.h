// KVDLPPEKeywordSearcherImpl: the keyword searcher of an engine context, a
// thin layer over the matching core's multi-keyword matcher. start turns the
// keyword set into the core's records and prepares its matchers; search runs
// the core once over the text and folds its flat occurrence list into one
// item per keyword (count, ascending offsets, offset -> keyword length).
// search is const and keeps its state on the stack: many threads may search
// one started searcher at once; start, stop and destruction must not overlap
// a search.
#ifndef KVDLPPE_KVDLPPEKEYWORDSEARCHERIMPL_H
#define KVDLPPE_KVDLPPEKEYWORDSEARCHERIMPL_H

#include <unordered_map>

#include "kvdlppe/KVDLPPESearcherInterfaces.h"
#include "qxe/qxeKeyword.h"

namespace kvdlppe {

class KVDLPPEKeywordSearcherImpl : public KVDLPPEKeywordSearcher {
 public:
  struct _QXEKeywordsInfor {
    KeywordRecord* records;
    uint32_t count;
    KeywordMatchPara caseInsensitive;  // group 0
    KeywordMatchPara caseSensitive;    // group 1
  };

  explicit KVDLPPEKeywordSearcherImpl(KVDLPPEContext& ctx);
  ~KVDLPPEKeywordSearcherImpl() override;
  KVDLPPEKeywordSearcherImpl(const KVDLPPEKeywordSearcherImpl&) = delete;
  KVDLPPEKeywordSearcherImpl& operator=(const KVDLPPEKeywordSearcherImpl&) = delete;

  bool validate() const override { return true; }
  bool start(const std::set<_KVDLPPEKeyword>& keywords) override;
  bool stop() override;
  bool search(_KVDLPPEKeywordSearchResult& result, const char* text, size_t textLen,
              const std::set<std::string>& extraKeywords) const override;
  void dispose(_QXEKeywordsInfor& infor);

 private:
  KVDLPPEContext& ctx;
  _QXEKeywordsInfor keywordsInfor;
  std::set<_KVDLPPEKeyword> keywords;                // the set last started
  std::unordered_map<long long, size_t> lengthById;  // full byte length per keyword id
  // The same lengths in a flat table from firstId when the ids lie close
  // together (one look-up in a small array per found keyword instead of a
  // hash walk); empty otherwise.
  long long firstId = 0;
  std::vector<size_t> lengthFromFirstId;
  size_t lengthOf(long long id) const;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEKEYWORDSEARCHERIMPL_H

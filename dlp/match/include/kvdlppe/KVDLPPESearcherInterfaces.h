// The interfaces through which the policy engine reaches its content
// searchers, the factories that make and take them back, the parameter a
// condition matcher is built from and the scoped holder of a matcher.
//
// Keyword and entity searchers are long-lived (one per environment, started
// once, searched by many threads at once through their const search); a
// condition matcher lives for one document evaluation in one thread; the
// fingerprint searcher is one per engine context.
#ifndef KVDLPPE_KVDLPPESEARCHERINTERFACES_H
#define KVDLPPE_KVDLPPESEARCHERINTERFACES_H

#include <set>
#include <string>
#include <vector>

#include "kvdlppe/KVDLPPEImplDataTypes.h"
#include "kvdlppe/KVDLPPEKeywordPlaces.h"
#include "kvdlppe/KVDLPPESearchTypes.h"

namespace kvdlppe {

class KVDLPPEKeywordSearcher : public KVDLPPEImplValidator {
 public:
  // The only set callers pass as extra keywords (tested by identity).
  static const std::set<std::string> EMPTY_EXTRA_KEYWORDS;
  ~KVDLPPEKeywordSearcher() override {}
  virtual bool start(const std::set<_KVDLPPEKeyword>& keywords) = 0;
  virtual bool stop() = 0;
  virtual bool search(_KVDLPPEKeywordSearchResult& result, const char* text, size_t textLen,
                      const std::set<std::string>& extraKeywords) const = 0;
};

class KVDLPPEEntitySearcher : public KVDLPPEImplValidator {
 public:
  static const std::set<std::string> EMPTY_EXTRA_PATTERN;
  ~KVDLPPEEntitySearcher() override {}
  virtual bool start(const std::set<_KVDLPPEEntity>& entities) = 0;
  virtual bool stop() = 0;
  virtual bool search(_KVDLPPEEntitySearchResult& result, const char* text, size_t textLen,
                      const std::set<std::string>& extraPatterns) const = 0;
};

class KVDLPPESEKSearcher : public KVDLPPEImplValidator {
 public:
  ~KVDLPPESEKSearcher() override {}
  virtual bool matchAnyKeyword(_KVDLPPESEKMatchAnyKeywordResult& result, long long dictionaryId) = 0;
  virtual bool matchAllKeyword(_KVDLPPESEKMatchAllKeywordResult& result, long long dictionaryId) = 0;
  virtual bool matchAllDistKeyword(_KVDLPPESEKMatchAllDistKeywordResult& result, size_t distance,
                                   long long dictionaryId) = 0;
  virtual bool matchEntity(size_t& count, long long entityId, size_t& firstOffset,
                           std::map<size_t, size_t>& positions) = 0;
  virtual bool matchSignature(_KVDLPPESignatureSearchResult& result, int minimumMatchLevel) = 0;
};

class KVDLPPESignatureSearcher : public KVDLPPEImplValidator {
 public:
  ~KVDLPPESignatureSearcher() override {}
  virtual void setRemoteSigRepoReady(bool ready) = 0;
  virtual bool start(const std::string& repositoryDir) = 0;
  virtual bool stop() = 0;
  virtual bool search(_KVDLPPESignatureSearchResult& result, long long origFileId,
                      const std::vector<std::string>& signatures, size_t normalizedTextLen, long timeout,
                      bool online) const = 0;
};

class KVDLPPEKeywordSearcherFactory : public KVDLPPEImplValidator {
 public:
  ~KVDLPPEKeywordSearcherFactory() override {}
  virtual KVDLPPEKeywordSearcher& create(KVDLPPEContext& ctx) = 0;
  virtual void destroy(KVDLPPEKeywordSearcher& searcher) = 0;
};

class KVDLPPEEntitySearcherFactory : public KVDLPPEImplValidator {
 public:
  ~KVDLPPEEntitySearcherFactory() override {}
  virtual KVDLPPEEntitySearcher& create(KVDLPPEContext& ctx) = 0;
  virtual void destroy(KVDLPPEEntitySearcher& searcher) = 0;
};

class _KVDLPPESEKSearcherConstructorParameter {
 public:
  virtual ~_KVDLPPESEKSearcherConstructorParameter() = 0;
};

// What one document evaluation hands the condition matcher. Owns nothing:
// every referenced object must outlive it and the matcher built from it.
class _KVDLPPESEKSearcherImplConstructorParameter : public _KVDLPPESEKSearcherConstructorParameter {
 public:
  _KVDLPPESEKSearcherImplConstructorParameter(const std::set<_KVDLPPEEntity>& entities,
                                              const std::set<_KVDLPPEKWDictionary>& dictionaries,
                                              const KVDLPPEKeywordSearcher& keywordSearcher,
                                              const KVDLPPEEntitySearcher& entitySearcher,
                                              const KVDLPPESignatureSearcher& signatureSearcher, long long origFileId,
                                              const std::vector<std::string>& signatures, const char* text,
                                              size_t textLen, size_t normalizedTextLen, long long timeout, bool online);
  ~_KVDLPPESEKSearcherImplConstructorParameter() override {}

  const std::set<_KVDLPPEEntity>& entities;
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
  // The policy's keyword places, or none (the lists are then walked).
  const KVDLPPEKeywordPlaces* keywordPlaces = nullptr;
};

class KVDLPPESEKSearcherFactory : public KVDLPPEImplValidator {
 public:
  ~KVDLPPESEKSearcherFactory() override {}
  virtual KVDLPPESEKSearcher* create(const _KVDLPPESEKSearcherConstructorParameter& parameter) = 0;
  virtual void destroy(KVDLPPESEKSearcher* searcher) = 0;
};

// Holds the matcher a factory made for one evaluation and gives it back to
// that factory, exactly once, when it goes out of scope.
class KVDLPPEAutoSEKSearcher {
 public:
  KVDLPPEAutoSEKSearcher(KVDLPPESEKSearcherFactory& factory, const _KVDLPPESEKSearcherConstructorParameter& parameter)
      : factory(factory), searcher(factory.create(parameter)) {}
  ~KVDLPPEAutoSEKSearcher() { factory.destroy(searcher); }
  KVDLPPEAutoSEKSearcher(const KVDLPPEAutoSEKSearcher&) = delete;
  KVDLPPEAutoSEKSearcher& operator=(const KVDLPPEAutoSEKSearcher&) = delete;
  operator KVDLPPESEKSearcher&() { return *searcher; }

 private:
  KVDLPPESEKSearcherFactory& factory;
  KVDLPPESEKSearcher* searcher;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPESEARCHERINTERFACES_H

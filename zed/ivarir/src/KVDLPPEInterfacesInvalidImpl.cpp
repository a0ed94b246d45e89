// Null objects of the searcher interfaces (see KVDLPPEInterfacesInvalidImpl.h).
#include "kvdlppe/KVDLPPEInterfacesInvalidImpl.h"

#include "qfbasic/module_named_logger.h"

#define FIX_CALLER() QFLOG_WARN("FIX CALLER")

namespace kvdlppe {

namespace {

class InvalidKeywordSearcher : public KVDLPPEKeywordSearcher {
 public:
  bool validate() const override { FIX_CALLER(); return false; }
  bool start(const std::set<_KVDLPPEKeyword>&) override { FIX_CALLER(); return false; }
  bool stop() override { FIX_CALLER(); return false; }
  bool search(_KVDLPPEKeywordSearchResult&, const char*, size_t, const std::set<std::string>&) const override {
    FIX_CALLER();
    return false;
  }
};

class InvalidEntitySearcher : public KVDLPPEEntitySearcher {
 public:
  bool validate() const override { FIX_CALLER(); return false; }
  bool start(const std::set<_KVDLPPEEntity>&) override { FIX_CALLER(); return false; }
  bool stop() override { FIX_CALLER(); return false; }
  bool search(_KVDLPPEEntitySearchResult&, const char*, size_t, const std::set<std::string>&) const override {
    FIX_CALLER();
    return false;
  }
};

class InvalidSEKSearcher : public KVDLPPESEKSearcher {
 public:
  bool validate() const override { FIX_CALLER(); return false; }
  bool matchAnyKeyword(_KVDLPPESEKMatchAnyKeywordResult&, long long) override { FIX_CALLER(); return false; }
  bool matchAllKeyword(_KVDLPPESEKMatchAllKeywordResult&, long long) override { FIX_CALLER(); return false; }
  bool matchAllDistKeyword(_KVDLPPESEKMatchAllDistKeywordResult&, size_t, long long) override {
    FIX_CALLER();
    return false;
  }
  bool matchEntity(size_t&, long long, size_t&, std::map<size_t, size_t>&) override { FIX_CALLER(); return false; }
  bool matchSignature(_KVDLPPESignatureSearchResult&, int) override { FIX_CALLER(); return false; }
};

class InvalidSignatureSearcher : public KVDLPPESignatureSearcher {
 public:
  bool validate() const override { FIX_CALLER(); return false; }
  void setRemoteSigRepoReady(bool) override { FIX_CALLER(); }
  bool start(const std::string&) override { FIX_CALLER(); return false; }
  bool stop() override { FIX_CALLER(); return false; }
  bool search(_KVDLPPESignatureSearchResult&, long long, const std::vector<std::string>&, size_t, long,
              bool) const override {
    FIX_CALLER();
    return false;
  }
};

InvalidKeywordSearcher invalidKeywordSearcher;
InvalidEntitySearcher invalidEntitySearcher;
InvalidSEKSearcher invalidSEKSearcher;
InvalidSignatureSearcher invalidSignatureSearcher;

class InvalidKeywordSearcherFactory : public KVDLPPEKeywordSearcherFactory {
 public:
  bool validate() const override { FIX_CALLER(); return false; }
  KVDLPPEKeywordSearcher& create(KVDLPPEContext&) override { FIX_CALLER(); return invalidKeywordSearcher; }
  void destroy(KVDLPPEKeywordSearcher&) override { FIX_CALLER(); }
};

class InvalidEntitySearcherFactory : public KVDLPPEEntitySearcherFactory {
 public:
  bool validate() const override { FIX_CALLER(); return false; }
  KVDLPPEEntitySearcher& create(KVDLPPEContext&) override { FIX_CALLER(); return invalidEntitySearcher; }
  void destroy(KVDLPPEEntitySearcher&) override { FIX_CALLER(); }
};

class InvalidSEKSearcherFactory : public KVDLPPESEKSearcherFactory {
 public:
  bool validate() const override { FIX_CALLER(); return false; }
  KVDLPPESEKSearcher* create(const _KVDLPPESEKSearcherConstructorParameter&) override {
    FIX_CALLER();
    return &invalidSEKSearcher;
  }
  void destroy(KVDLPPESEKSearcher*) override { FIX_CALLER(); }
};

InvalidKeywordSearcherFactory invalidKeywordSearcherFactory;
InvalidEntitySearcherFactory invalidEntitySearcherFactory;
InvalidSEKSearcherFactory invalidSEKSearcherFactory;

}  // namespace

KVDLPPEKeywordSearcher& theKVDLPPEInvalidKeywordSearcher = invalidKeywordSearcher;
KVDLPPEEntitySearcher& theKVDLPPEInvalidEntitySearcher = invalidEntitySearcher;
KVDLPPESEKSearcher& theKVDLPPEInvalidSEKSearcher = invalidSEKSearcher;
KVDLPPESignatureSearcher& theKVDLPPEInvalidSignatureSearcher = invalidSignatureSearcher;
KVDLPPEKeywordSearcherFactory& theKVDLPPEInvalidKeywordSearcherFactory = invalidKeywordSearcherFactory;
KVDLPPEEntitySearcherFactory& theKVDLPPEInvalidEntitySearcherFactory = invalidEntitySearcherFactory;
KVDLPPESEKSearcherFactory& theKVDLPPEInvalidSEKSearcherFactory = invalidSEKSearcherFactory;

}  // namespace kvdlppe

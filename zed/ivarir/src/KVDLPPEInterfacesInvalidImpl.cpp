// Null objects of the searcher interfaces (see KVDLPPEInterfacesInvalidImpl.h).
#include "kvdlppe/KVDLPPEInterfacesInvalidImpl.h"

#include "qfbasic/module_named_logger.h"

// Provides do-nothing objects for the engine's plug-in interfaces, so that a reference can be
// bound where no real implementation is at hand and a call through it is logged and refused. Every
// method that returns bool warns and returns false without writing its output arguments, and each
// factory's create warns and yields the matching shared null object. The classes add no state of
// their own; their single instances are file-local and are reached through the interface
// references at the end.
#define FIX_CALLER() QFLOG_WARN("FIX CALLER")

namespace kvdlppe {

namespace {

// Even validate warns, so probing with it leaves a log entry; comparing an address with that of
// theKVDLPPEInvalidKeywordSearcher tells the null object apart silently.
class InvalidKeywordSearcher : public KVDLPPEKeywordSearcher {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  bool start(const std::set<_KVDLPPEKeyword>&) override {
    FIX_CALLER();
    return false;
  }
  // Stopping fails too, although nothing was started, so teardown code that checks the result sees
  // a failure here.
  bool stop() override {
    FIX_CALLER();
    return false;
  }
  // The result is left as passed in. A caller that ignores the false would read a fresh result as
  // a search without hits.
  bool search(_KVDLPPEKeywordSearchResult&, const char*, size_t, const std::set<std::string>&) const override {
    FIX_CALLER();
    return false;
  }
};

// This is what a context hands out when an environment has no optimized objects, so a scan without
// prior optimization fails with a warning instead of dereferencing null.
class InvalidEntitySearcher : public KVDLPPEEntitySearcher {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  bool start(const std::set<_KVDLPPEEntity>&) override {
    FIX_CALLER();
    return false;
  }
  bool stop() override {
    FIX_CALLER();
    return false;
  }
  bool search(_KVDLPPEEntitySearchResult&, const char*, size_t, const std::set<std::string>&) const override {
    FIX_CALLER();
    return false;
  }
};

// The match results and the size_t references keep whatever the caller put there, so they must not
// be read as an answer after a false.
class InvalidSEKSearcher : public KVDLPPESEKSearcher {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  bool matchAnyKeyword(_KVDLPPESEKMatchAnyKeywordResult&, long long) override {
    FIX_CALLER();
    return false;
  }
  bool matchAllKeyword(_KVDLPPESEKMatchAllKeywordResult&, long long) override {
    FIX_CALLER();
    return false;
  }
  bool matchAllDistKeyword(_KVDLPPESEKMatchAllDistKeywordResult&, size_t, long long) override {
    FIX_CALLER();
    return false;
  }
  bool matchEntity(size_t&, long long, size_t&, std::map<size_t, size_t>&) override {
    FIX_CALLER();
    return false;
  }
  bool matchSignature(_KVDLPPESignatureSearchResult&, int) override {
    FIX_CALLER();
    return false;
  }
};

class InvalidSignatureSearcher : public KVDLPPESignatureSearcher {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  // With no return value, the warning is the only sign that the flag was dropped.
  void setRemoteSigRepoReady(bool) override { FIX_CALLER(); }
  bool start(const std::string&) override {
    FIX_CALLER();
    return false;
  }
  bool stop() override {
    FIX_CALLER();
    return false;
  }
  bool search(_KVDLPPESignatureSearchResult&, long long, const std::vector<std::string>&, size_t, long,
              bool) const override {
    FIX_CALLER();
    return false;
  }
};

// These instances must precede the factories below, whose create methods name them.
InvalidKeywordSearcher invalidKeywordSearcher;
InvalidEntitySearcher invalidEntitySearcher;
InvalidSEKSearcher invalidSEKSearcher;
InvalidSignatureSearcher invalidSignatureSearcher;

// The context is ignored and each create returns the same instance, so the result belongs to no
// caller. It has static storage and must not be deleted; handing it to destroy only logs.
class InvalidKeywordSearcherFactory : public KVDLPPEKeywordSearcherFactory {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  KVDLPPEKeywordSearcher& create(KVDLPPEContext&) override {
    FIX_CALLER();
    return invalidKeywordSearcher;
  }
  void destroy(KVDLPPEKeywordSearcher&) override { FIX_CALLER(); }
};

class InvalidEntitySearcherFactory : public KVDLPPEEntitySearcherFactory {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  KVDLPPEEntitySearcher& create(KVDLPPEContext&) override {
    FIX_CALLER();
    return invalidEntitySearcher;
  }
  void destroy(KVDLPPEEntitySearcher&) override { FIX_CALLER(); }
};

// This interface works with pointers, and create returns the address of the null object, not null,
// so a null check does not detect the failure; validate or the address does.
class InvalidSEKSearcherFactory : public KVDLPPESEKSearcherFactory {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  KVDLPPESEKSearcher* create(const _KVDLPPESEKSearcherConstructorParameter&) override {
    FIX_CALLER();
    return &invalidSEKSearcher;
  }
  void destroy(KVDLPPESEKSearcher*) override { FIX_CALLER(); }
};

InvalidKeywordSearcherFactory invalidKeywordSearcherFactory;
InvalidEntitySearcherFactory invalidEntitySearcherFactory;
InvalidSEKSearcherFactory invalidSEKSearcherFactory;

// Both overloads refuse before looking at the input, so even a well-formed policy is reported as
// not parsed and nothing is filled in.
class InvalidPolicyParser : public KVDLPPEPolicyParser {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  bool parsePolicy(const std::string&) override {
    FIX_CALLER();
    return false;
  }
  bool parsePolicy(kvdlppd::KVDLPPDCollection&) override {
    FIX_CALLER();
    return false;
  }
};

class InvalidUtilArgsUpdater : public KVDLPPEUtilArgsUpdater {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  bool updateUtilArgs(const std::map<std::string, std::string>&) override {
    FIX_CALLER();
    return false;
  }
};

// No optimized objects are added, so a later lookup for the same environment finds only what was
// there before.
class InvalidPolicyOptimizer : public KVDLPPEPolicyOptimizer {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  bool optimize(const _KVDLPPEEnvironment&) override {
    FIX_CALLER();
    return false;
  }
};

// The result rule stays unfilled and the searcher passed in is never asked.
class InvalidRuleCondExecutor : public KVDLPPERuleCondExecutor {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  bool executeOnDataMotion(_KVDLPPEResultRule&, const _KVDLPPERule&, const _KVDLPPEEnvironment&,
                           const _KVDLPPEDocInfor&, const _KVDLPPEChannelInfor&, KVDLPPESEKSearcher&) override {
    FIX_CALLER();
    return false;
  }
  bool executeOnDataScan(_KVDLPPEResultRule&, const _KVDLPPERule&, const _KVDLPPEEnvironment&, const _KVDLPPEDocInfor&,
                         KVDLPPESEKSearcher&) override {
    FIX_CALLER();
    return false;
  }
};

class InvalidRuleEngine : public KVDLPPERuleEngine {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  bool inferOnDataMotion(_KVDLPPEResult&, const std::vector<_KVDLPPERule>&, const _KVDLPPEEnvironment&,
                         const _KVDLPPEDocInfor&, const _KVDLPPEChannelInfor&) override {
    FIX_CALLER();
    return false;
  }
  bool inferOnDataScan(_KVDLPPEResult&, const std::vector<_KVDLPPERule>&, const _KVDLPPEEnvironment&,
                       const _KVDLPPEDocInfor&) override {
    FIX_CALLER();
    return false;
  }
};

// The name and level outputs are not assigned, so a caller that prints them regardless must have
// initialised them, above all the int of resolveMatchLevel.
class InvalidQxeHelper : public KVDLPPEQxeHelper {
 public:
  bool validate() const override {
    FIX_CALLER();
    return false;
  }
  bool resolveFileClassName(std::string&, int) const override {
    FIX_CALLER();
    return false;
  }
  bool resolveFileTypeName(std::string&, int) const override {
    FIX_CALLER();
    return false;
  }
  bool resolveFileAttrName(std::string&, int) const override {
    FIX_CALLER();
    return false;
  }
  bool resolveMatchLevelName(std::string&, int) const override {
    FIX_CALLER();
    return false;
  }
  bool resolveMatchLevel(int&, const std::string&) const override {
    FIX_CALLER();
    return false;
  }
};

InvalidPolicyParser invalidPolicyParser;
InvalidUtilArgsUpdater invalidUtilArgsUpdater;
InvalidPolicyOptimizer invalidPolicyOptimizer;
InvalidRuleCondExecutor invalidRuleCondExecutor;
InvalidRuleEngine invalidRuleEngine;
InvalidQxeHelper invalidQxeHelper;

// Defines a factory class and its one instance for a role whose create takes a context and returns
// a reference; the pointer-based SEK factory does not fit this form. PolicyParser, for example,
// gives the class InvalidPolicyParserFactory and the object invalidPolicyParserFactory. FIX_CALLER
// is expanded at each use, so it must still be defined there, and the final semicolon is part of
// the macro, so uses carry none.
#define KVDLPPE_INVALID_FACTORY_(Role, nullObject)               \
  class Invalid##Role##Factory : public KVDLPPE##Role##Factory { \
   public:                                                       \
    bool validate() const override {                             \
      FIX_CALLER();                                              \
      return false;                                              \
    }                                                            \
    KVDLPPE##Role& create(KVDLPPEContext&) override {            \
      FIX_CALLER();                                              \
      return nullObject;                                         \
    }                                                            \
    void destroy(KVDLPPE##Role&) override { FIX_CALLER(); }      \
  };                                                             \
  Invalid##Role##Factory invalid##Role##Factory;
// The second argument must name an instance already defined above, as the generated create returns
// it by reference.
KVDLPPE_INVALID_FACTORY_(PolicyParser, invalidPolicyParser)
KVDLPPE_INVALID_FACTORY_(PolicyOptimizer, invalidPolicyOptimizer)
KVDLPPE_INVALID_FACTORY_(RuleEngine, invalidRuleEngine)
KVDLPPE_INVALID_FACTORY_(RuleCondExecutor, invalidRuleCondExecutor)
KVDLPPE_INVALID_FACTORY_(UtilArgsUpdater, invalidUtilArgsUpdater)
#undef KVDLPPE_INVALID_FACTORY_

}  // namespace

// Code elsewhere sees just these interface references, while the concrete classes stay private to
// this file. C++ does not order run-time initialisation between source files, so static
// initialisers elsewhere should not call through them.
KVDLPPEKeywordSearcher& theKVDLPPEInvalidKeywordSearcher = invalidKeywordSearcher;
KVDLPPEEntitySearcher& theKVDLPPEInvalidEntitySearcher = invalidEntitySearcher;
KVDLPPESEKSearcher& theKVDLPPEInvalidSEKSearcher = invalidSEKSearcher;
KVDLPPESignatureSearcher& theKVDLPPEInvalidSignatureSearcher = invalidSignatureSearcher;
KVDLPPEKeywordSearcherFactory& theKVDLPPEInvalidKeywordSearcherFactory = invalidKeywordSearcherFactory;
KVDLPPEEntitySearcherFactory& theKVDLPPEInvalidEntitySearcherFactory = invalidEntitySearcherFactory;
KVDLPPESEKSearcherFactory& theKVDLPPEInvalidSEKSearcherFactory = invalidSEKSearcherFactory;
KVDLPPEPolicyParser& theKVDLPPEInvalidPolicyParser = invalidPolicyParser;
KVDLPPEUtilArgsUpdater& theKVDLPPEInvalidUtilArgsUpdater = invalidUtilArgsUpdater;
KVDLPPEPolicyOptimizer& theKVDLPPEInvalidPolicyOptimizer = invalidPolicyOptimizer;
KVDLPPERuleCondExecutor& theKVDLPPEInvalidRuleCondExecutor = invalidRuleCondExecutor;
KVDLPPERuleEngine& theKVDLPPEInvalidRuleEngine = invalidRuleEngine;
KVDLPPEQxeHelper& theKVDLPPEInvalidQxeHelper = invalidQxeHelper;
KVDLPPEPolicyParserFactory& theKVDLPPEInvalidPolicyParserFactory = invalidPolicyParserFactory;
KVDLPPEUtilArgsUpdaterFactory& theKVDLPPEInvalidUtilArgsUpdaterFactory = invalidUtilArgsUpdaterFactory;
KVDLPPEPolicyOptimizerFactory& theKVDLPPEInvalidPolicyOptimizerFactory = invalidPolicyOptimizerFactory;
KVDLPPERuleCondExecutorFactory& theKVDLPPEInvalidRuleCondExecutorFactory = invalidRuleCondExecutorFactory;
KVDLPPERuleEngineFactory& theKVDLPPEInvalidRuleEngineFactory = invalidRuleEngineFactory;

}  // namespace kvdlppe

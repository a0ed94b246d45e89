// The interfaces of the engine's pluggable roles that are not searchers:
// policy parser, utility-arguments updater, policy optimizer, rule
// condition executor and rule engine, with a factory interface for each.
// Every implementation takes the engine context at construction.
#ifndef KVDLPPE_KVDLPPEPLUGININTERFACES_H
#define KVDLPPE_KVDLPPEPLUGININTERFACES_H

#include <map>
#include <string>
#include <vector>

#include "kvdlppe/KVDLPPEDataTypes.h"
#include "kvdlppe/KVDLPPERuleObjects.h"
#include "kvdlppe/KVDLPPESearcherInterfaces.h"

namespace kvdlppd {
// A forward declaration is enough because the collection appears here only as a reference
// parameter; code that reads its tables must include its full header.
class KVDLPPDCollection;
}

namespace kvdlppe {

class KVDLPPEPolicyParser : public KVDLPPEImplValidator {
 public:
  ~KVDLPPEPolicyParser() override {}
  virtual bool parsePolicy(const std::string& serializedPolicy) = 0;
  // The collection is passed non-const, so a caller must not count on it being unchanged after the
  // parse.
  virtual bool parsePolicy(kvdlppd::KVDLPPDCollection& policy) = 0;
};

class KVDLPPEUtilArgsUpdater : public KVDLPPEImplValidator {
 public:
  ~KVDLPPEUtilArgsUpdater() override {}
  virtual bool updateUtilArgs(const std::map<std::string, std::string>& args) = 0;
};

class KVDLPPEPolicyOptimizer : public KVDLPPEImplValidator {
 public:
  ~KVDLPPEPolicyOptimizer() override {}
  // The environment is the key of the policy's optimized-object cache, so two environments that
  // compare equal share one set of rules and searchers.
  virtual bool optimize(const _KVDLPPEEnvironment& env) = 0;
};

class KVDLPPERuleCondExecutor : public KVDLPPEImplValidator {
 public:
  ~KVDLPPERuleCondExecutor() override {}
  // The rule is const, so block values cannot be stored back into its conditions; the outcome goes
  // into resultRule. The searcher comes from the caller, which lets one serve several rules.
  virtual bool executeOnDataMotion(_KVDLPPEResultRule& resultRule, const _KVDLPPERule& rule,
                                   const _KVDLPPEEnvironment& env, const _KVDLPPEDocInfor& doc,
                                   const _KVDLPPEChannelInfor& channel, KVDLPPESEKSearcher& searcher) = 0;
  virtual bool executeOnDataScan(_KVDLPPEResultRule& resultRule, const _KVDLPPERule& rule,
                                 const _KVDLPPEEnvironment& env, const _KVDLPPEDocInfor& doc,
                                 KVDLPPESEKSearcher& searcher) = 0;
};

class KVDLPPERuleEngine : public KVDLPPEImplValidator {
 public:
  ~KVDLPPERuleEngine() override {}
  // The vector holds _KVDLPPERule by value, so targets and exclusions declared in the derived
  // data-motion class are sliced off. Choosing rules by computer or user therefore has to happen
  // before this call.
  virtual bool inferOnDataMotion(_KVDLPPEResult& result, const std::vector<_KVDLPPERule>& rules,
                                 const _KVDLPPEEnvironment& env, const _KVDLPPEDocInfor& doc,
                                 const _KVDLPPEChannelInfor& channel) = 0;
  virtual bool inferOnDataScan(_KVDLPPEResult& result, const std::vector<_KVDLPPERule>& rules,
                               const _KVDLPPEEnvironment& env, const _KVDLPPEDocInfor& doc) = 0;
};

// Token pasting builds the class name: KVDLPPERuleEngine yields KVDLPPERuleEngineFactory. Objects
// are passed by reference, so create has no null to signal failure with, and an object goes back
// through destroy. The expansion ends in its own semicolon, so the uses below carry none.
#define KVDLPPE_DECLARE_FACTORY_(Role)                 \
  class Role##Factory : public KVDLPPEImplValidator {  \
   public:                                             \
    ~Role##Factory() override {}                       \
    virtual Role& create(KVDLPPEContext& context) = 0; \
    virtual void destroy(Role& object) = 0;            \
  };
KVDLPPE_DECLARE_FACTORY_(KVDLPPEPolicyParser)
KVDLPPE_DECLARE_FACTORY_(KVDLPPEUtilArgsUpdater)
KVDLPPE_DECLARE_FACTORY_(KVDLPPEPolicyOptimizer)
KVDLPPE_DECLARE_FACTORY_(KVDLPPERuleCondExecutor)
KVDLPPE_DECLARE_FACTORY_(KVDLPPERuleEngine)
#undef KVDLPPE_DECLARE_FACTORY_

// The library's own updater: accepts no update (logs and answers false).
class KVDLPPEUtilArgsUpdaterImpl : public KVDLPPEUtilArgsUpdater {
 public:
  explicit KVDLPPEUtilArgsUpdaterImpl(KVDLPPEContext& context) : ctx(context) {}
  bool validate() const override { return true; }
  bool updateUtilArgs(const std::map<std::string, std::string>& args) override;

 private:
  // Held by reference, so the context must outlive the updater.
  KVDLPPEContext& ctx;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEPLUGININTERFACES_H

// The plugger of an engine context: for each role (parser, updater,
// optimizer, fingerprint searcher, condition executor, rule engine, name
// resolver and the three searcher factories) the object that serves it. A
// role without an implementation is served by its null object, so accessors
// always return something usable. The plugger owns every object it holds
// except the null objects, and deletes them in a fixed order.
//
// Implementations are chosen from the plug-in arguments: the value
// "DEFAULT_IMLEMENTATION" selects the built-in one. Values that would name
// an object by its address are refused (an argument text is never turned
// into a pointer); such a role keeps its null object.
#ifndef KVDLPPE_KVDLPPEPLUGGER_H
#define KVDLPPE_KVDLPPEPLUGGER_H

#include <map>
#include <string>

#include "kvdlppe/KVDLPPEPluginInterfaces.h"
#include "kvdlppe/KVDLPPEQxeHelperImpl.h"
#include "kvdlppe/KVDLPPESearcherInterfaces.h"

namespace kvdlppe {

class KVDLPPEPlugger : public KVDLPPEImplValidator {
 public:
  ~KVDLPPEPlugger() override {}
};

class KVDLPPEPluggerImpl : public KVDLPPEPlugger {
 public:
  KVDLPPEPluggerImpl(KVDLPPEContext& context, const std::map<std::string, std::string>& args);
  ~KVDLPPEPluggerImpl() override;
  KVDLPPEPluggerImpl(const KVDLPPEPluggerImpl&) = delete;
  KVDLPPEPluggerImpl& operator=(const KVDLPPEPluggerImpl&) = delete;
  bool validate() const override { return true; }

  // Fills every role from the arguments; true when every role got one.
  bool pluginImplementations();

  KVDLPPEPolicyParser& thePolicyParser() const;
  KVDLPPEUtilArgsUpdater& theUtilArgsUpdater() const;
  KVDLPPEPolicyOptimizer& thePolicyOptimizer() const;
  KVDLPPESignatureSearcher& theSignatureSearcher() const;
  KVDLPPERuleCondExecutor& theRuleCondExecutor() const;
  KVDLPPERuleEngine& theRuleEngine() const;
  KVDLPPEQxeHelper& theQxeHelper() const;
  KVDLPPEKeywordSearcherFactory& theKeywordSearcherFactory() const;
  KVDLPPEEntitySearcherFactory& theEntitySearcherFactory() const;
  KVDLPPESEKSearcherFactory& theSEKSearcherFactory() const;

  // Entries still held (15 after construction).
  size_t implementationCount() const { return implementations.size(); }

 private:
  void* lookup(const std::string& role) const;
  bool plugRole(const std::string& role, void* (*makeDefault)(KVDLPPEContext&), const char* missingMessage);

  KVDLPPEContext& context;
  std::map<std::string, std::string> args;
  std::map<std::string, void*> implementations;
};

// Create and register / unregister and delete a plugger. Destroying one
// that is not registered logs and deletes nothing.
KVDLPPEPlugger& createKVDLPPEPluggerImpl(KVDLPPEContext& context, const std::map<std::string, std::string>& args);
void destroyKVDLPPEPluggerImpl(KVDLPPEPlugger& plugger);

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEPLUGGER_H

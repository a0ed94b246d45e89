// The plugger of an engine context (KVDLPPEPlugger.h) and its register.
#include "kvdlppe/KVDLPPEPlugger.h"

#include <set>

#include "kvdlppe/KVDLPPEConstants.h"
#include "kvdlppe/KVDLPPEInterfacesInvalidImpl.h"
#include "kvdlppe/KVDLPPEPolicyParserImpl.h"
#include "kvdlppe/KVDLPPERuleEngineImpl.h"
#include "kvdlppe/KVDLPPESearcherFactories.h"
#include "kvdlppe/KVDLPPESigSearcherImpl.h"
#include "qfbasic/module_named_logger.h"

namespace kvdlppe {

namespace {

// The register of live pluggers, guarded by its own mutex (contexts, and so
// pluggers, are created outside the engine's lock).
std::set<KVDLPPEPlugger*>& livePluggers() {
  // Allocated on the first call and not deleted here, so a plugger destroyed during process
  // shutdown still finds the register, whatever order static objects go in.
  static std::set<KVDLPPEPlugger*>* pluggers = new std::set<KVDLPPEPlugger*>();
  return *pluggers;
}
qfbasic::QFMutex& livePluggersMutex() {
  static qfbasic::QFMutex* mutex = new qfbasic::QFMutex(true);
  return *mutex;
}

// The make functions cast to the role's interface before the pointer becomes void*. entryOr() and
// unplug() cast back from void* to that interface, and with several bases the interface can sit at
// another address than the object, so storing the implementation pointer directly could give a
// wrong address.
void* makeParser(KVDLPPEContext& c) { return static_cast<KVDLPPEPolicyParser*>(new KVDLPPEPolicyParserImpl(c)); }
void* makeUpdater(KVDLPPEContext& c) { return static_cast<KVDLPPEUtilArgsUpdater*>(new KVDLPPEUtilArgsUpdaterImpl(c)); }
void* makeOptimizer(KVDLPPEContext& c) {
  return static_cast<KVDLPPEPolicyOptimizer*>(new KVDLPPEPolicyOptimizerLite(c));
}
void* makeSigSearcher(KVDLPPEContext& c) {
  return static_cast<KVDLPPESignatureSearcher*>(new KVDLPPESigSearcherImpl(c));
}
void* makeExecutor(KVDLPPEContext& c) {
  return static_cast<KVDLPPERuleCondExecutor*>(new KVDLPPERuleCondExecutorImpl(c));
}
void* makeRuleEngine(KVDLPPEContext& c) { return static_cast<KVDLPPERuleEngine*>(new KVDLPPERuleEngineImpl(c)); }
void* makeQxeHelper(KVDLPPEContext& c) { return static_cast<KVDLPPEQxeHelper*>(new KVDLPPEQxeHelperImpl(c)); }
// The factories need no context, but take the parameter so that plugRole() can call every make
// function through one pointer type.
void* makeKeywordFactory(KVDLPPEContext&) {
  return static_cast<KVDLPPEKeywordSearcherFactory*>(new KVDLPPEKeywordSearcherFactoryImpl());
}
void* makeEntityFactory(KVDLPPEContext&) {
  return static_cast<KVDLPPEEntitySearcherFactory*>(new KVDLPPEEntitySearcherFactoryImpl());
}
void* makeSEKFactory(KVDLPPEContext&) {
  return static_cast<KVDLPPESEKSearcherFactory*>(new KVDLPPESEKSearcherFactoryImpl());
}

// Role is deduced from the null object, so its declared type has to be the one the make function
// cast to. A null entry, which lookup() returns for an unknown role, yields the null object.
template <typename Role>
Role& entryOr(void* entry, Role& nullObject) {
  return entry ? *static_cast<Role*>(entry) : nullObject;
}

}  // namespace

// Each role starts with its null object, so the accessors work before pluginImplementations() has
// run and for roles it could not fill. A role added here also needs an unplug() line in the
// destructor.
KVDLPPEPluggerImpl::KVDLPPEPluggerImpl(KVDLPPEContext& ctx, const std::map<std::string, std::string>& arguments)
    : context(ctx), args(arguments) {
  QFLOG_DEBUG("begin...");
  implementations[KVDLPPE_POLICY_PARSER_ARG_NAME] = &theKVDLPPEInvalidPolicyParser;
  implementations[KVDLPPE_UTIL_ARGS_UPDATER_ARG_NAME] = &theKVDLPPEInvalidUtilArgsUpdater;
  implementations[KVDLPPE_POLICY_OPTIMIZER_ARG_NAME] = &theKVDLPPEInvalidPolicyOptimizer;
  implementations[KVDLPPE_SIGNATURE_SEARCHER_ARG_NAME] = &theKVDLPPEInvalidSignatureSearcher;
  implementations[KVDLPPE_RULE_COND_EXECUTOR_ARG_NAME] = &theKVDLPPEInvalidRuleCondExecutor;
  implementations[KVDLPPE_RULE_ENGINE_ARG_NAME] = &theKVDLPPEInvalidRuleEngine;
  implementations[KVDLPPE_QXE_HELPER_ARG_NAME] = &theKVDLPPEInvalidQxeHelper;
  implementations[KVDLPPE_KEYWORD_SEARCHER_FACTORY_ARG_NAME] = &theKVDLPPEInvalidKeywordSearcherFactory;
  implementations[KVDLPPE_ENTITY_SEARCHER_FACTORY_ARG_NAME] = &theKVDLPPEInvalidEntitySearcherFactory;
  // pluginImplementations() does not replace this entry or the four factory entries after it. It
  // reads the arguments of the same names, and the entries keep their null objects until the
  // destructor erases them.
  implementations[KVDLPPE_POLICY_PARSER_FACTORY_ARG_NAME] = &theKVDLPPEInvalidPolicyParserFactory;
  implementations[KVDLPPE_POLICY_OPTIMIZER_FACTORY_ARG_NAME] = &theKVDLPPEInvalidPolicyOptimizerFactory;
  implementations[KVDLPPE_RULE_COND_EXECUTOR_FACTORY_ARG_NAME] = &theKVDLPPEInvalidRuleCondExecutorFactory;
  implementations[KVDLPPE_RULE_ENGINE_FACTORY_ARG_NAME] = &theKVDLPPEInvalidRuleEngineFactory;
  implementations[KVDLPPE_UTIL_ARGS_UPDATER_FACTORY_ARG_NAME] = &theKVDLPPEInvalidUtilArgsUpdaterFactory;
  implementations[KVDLPPE_SEKSEARCHER_FACTORY_ARG_NAME] = &theKVDLPPEInvalidSEKSearcherFactory;
  QFLOG_DEBUG("end.");
}

void* KVDLPPEPluggerImpl::lookup(const std::string& role) const {
  auto found = implementations.find(role);
  return found == implementations.end() ? nullptr : found->second;
}

// A role is filled only from the default marker. Any other value would
// name an object by its address; the plugger refuses to dereference text
// from its arguments and leaves the role's null object in place.
bool KVDLPPEPluggerImpl::plugRole(const std::string& role, void* (*makeDefault)(KVDLPPEContext&),
                                  const char* missingMessage) {
  // A role's own argument is mandatory, while factoryRefused in pluginImplementations() accepts a
  // missing factory argument.
  auto value = args.find(role);
  if (value == args.end()) {
    QFLOG_FATAL("value for %s not found!", role.c_str());
    return false;
  }
  if (value->second != KVDLPPE_DEFAULT_IMLEMENTATION) {
    QFLOG_FATAL("%s", missingMessage);
    return false;
  }
  // The old entry is overwritten without a delete, which is right while it is the shared null
  // object. Plugging is therefore a one-time step: a second run would lose the pointers to the
  // first run's objects, and the destructor could not delete them.
  implementations[role] = makeDefault(context);
  return true;
}

// Tries the remaining roles after a failure and fills what it can; true means all ten were filled.
// With nine good arguments and none for the rule engine, nine real objects are in place,
// theRuleEngine() still gives its null object, and the result is false.
bool KVDLPPEPluggerImpl::pluginImplementations() {
  if (args.empty()) {
    QFLOG_FATAL("args is empty");
    return false;
  }
  // A factory argument other than the default would also be an address:
  // refused the same way, and the role is not filled.
  auto factoryRefused = [this](const std::string& factoryArg, const char* message) {
    auto value = args.find(factoryArg);
    if (value != args.end() && value->second != KVDLPPE_DEFAULT_IMLEMENTATION) {
      QFLOG_FATAL("%s", message);
      return true;
    }
    return false;
  };
  // Below, the plugRole() call stands to the left of && ok so that it runs whatever ok already is.
  // With the operands swapped, short-circuiting would skip the remaining roles after the first
  // failure.
  bool ok = true;
  // A refused factory argument blocks its role even when the role's own argument is the default
  // marker: plugRole() is not called.
  if (factoryRefused(KVDLPPE_POLICY_PARSER_FACTORY_ARG_NAME, "no policy parser factory plugged in!"))
    ok = false;
  else
    ok = plugRole(KVDLPPE_POLICY_PARSER_ARG_NAME, makeParser, "no policy parser plugged in!") && ok;
  if (factoryRefused(KVDLPPE_UTIL_ARGS_UPDATER_FACTORY_ARG_NAME, "no util args updater factory plugged in!"))
    ok = false;
  else
    ok = plugRole(KVDLPPE_UTIL_ARGS_UPDATER_ARG_NAME, makeUpdater, "no uitl args updater plugged in!") && ok;
  if (factoryRefused(KVDLPPE_POLICY_OPTIMIZER_FACTORY_ARG_NAME, "no policy optimizer factory plugged in!"))
    ok = false;
  else
    ok = plugRole(KVDLPPE_POLICY_OPTIMIZER_ARG_NAME, makeOptimizer, "no policy optimizer plugged in!") && ok;
  // This role, the QXE helper and the three searcher factories have no separate factory argument,
  // so just their own value is checked.
  ok = plugRole(KVDLPPE_SIGNATURE_SEARCHER_ARG_NAME, makeSigSearcher, "no signature searcher plugged in!") && ok;
  if (factoryRefused(KVDLPPE_RULE_COND_EXECUTOR_FACTORY_ARG_NAME, "no rule condtion executor factory plugged in!"))
    ok = false;
  else
    ok = plugRole(KVDLPPE_RULE_COND_EXECUTOR_ARG_NAME, makeExecutor, "no rule condition executor plugged in!") && ok;
  if (factoryRefused(KVDLPPE_RULE_ENGINE_FACTORY_ARG_NAME, "no rule engine factory plugged in!"))
    ok = false;
  else
    ok = plugRole(KVDLPPE_RULE_ENGINE_ARG_NAME, makeRuleEngine, "no rule engine plugged in!") && ok;
  ok = plugRole(KVDLPPE_QXE_HELPER_ARG_NAME, makeQxeHelper, "no QXE helper plugged in!") && ok;
  ok = plugRole(KVDLPPE_KEYWORD_SEARCHER_FACTORY_ARG_NAME, makeKeywordFactory,
                "no keyword searcher factory plugged in!") &&
       ok;
  ok =
      plugRole(KVDLPPE_ENTITY_SEARCHER_FACTORY_ARG_NAME, makeEntityFactory, "no entity searcher factory plugged in!") &&
      ok;
  ok = plugRole(KVDLPPE_SEKSEARCHER_FACTORY_ARG_NAME, makeSEKFactory, "no sek searcher factory plugged in!") && ok;
  return ok;
}

// Like the accessors below, returns an object the plugger owns or the shared null object, so
// callers must not delete it or use it after the plugger is gone. A reference taken before
// pluginImplementations() still points to the null object afterwards.
KVDLPPEPolicyParser& KVDLPPEPluggerImpl::thePolicyParser() const {
  return entryOr(lookup(KVDLPPE_POLICY_PARSER_ARG_NAME), theKVDLPPEInvalidPolicyParser);
}
KVDLPPEUtilArgsUpdater& KVDLPPEPluggerImpl::theUtilArgsUpdater() const {
  return entryOr(lookup(KVDLPPE_UTIL_ARGS_UPDATER_ARG_NAME), theKVDLPPEInvalidUtilArgsUpdater);
}
KVDLPPEPolicyOptimizer& KVDLPPEPluggerImpl::thePolicyOptimizer() const {
  return entryOr(lookup(KVDLPPE_POLICY_OPTIMIZER_ARG_NAME), theKVDLPPEInvalidPolicyOptimizer);
}
KVDLPPESignatureSearcher& KVDLPPEPluggerImpl::theSignatureSearcher() const {
  return entryOr(lookup(KVDLPPE_SIGNATURE_SEARCHER_ARG_NAME), theKVDLPPEInvalidSignatureSearcher);
}
KVDLPPERuleCondExecutor& KVDLPPEPluggerImpl::theRuleCondExecutor() const {
  return entryOr(lookup(KVDLPPE_RULE_COND_EXECUTOR_ARG_NAME), theKVDLPPEInvalidRuleCondExecutor);
}
KVDLPPERuleEngine& KVDLPPEPluggerImpl::theRuleEngine() const {
  return entryOr(lookup(KVDLPPE_RULE_ENGINE_ARG_NAME), theKVDLPPEInvalidRuleEngine);
}
KVDLPPEQxeHelper& KVDLPPEPluggerImpl::theQxeHelper() const {
  return entryOr(lookup(KVDLPPE_QXE_HELPER_ARG_NAME), theKVDLPPEInvalidQxeHelper);
}
KVDLPPEKeywordSearcherFactory& KVDLPPEPluggerImpl::theKeywordSearcherFactory() const {
  return entryOr(lookup(KVDLPPE_KEYWORD_SEARCHER_FACTORY_ARG_NAME), theKVDLPPEInvalidKeywordSearcherFactory);
}
KVDLPPEEntitySearcherFactory& KVDLPPEPluggerImpl::theEntitySearcherFactory() const {
  return entryOr(lookup(KVDLPPE_ENTITY_SEARCHER_FACTORY_ARG_NAME), theKVDLPPEInvalidEntitySearcherFactory);
}
KVDLPPESEKSearcherFactory& KVDLPPEPluggerImpl::theSEKSearcherFactory() const {
  return entryOr(lookup(KVDLPPE_SEKSEARCHER_FACTORY_ARG_NAME), theKVDLPPEInvalidSEKSearcherFactory);
}

namespace {
// Deletes the entry's object through its interface unless it is the role's
// null object, then erases the entry.
template <typename Role>
void unplug(std::map<std::string, void*>& implementations, const std::string& role, Role& nullObject) {
  auto found = implementations.find(role);
  if (found == implementations.end()) return;
  // The cast must name the interface the make function stored, and that interface needs a virtual
  // destructor for delete to reach the implementation.
  Role* object = static_cast<Role*>(found->second);
  if (object && object != &nullObject) delete object;
  // Erased even when it held the null object, so that the entries left at the end of the
  // destructor are those no unplug() call covered.
  implementations.erase(found);
}
}  // namespace

// Deletes what plugRole() created, in a fixed order. lookup() finds nothing for an erased role, so
// a destructor that asks this plugger for a role already unplugged gets the null object, not a
// deleted one; changing the order changes which roles later objects can still reach.
KVDLPPEPluggerImpl::~KVDLPPEPluggerImpl() {
  QFLOG_DEBUG("begin...");
  if (!implementations.empty()) {
    unplug(implementations, KVDLPPE_SIGNATURE_SEARCHER_ARG_NAME, theKVDLPPEInvalidSignatureSearcher);
    unplug(implementations, KVDLPPE_POLICY_OPTIMIZER_ARG_NAME, theKVDLPPEInvalidPolicyOptimizer);
    unplug(implementations, KVDLPPE_UTIL_ARGS_UPDATER_ARG_NAME, theKVDLPPEInvalidUtilArgsUpdater);
    unplug(implementations, KVDLPPE_POLICY_PARSER_ARG_NAME, theKVDLPPEInvalidPolicyParser);
    unplug(implementations, KVDLPPE_RULE_COND_EXECUTOR_ARG_NAME, theKVDLPPEInvalidRuleCondExecutor);
    unplug(implementations, KVDLPPE_RULE_ENGINE_ARG_NAME, theKVDLPPEInvalidRuleEngine);
    unplug(implementations, KVDLPPE_QXE_HELPER_ARG_NAME, theKVDLPPEInvalidQxeHelper);
    unplug(implementations, KVDLPPE_KEYWORD_SEARCHER_FACTORY_ARG_NAME, theKVDLPPEInvalidKeywordSearcherFactory);
    unplug(implementations, KVDLPPE_ENTITY_SEARCHER_FACTORY_ARG_NAME, theKVDLPPEInvalidEntitySearcherFactory);
    unplug(implementations, KVDLPPE_POLICY_PARSER_FACTORY_ARG_NAME, theKVDLPPEInvalidPolicyParserFactory);
    unplug(implementations, KVDLPPE_POLICY_OPTIMIZER_FACTORY_ARG_NAME, theKVDLPPEInvalidPolicyOptimizerFactory);
    unplug(implementations, KVDLPPE_RULE_COND_EXECUTOR_FACTORY_ARG_NAME, theKVDLPPEInvalidRuleCondExecutorFactory);
    unplug(implementations, KVDLPPE_RULE_ENGINE_FACTORY_ARG_NAME, theKVDLPPEInvalidRuleEngineFactory);
    unplug(implementations, KVDLPPE_UTIL_ARGS_UPDATER_FACTORY_ARG_NAME, theKVDLPPEInvalidUtilArgsUpdaterFactory);
    unplug(implementations, KVDLPPE_SEKSEARCHER_FACTORY_ARG_NAME, theKVDLPPEInvalidSEKSearcherFactory);
  }
  // Leftovers can only be reported: a void* no longer tells which destructor to run.
  if (!implementations.empty()) QFLOG_ERR("some implementations still not plugged out");
  QFLOG_DEBUG("end.");
}

// The returned plugger holds null objects until pluginImplementations() is called, and is to be
// released through destroyKVDLPPEPluggerImpl().
KVDLPPEPlugger& createKVDLPPEPluggerImpl(KVDLPPEContext& context, const std::map<std::string, std::string>& args) {
  KVDLPPEPluggerImpl* plugger = new KVDLPPEPluggerImpl(context, args);
  qfbasic::QFAutoLockedMutex guard(livePluggersMutex());
  // insert() fails when the address is already listed, as happens if an earlier plugger was
  // deleted without passing through destroyKVDLPPEPluggerImpl() and its memory was reused. The new
  // plugger is returned all the same.
  if (!livePluggers().insert(plugger).second) QFLOG_ERR("potential memory detected here");
  return *plugger;
}

void destroyKVDLPPEPluggerImpl(KVDLPPEPlugger& plugger) {
  qfbasic::QFAutoLockedMutex guard(livePluggersMutex());
  if (livePluggers().empty()) {
    QFLOG_ERR("pluggers is empty, potential memory detected here");
    return;
  }
  // The search compares addresses and does not touch the object, so an unregistered plugger is
  // reported and left alone.
  auto found = livePluggers().find(&plugger);
  if (found == livePluggers().end()) {
    QFLOG_ERR("plugger not found, potential memory detected here");
    return;
  }
  livePluggers().erase(found);
  // Runs with the mutex held, so the destructors of the plugged objects delay other creates and
  // destroys until they finish.
  delete &plugger;
}

bool KVDLPPEUtilArgsUpdaterImpl::updateUtilArgs(const std::map<std::string, std::string>&) {
  QFLOG_WARN("no use case yet!");
  return false;
}

}  // namespace kvdlppe

// The policy engine handle: process start-up, engine lifecycle, policy
// updates, queries, inference and the fingerprint repository
// (KVDLPPolicyEngine.h).
#include "kvdlppe/KVDLPPolicyEngine.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <memory>

#include "kvdlppd/KVDLPPDCollection.h"
#include "kvdlppd/PolicyRowSerdes.h"
#include "kvdlppe/KVDLPPEConstants.h"
#include "kvdlppe/KVDLPPEContextImpl.h"
#include "kvdlppe/KVDLPPEPlugger.h"
#include "kvdlppe/KVDLPPESigSearcherImpl.h"
#include "qfbasic/QFFileOperation.h"
#include "qfbasic/QFStringUtil.h"
#include "qfbasic/module_named_logger.h"
#include "qfbasic/rwlock.h"
#include "qxe/qf_search_system.h"
#include "qxe/qxeEntityMatch.h"
#include "qxe/qxeEntityValidation.h"
#include "qxe/qxeSignatureGenerator.h"

namespace kvdlppe {

namespace {
// Never destroyed: engines may be released by other libraries' static
// destructors after this one's have run.
qfbasic::QFRWLock& processLock() {
  // Built on first use, so static initialisers in other source files can reach it whatever order
  // they run in.
  static qfbasic::QFRWLock* lock = new qfbasic::QFRWLock();
  return *lock;
}

// Writers first: the process lock lets new readers in while a writer
// waits, so with scans always running a policy update would wait forever.
// A thread holding no engine lock therefore waits at this gate while a
// writer is waiting; a thread already holding one (re-entry) goes straight
// to the lock, which it may always take again.
// The count is changed under the mutex (so a waiting reader misses no
// wake-up) but read without it on the way in: a scan takes no mutex while
// no writer waits.
struct WriterGate {
  std::mutex mutex;
  std::condition_variable open;
  // Counts the outermost writers between their arrival and the end of their wrlock call. A writer
  // that already has the lock is no longer counted: the lock itself holds readers back by then.
  std::atomic<int> writersWaiting{0};
};
WriterGate& writerGate() {
  static WriterGate* gate = new WriterGate();
  return *gate;
}
// Counts the locks this thread holds over all engines, since they share one process lock. When the
// constructor calls updatePolicy(), the count goes from 1 to 2 and back to 1.
thread_local int engineLocksHeld = 0;

// The read or write side of the process-wide lock for one operation.
class EngineLock {
 public:
  // Takes no lock yet. The user calls read() or write() and must check the result, because either
  // can fail.
  EngineLock() : guard(processLock()) {}
  ~EngineLock() { release(); }
  // A copy would carry held along and give the same lock back twice.
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  bool read() {
    WriterGate& gate = writerGate();
    // The test for re-entry comes first. If a thread that already holds the lock waited here, the
    // writer would wait for that thread and the thread for the writer, and neither could go on.
    if (engineLocksHeld == 0 && gate.writersWaiting.load(std::memory_order_acquire) != 0) {
      std::unique_lock<std::mutex> wait(gate.mutex);
      // The condition is tested again after every wake-up, since a wake-up can be spurious or
      // another writer may have come in the meantime.
      gate.open.wait(wait, [&gate] { return gate.writersWaiting.load(std::memory_order_relaxed) == 0; });
    }
    // A writer may still arrive between the gate and this call. That costs it a little priority at
    // most, because exclusion comes from the lock and not from the gate.
    return taken(guard.rdlock(0));
  }
  bool write() {
    // Remembered before locking, because taken() raises the counter. Both halves of the gate
    // handling must reach the same decision, or writersWaiting would drift.
    const bool outermost = engineLocksHeld == 0;
    WriterGate& gate = writerGate();
    if (outermost) {
      std::lock_guard<std::mutex> hold(gate.mutex);
      ++gate.writersWaiting;
    }
    const bool ok = guard.wrlock(0);
    if (outermost) {
      {
        // Done whether or not wrlock succeeded. If a failed writer stayed counted, new readers
        // would wait at the gate for good.
        std::lock_guard<std::mutex> hold(gate.mutex);
        --gate.writersWaiting;
      }
      // Wakes all the waiting readers. With the write lock now held, they move on from the gate
      // and queue at the lock itself.
      gate.open.notify_all();
    }
    return taken(ok);
  }
  // May be called early and again by the destructor; the held flag makes the second call do
  // nothing. Several methods use this to let go of the lock before they write a log line.
  void release() {
    if (!held) return;
    held = false;
    --engineLocksHeld;
    guard.unlock();
  }

 private:
  // Records a successful lock in both places. A failed one leaves held false, so release() will
  // not unlock what was not taken.
  bool taken(bool ok) {
    if (ok) {
      held = true;
      ++engineLocksHeld;
    }
    return ok;
  }
  qfbasic::QFAutoRWLock guard;
  bool held = false;
};

// Checks a data file of init: present in the arguments and on disk.
bool dataFileOf(const std::map<std::string, std::string>& args, const std::string& key, std::string& path) {
  // The caller's path is written on success alone, so after a failure it still has its former
  // value.
  auto found = args.find(key);
  if (found == args.end()) {
    QFLOG_ERR("args has no key(%s)", key.c_str());
    return false;
  }
  if (!qfbasic::QFFileOperation::isDirOrFile(found->second)) {
    QFLOG_ERR("file(%s) does not exist", found->second.c_str());
    return false;
  }
  path = found->second;
  return true;
}
}  // namespace

// The class member is another name for the same lock and not a second one. Code that locks through
// it excludes the operations here too.
qfbasic::QFRWLock& KVDLPPolicyEngine::rwLock = processLock();

// ---- start-up and shutdown of the matching core ---------------------------------

bool KVDLPPolicyEngine::init(const std::map<std::string, std::string>& args) {
  QFLOG_DEBUG("start ...");
  if (args.empty()) {
    QFLOG_ERR("args is empty.");
    return false;
  }
  EngineLock lock;
  if (!lock.write()) {
    QFLOG_FATAL("failed at wrlock");
    return false;
  }
  // A failing step clears ok but does not end the start-up: the later steps still run and log
  // their own errors. A false result can therefore leave parts of the core started.
  bool ok = true;
  std::string path;
  if (!dataFileOf(args, KVDLPPE_EV_AMERICA_NAME_FILEPATH_ARG_NAME, path)) {
    ok = false;
  } else if (int code = initialAmericanNameValidation(path.c_str())) {
    // The start-up calls of the core return 0 for success, so a non-zero code declared in the
    // condition leads into this branch.
    QFLOG_ERR("failed at initialAmericanNameValidation(%s) == %d", path.c_str(), code);
    ok = false;
  }
  if (!dataFileOf(args, KVDLPPE_EV_DEF_FILEPATH_ARG_NAME, path)) {
    ok = false;
  } else if (int code = initializeEntityValidation(path.c_str())) {
    QFLOG_ERR("failed at initializeEntityValidation(%s) == %d", path.c_str(), code);
    ok = false;
  }
  // The searcher configuration is optional. Leaving out the argument is fine, while naming a file
  // that does not exist makes init report false; in both cases configPath stays empty.
  std::string configPath;
  auto config = args.find(KVDLPPE_SIG_SEARCHER_CFG_FILEPATH_ARG_NAME);
  if (config != args.end()) {
    if (qfbasic::QFFileOperation::isDirOrFile(config->second)) {
      configPath = config->second;
    } else {
      QFLOG_ERR("file(%s) does not exist", config->second.c_str());
      ok = false;
    }
  }
  // Mode 1 is used when the argument is missing or is exactly "normal". Other text, "Normal" and
  // the empty string included, selects mode 2.
  int mode = 1;
  auto matchMode = args.find(KVDLPPE_ENTITY_MATCH_MODE);
  if (matchMode != args.end() && matchMode->second != "normal") mode = 2;
  if (startUTF8EntityMatcherWithOptions(mode) != 0) {
    QFLOG_ERR("failed at startUTF8EntityMatcher");
    ok = false;
  }
  // An empty path is handed over as a null pointer, so the search system can tell "no
  // configuration" from a file name.
  if (qfInitSearchSystem(configPath.empty() ? nullptr : configPath.c_str()) != 0) {
    QFLOG_ERR("failed at qfInitSearchSystem");
    ok = false;
  }
  kvdlppd::pluginSerdes();
  kvdlppe::pluginSerdes();
  QFLOG_DEBUG("end.");
  return ok;
}

bool KVDLPPolicyEngine::deinit() {
  QFLOG_DEBUG("start ...");
  EngineLock lock;
  if (!lock.write()) {
    QFLOG_FATAL("failed at wrlock");
    return false;
  }
  // Shuts down in the reverse of the order used by init: search system, entity matcher, entity
  // validation. As there, one failing step does not keep the next from running, so as much as
  // possible is let go.
  bool ok = true;
  if (qfDestroySearchSystem() != 0) {
    QFLOG_ERR("failed at qfDestroySearchSystem");
    ok = false;
  }
  if (shutdownUTF8EntityMatcher() != 0) {
    QFLOG_ERR("faield at shutdownUTF8EntityMatcher");
    ok = false;
  }
  if (shutdownEntityValidation() != 0) {
    QFLOG_ERR("faield at freeResourceEntityValidation");
    ok = false;
  }
  QFLOG_DEBUG("end.");
  return ok;
}

namespace {
// Parses into a fresh policy through the context's parse target and swaps it
// in only when the parse succeeded; the old policy (and its cached
// searchers) is disposed after the swap.
template <typename Parse>
bool parseAndSwap(KVDLPPEContextImpl& ctx, Parse parse) {
  // Until the swap the new policy belongs to this pointer, so a failed parse drops it and leaves
  // parsedPolicy untouched.
  std::unique_ptr<_KVDLPPEPolicy> fresh(new _KVDLPPEPolicy());
  // The parser gets no target as an argument; parseTarget in the context points it to the fresh
  // policy for the length of the call.
  ctx.parseTarget = fresh.get();
  bool parsed = false;
  try {
    parsed = parse();
  } catch (...) {
    // An exception counts as a failed parse. Catching it here also makes sure that the next line
    // runs and that the callers get to clear policyUpdating.
    parsed = false;
  }
  // Must be put back on every path: fresh is destroyed on return, and the pointer would be left
  // dangling.
  ctx.parseTarget = &ctx.parsedPolicy;
  if (!parsed) return false;
  ctx.parsedPolicy.swap(*fresh);
  // After the swap fresh holds the old policy, so this call lets go of the old contents and not of
  // the new ones.
  fresh->dispose();
  return true;
}
}  // namespace

// ---- lifecycle ------------------------------------------------------------------------

namespace {
// One signature argument: absent keeps `value`, the default word sets
// `defaultValue`, anything else is read as a number.
void applyIntArg(const std::map<std::string, std::string>& args, const std::string& key, int defaultValue,
                 const char* what, const char* defaultName, int* value) {
  // For the searcher type, whose default is 16: with no argument the context keeps its present
  // value, the default word sets 16, and the text "4" sets 4.
  auto found = args.find(key);
  if (found == args.end()) {
    QFLOG_WARN("Using the %s(%d)", what, *value);
  } else if (found->second == KVDLPPE_DEFAULT_IMLEMENTATION) {
    *value = defaultValue;
    QFLOG_INFO("Using the default %s%s", what, defaultName);
  } else {
    *value = qfbasic::parseInt(found->second);
    QFLOG_INFO("Using the %s(%d)", what, *value);
  }
}
}  // namespace

void KVDLPPolicyEngine::applySignatureArgs(const std::map<std::string, std::string>& args) {
  // All three values are written into the context here. The constructors call this before
  // pluginImplementations(), so the settings are in place when the plugins are set up.
  applyIntArg(args, KVDLPPE_SIGNATURE_SEARCHER_TYPE_ARG_NAME, 16, "signature searcher type", " STRONG_SEARCH",
              &ctx->sigSearchType);
  applyIntArg(args, KVDLPPE_SIGNATURE_GENERATOR_SIDE_ARG_NAME, 2, "signature generation side", " DSA_SIDE",
              &ctx->sigGenSide);
  applyIntArg(args, KVDLPPE_SIGNATURE_GENERATOR_LEVEL_ARG_NAME, 6, "signature generation level", "(6)",
              &ctx->sigGenLevel);
}

KVDLPPolicyEngine::KVDLPPolicyEngine(qfbasic::QFNVMap& store, KVDLPPERemoteSignatureSearcher& remoteSearcher,
                                     const std::map<std::string, std::string>& pluggerArgs, bool* fetchFailed)
    : ctx(&dynamic_cast<KVDLPPEContextImpl&>(createKVDLPPEContextImpl(store, remoteSearcher, pluggerArgs))) {
  // Set to false up front, so the caller can read it after any outcome. It reports a stored policy
  // that cannot be read or does not match its checksum; text that is read well but does not parse
  // is just logged.
  if (fetchFailed) *fetchFailed = false;
  QFLOG_DEBUG("start ...");
  // Held for the rest of the constructor. updatePolicy() below takes the write side again on the
  // same thread, which the gate lets through because the lock count is already above 0.
  EngineLock lock;
  if (!lock.write()) QFLOG_FATAL("failed at wrlock");
  applySignatureArgs(pluggerArgs);
  if (!ctx->thePlugger().pluginImplementations()) QFLOG_FATAL("failed at plugin implementations");
  // Having no stored policy is not an error: the engine then starts without rules. A stored one is
  // loaded with store set to false, since the text has just come from there.
  if (ctx->storage.hasPolicy()) {
    std::string text;
    const unsigned long long checksum = ctx->storage.fetchPolicy(text);
    if (checksum == 0) {
      if (fetchFailed) *fetchFailed = true;
      QFLOG_ERR("failed at fetchPolicy");
    } else if (checksum != KVDLPPEStorage::policyChecksum(text)) {
      // A policy that does not match its checksum is truncated or altered:
      // loading it would scan with part of the rules.
      if (fetchFailed) *fetchFailed = true;
      QFLOG_ERR("failed at fetchPolicy: stored checksum does not match the stored policy");
    } else if (!updatePolicy(text, false)) {
      QFLOG_ERR("failed at updatePolicy");
    }
  }
  QFLOG_DEBUG("end.");
}

KVDLPPolicyEngine::KVDLPPolicyEngine(kvdlppd::KVDLPPDCollection& policy, KVDLPPERemoteSignatureSearcher& remoteSearcher,
                                     const std::map<std::string, std::string>& pluggerArgs, bool* fetchFailed)
    : ctx(&dynamic_cast<KVDLPPEContextImpl&>(
          createKVDLPPEContextImpl(theKVDLPPEInvalidNVMap, remoteSearcher, pluggerArgs))) {
  if (fetchFailed) *fetchFailed = false;
  QFLOG_DEBUG("start ...");
  // No other thread knows this engine before it is built, and building it
  // only reads what the process shares: the read side lets the scans on
  // other engines go on meanwhile.
  EngineLock lock;
  if (!lock.read()) QFLOG_FATAL("failed at rdlock");
  applySignatureArgs(pluggerArgs);
  if (!ctx->thePlugger().pluginImplementations()) QFLOG_FATAL("failed at plugin implementations");
  KVDLPPEPolicyParser& parser = ctx->thePlugger().thePolicyParser();
  // Flags the policy as being replaced. parseAndSwap() turns exceptions of the parser into a false
  // result, so the flag is cleared again further down.
  ctx->policyUpdating = true;
  if (!parseAndSwap(*ctx, [&] { return parser.parsePolicy(policy); })) {
    // Tells of the failure through a member, because a constructor has no result and fetchFailed
    // is not touched for this case.
    constructedPolicyApplied = false;
    QFLOG_FATAL("failed at update policy");
  }
  ctx->policyUpdating = false;
  QFLOG_DEBUG("end.");
}

KVDLPPolicyEngine::~KVDLPPolicyEngine() {
  QFLOG_DEBUG("start ...");
  // The write side waits until no scan is under way, this engine's
  // included; no scan may start on an engine being destroyed, so its parts
  // are let go after the lock, while the scans on other engines go on.
  EngineLock lock;
  if (!lock.write()) QFLOG_FATAL("failed at wrlock");
  lock.release();
  // Counterpart of createKVDLPPEContextImpl() in the constructors. The context is given back
  // through this call and not with delete.
  destroyKVDLPPEContextImpl(*ctx);
  QFLOG_DEBUG("end.");
}

// Looks at the parsed policy in memory and not at the store. A policy that parsed well but holds
// neither motion nor scan rules counts as none, and a lock failure also answers false.
bool KVDLPPolicyEngine::hasPolicy() const {
  EngineLock lock;
  if (!lock.read()) return false;
  return !ctx->parsedPolicy.rulesOnDataMotion.empty() || !ctx->parsedPolicy.rulesOnDataScan.empty();
}

// ---- policy updates -----------------------------------------------------------------

bool KVDLPPolicyEngine::updatePolicy(const std::string& serializedPolicy, bool store) {
  EngineLock lock;
  if (!lock.write()) {
    QFLOG_FATAL("failed at wrlock");
    return false;
  }
  ctx->policyUpdating = true;
  // Storing comes before parsing. When it fails, the rules in memory stay in force, but
  // storePolicy() has deleted the stored pair. Empty text ends here when store is true: its
  // checksum is 0, which is the failure value.
  if (store && ctx->storage.storePolicy(serializedPolicy) == 0) {
    ctx->policyUpdating = false;
    lock.release();
    QFLOG_ERR("failed at store serialized policy");
    return false;
  }
  KVDLPPEPolicyParser& parser = ctx->thePlugger().thePolicyParser();
  // Replaces the policy in one step under the write lock, so a query sees either all of the old
  // rules or all of the new ones. On a failed parse the old ones stay.
  const bool parsed = parseAndSwap(*ctx, [&] { return parser.parsePolicy(serializedPolicy); });
  ctx->policyUpdating = false;
  lock.release();
  if (!parsed) QFLOG_ERR("failed at parse serialized policy");
  return parsed;
}

bool KVDLPPolicyEngine::updatePolicy(kvdlppd::KVDLPPDCollection& policy) {
  EngineLock lock;
  if (!lock.write()) {
    QFLOG_FATAL("failed at wrlock");
    return false;
  }
  // Works like the serialized variant but has no store step, so a policy given as a collection
  // changes memory and leaves the stored text as it was.
  ctx->policyUpdating = true;
  KVDLPPEPolicyParser& parser = ctx->thePlugger().thePolicyParser();
  const bool parsed = parseAndSwap(*ctx, [&] { return parser.parsePolicy(policy); });
  ctx->policyUpdating = false;
  lock.release();
  if (!parsed) QFLOG_ERR("failed at parse collection policy");
  return parsed;
}

uint64_t KVDLPPolicyEngine::fetchPolicy(std::string& serializedPolicy) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return 0;
  }
  // The number returned is the stored checksum, or 0 on failure. The text is not checked against
  // it here, unlike in the constructor.
  return ctx->storage.fetchPolicy(serializedPolicy);
}

bool KVDLPPolicyEngine::removePolicy() {
  EngineLock lock;
  if (!lock.write()) {
    QFLOG_FATAL("failed at wrlock");
    return false;
  }
  ctx->policyUpdating = true;
  // The store goes first. If either key cannot be deleted, the method stops and the parsed rules
  // stay in force.
  if (!ctx->storage.removePolicy()) {
    ctx->policyUpdating = false;
    lock.release();
    QFLOG_ERR("failed at removePolicy");
    return false;
  }
  // Empties the policy but keeps the object, since parseTarget in the context points to it between
  // parses.
  ctx->parsedPolicy.dispose();
  ctx->policyUpdating = false;
  return true;
}

bool KVDLPPolicyEngine::updateUtilArgs(const std::map<std::string, std::string>& args) {
  EngineLock lock;
  if (!lock.write()) {
    QFLOG_FATAL("failed at wrlock");
    return false;
  }
  return ctx->thePlugger().theUtilArgsUpdater().updateUtilArgs(args);
}

// ---- inference and queries ------------------------------------------------------------

// Steps common to the queries: not-ready note, optimize, cache lookup.
// Null when the optimizer failed (the caller answers false).
namespace {
// Keeps apart the reasons for having no entry. To some queries an absent entry is a plain "nothing
// found", while a failed optimizer is an error to all of them.
enum class Selection { Failed, NoCache, NoEntry, Entry };
Selection select(KVDLPPEContextImpl& ctx, const _KVDLPPEEnvironment& env, _KVDLPPEOptimizedObjects*& entry) {
  entry = nullptr;
  if (!ctx.thePlugger().thePolicyOptimizer().optimize(env)) return Selection::Failed;
  // Readers share the engine lock, so several of them can be in here at once; the mutex guards the
  // lookup in the map. It is taken after optimize() has returned.
  qfbasic::QFAutoLockedMutex guard(ctx.optimizedObjectsMutex);
  if (ctx.parsedPolicy.optimizedObjects.empty()) return Selection::NoCache;
  auto found = ctx.parsedPolicy.optimizedObjects.find(env);
  if (found == ctx.parsedPolicy.optimizedObjects.end() || !found->second) return Selection::NoEntry;
  // The pointer is used after the mutex is released. The caller must therefore keep its engine
  // lock until it is done with it, because policy updates dispose the cached objects under the
  // write side.
  entry = found->second;
  return Selection::Entry;
}

// select() for the queries that need an entry, with the log line of each
// way it can fail; null when the query has nothing to answer from.
_KVDLPPEOptimizedObjects* selectedEntry(KVDLPPEContextImpl& ctx, const _KVDLPPEEnvironment& env) {
  _KVDLPPEOptimizedObjects* entry = nullptr;
  // Three of the four outcomes give null. They differ in the log alone: a failed optimizer is an
  // error, while an empty cache or an unknown environment is information.
  switch (select(ctx, env, entry)) {
    case Selection::Failed:
      QFLOG_ERR("failed at optimize");
      return nullptr;
    case Selection::NoCache:
      QFLOG_INFO("no any optimizedObjects");
      return nullptr;
    case Selection::NoEntry:
      QFLOG_INFO("no optimizedObjects for this environment");
      return nullptr;
    case Selection::Entry:
      break;
  }
  return entry;
}

// Finds the full rule that belongs to an optimized one by its id; the first match wins. The
// pointer leads into the policy's own list, so it is good just as long as the engine lock is held.
const _KVDLPPERuleOnDataMotion* motionRuleOf(const _KVDLPPEPolicy& policy, long long ruleId) {
  for (const auto& rule : policy.rulesOnDataMotion)
    if (rule.ruleId == ruleId) return &rule;
  return nullptr;
}
const _KVDLPPERuleOnDataScan* scanRuleOf(const _KVDLPPEPolicy& policy, long long ruleId) {
  for (const auto& rule : policy.rulesOnDataScan)
    if (rule.ruleId == ruleId) return &rule;
  return nullptr;
}
}  // namespace

bool KVDLPPolicyEngine::inferOnDataMotion(_KVDLPPEResult& result, const _KVDLPPEEnvironment& env,
                                          const _KVDLPPEDocInfor& doc, const _KVDLPPEChannelInfor& channel) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  // Not being ready is noted but does not stop the query, which goes on with the policy at hand.
  // getEntityID() and getDictionaryID() are stricter and answer false.
  if (!ctx->isReadyToCaller()) QFLOG_DEBUG("policy engine is not ready to caller");
  _KVDLPPEOptimizedObjects* entry = selectedEntry(*ctx, env);
  // False covers a failed optimizer, a missing entry, an empty rule list and an engine without a
  // result. The log shows which one it was; the caller cannot tell.
  if (!entry) return false;
  if (entry->rulesOnDataMotion.empty()) {
    QFLOG_INFO("no optimized rules for this environment");
    return false;
  }
  if (!ctx->thePlugger().theRuleEngine().inferOnDataMotion(result, entry->rulesOnDataMotion, env, doc, channel)) {
    QFLOG_INFO("no result from rule engine");
    return false;
  }
  return true;
}

bool KVDLPPolicyEngine::inferOnDataScan(_KVDLPPEResult& result, const _KVDLPPEEnvironment& env,
                                        const _KVDLPPEDocInfor& doc) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  if (!ctx->isReadyToCaller()) QFLOG_DEBUG("policy engine is not ready");
  _KVDLPPEOptimizedObjects* entry = selectedEntry(*ctx, env);
  if (!entry) return false;
  // The entry keeps motion and scan rules in separate lists, so an environment with motion rules
  // alone ends here.
  if (entry->rulesOnDataScan.empty()) {
    QFLOG_INFO("no any optimized rules for this environment");
    return false;
  }
  if (!ctx->thePlugger().theRuleEngine().inferOnDataScan(result, entry->rulesOnDataScan, env, doc)) {
    QFLOG_INFO("no result from rule engine");
    return false;
  }
  return true;
}

bool KVDLPPolicyEngine::resolveAllPossibleCtrlActionsOnDataMotion(std::set<std::string>& ctrlActions,
                                                                  const _KVDLPPEChannelInfor& channel,
                                                                  const _KVDLPPEEnvironment& env) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  if (!ctx->isReadyToCaller()) QFLOG_DEBUG("policy engine is not ready");
  _KVDLPPEOptimizedObjects* entry = selectedEntry(*ctx, env);
  if (!entry) return false;
  if (entry->rulesOnDataMotion.empty()) return false;
  if (ctx->parsedPolicy.rulesOnDataMotion.empty()) {
    QFLOG_INFO("no rulesOnDataMotion");
    return false;
  }
  // Joins two views of a rule: the optimized one has the control actions, the full one the
  // possible channels. The rule id links them.
  for (const _KVDLPPERule& rule : entry->rulesOnDataMotion) {
    const _KVDLPPERuleOnDataMotion* full = motionRuleOf(ctx->parsedPolicy, rule.ruleId);
    if (!full) {
      QFLOG_FATAL("data not consistent");
      continue;
    }
    // Channels filter when both sides name some. A rule for "mail" and "usb" is kept for a query
    // with "usb" and skipped for one with "print". A rule without channels, or a query without
    // channels, passes unfiltered.
    if (!full->possibleChannels.empty() && !channel.channels.empty()) {
      bool shared = false;
      for (const std::string& name : channel.channels) shared = shared || full->possibleChannels.count(name) > 0;
      if (!shared) continue;
    }
    // The online flag of the environment picks one of the two action sets; they are not merged.
    const auto& actions = env.online ? rule.onlineRuleCtrlActions : rule.offlineRuleCtrlActions;
    // Adds to the caller's set, which is not cleared first. The method answers true even when the
    // channel filter left nothing to add.
    ctrlActions.insert(actions.begin(), actions.end());
  }
  return true;
}

bool KVDLPPolicyEngine::resolveAllPossibleCtrlActionsOnDataMotion(std::set<std::string>& ctrlActions,
                                                                  const _KVDLPPEEnvironment& env) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  if (!ctx->isReadyToCaller()) QFLOG_DEBUG("policy engine is not ready");
  _KVDLPPEOptimizedObjects* entry = selectedEntry(*ctx, env);
  if (!entry) return false;
  if (entry->rulesOnDataMotion.empty()) {
    QFLOG_INFO("no optimized rules for this environment");
    return false;
  }
  // Without a channel to filter by, the optimized rules are enough and the full rules need not be
  // looked up.
  for (const _KVDLPPERule& rule : entry->rulesOnDataMotion) {
    const auto& actions = env.online ? rule.onlineRuleCtrlActions : rule.offlineRuleCtrlActions;
    ctrlActions.insert(actions.begin(), actions.end());
  }
  return true;
}

bool KVDLPPolicyEngine::resolveAllPossibleChannelsOnDataMotion(std::set<std::string>& channels,
                                                               const _KVDLPPEEnvironment& env) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  if (!ctx->isReadyToCaller()) QFLOG_DEBUG("policy engin is not ready");
  _KVDLPPEOptimizedObjects* entry = selectedEntry(*ctx, env);
  if (!entry) return false;
  if (entry->rulesOnDataMotion.empty()) {
    QFLOG_INFO("no optimized rules for this environment");
    return false;
  }
  if (ctx->parsedPolicy.rulesOnDataMotion.empty()) {
    QFLOG_INFO("no rulesOnDataMotion");
    return false;
  }
  for (const _KVDLPPERule& rule : entry->rulesOnDataMotion) {
    const _KVDLPPERuleOnDataMotion* full = motionRuleOf(ctx->parsedPolicy, rule.ruleId);
    if (!full) {
      // An optimized rule without its full rule is left out, and the answer is built from the
      // others.
      QFLOG_ERR("data not consistent");
      continue;
    }
    // Gives the union of the channels over the rules. A rule with an empty channel list adds
    // nothing here, although it passes every channel in the query for control actions above.
    channels.insert(full->possibleChannels.begin(), full->possibleChannels.end());
  }
  return true;
}

namespace {
// Adds to the flags and does not reset them, so the caller must set them to false first. One rule
// with an entity id and another with a dictionary id together give true for both flags. A flag
// that is once true stays true.
void collectAssetFlags(const std::vector<_KVDLPPERule>& rules, bool& fileAttribute, bool& dictionary, bool& entity,
                       bool& sigSearcher) {
  for (const _KVDLPPERule& rule : rules) {
    fileAttribute = fileAttribute || rule.possibleUsingFileAttribute;
    dictionary = dictionary || !rule.possibleDictionaryIdes.empty();
    entity = entity || !rule.possibleEntityIdes.empty();
    sigSearcher = sigSearcher || rule.possibleUsingSigSearcher;
  }
}
}  // namespace

bool KVDLPPolicyEngine::getDigitalAssetAttrsOnDataMotion(bool& usingFileAttribute, bool& usingDictionary,
                                                         bool& usingEntity, bool& usingSigSearcher,
                                                         const _KVDLPPEEnvironment& env) {
  // Cleared before the lock is tried, so the caller finds four false flags after every failure.
  usingFileAttribute = usingDictionary = usingEntity = usingSigSearcher = false;
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  if (!ctx->isReadyToCaller()) QFLOG_DEBUG("policy engine is not ready");
  _KVDLPPEOptimizedObjects* entry = nullptr;
  // A missing cache or entry is a valid answer here: true with all flags false. This is why
  // select() is called directly and not selectedEntry(), which turns those cases into null.
  if (select(*ctx, env, entry) == Selection::Failed) {
    QFLOG_ERR("failed at optimize");
    return false;
  }
  if (entry && !ctx->parsedPolicy.rulesOnDataMotion.empty())
    collectAssetFlags(entry->rulesOnDataMotion, usingFileAttribute, usingDictionary, usingEntity, usingSigSearcher);
  return true;
}

bool KVDLPPolicyEngine::getDigitalAssetAttrsOnDataScan(bool& usingFileAttribute, bool& usingDictionary,
                                                       bool& usingEntity, bool& usingSigSearcher,
                                                       const _KVDLPPEEnvironment& env) {
  usingFileAttribute = usingDictionary = usingEntity = usingSigSearcher = false;
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  if (!ctx->isReadyToCaller()) QFLOG_DEBUG("policy engine is not ready");
  _KVDLPPEOptimizedObjects* entry = nullptr;
  if (select(*ctx, env, entry) == Selection::Failed) {
    QFLOG_ERR("failed at optimize");
    return false;
  }
  // The same steps as for data motion, but over the scan rules of both the policy and the entry.
  if (entry && !ctx->parsedPolicy.rulesOnDataScan.empty())
    collectAssetFlags(entry->rulesOnDataScan, usingFileAttribute, usingDictionary, usingEntity, usingSigSearcher);
  return true;
}

bool KVDLPPolicyEngine::getScanDefsOnDataScan(std::vector<_KVDLPPEScanDef>& scanDefs, const _KVDLPPEEnvironment& env) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  if (!ctx->isReadyToCaller()) QFLOG_DEBUG("policy engine is not ready");
  _KVDLPPEOptimizedObjects* entry = nullptr;
  if (select(*ctx, env, entry) == Selection::Failed) {
    QFLOG_ERR("failed at optimize");
    return false;
  }
  const _KVDLPPEPolicy& policy = ctx->parsedPolicy;
  // Having no scan rules is a success with nothing added, so callers must look at scanDefs and not
  // just at the result.
  if (policy.rulesOnDataScan.empty()) return true;
  // With -1 as the target the search is skipped. Otherwise the flag is set when some rule lists
  // the target, and it can be written although env is const, so the caller's object changes. It is
  // not set back to false here.
  if (env.targetScanDefId != -1)
    for (const auto& rule : policy.rulesOnDataScan)
      if (rule.scanDefIdes.count(env.targetScanDefId)) env.scanDefMatched = true;
  if (!env.scanDefMatched || !entry || entry->rulesOnDataScan.empty()) return true;
  for (const _KVDLPPERule& rule : entry->rulesOnDataScan) {
    const _KVDLPPERuleOnDataScan* full = scanRuleOf(policy, rule.ruleId);
    if (!full) {
      QFLOG_ERR("data not consitent");
      continue;
    }
    // Filters a second time, by the rule's own definition. For target 7, a rule that lists 7 in
    // scanDefIdes sets the flag, but a definition is added just for those optimized rules whose
    // scanDef has the id 7.
    if (full->scanDef.scanDefId == env.targetScanDefId) scanDefs.push_back(full->scanDef);
  }
  return true;
}

bool KVDLPPolicyEngine::getBoundaries(std::vector<_KVDLPPEBoundary>& boundaries, const _KVDLPPEEnvironment& env) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  if (!ctx->isReadyToCaller()) QFLOG_DEBUG("policy engine is not ready");
  _KVDLPPEOptimizedObjects* entry = nullptr;
  if (select(*ctx, env, entry) == Selection::Failed) {
    QFLOG_ERR("failed at optimize");
    return false;
  }
  // No motion rules or no entry means no boundaries, which is a success with the list left as it
  // was.
  if (ctx->parsedPolicy.rulesOnDataMotion.empty() || !entry) return true;
  for (const _KVDLPPERule& rule : entry->rulesOnDataMotion) {
    const _KVDLPPERuleOnDataMotion* full = motionRuleOf(ctx->parsedPolicy, rule.ruleId);
    if (!full) {
      QFLOG_ERR("data not consitent");
      continue;
    }
    // Appends one boundary per optimized rule, in the order of the entry and with equal ones
    // repeated.
    boundaries.push_back(full->boundary);
  }
  return true;
}

bool KVDLPPolicyEngine::getMinBoundary(_KVDLPPEBoundary& boundary, const _KVDLPPEEnvironment& env) {
  std::vector<_KVDLPPEBoundary> boundaries;
  // Takes no lock of its own, as getBoundaries() does that and copies into the local list. Its
  // result need not be checked: it fails before adding anything, so a failure shows up as an empty
  // list.
  getBoundaries(boundaries, env);
  if (boundaries.empty()) return false;
  // The answer is the first boundary in the order of the optimized rules. The boundaries are not
  // compared here, so that order decides.
  boundary = boundaries.front();
  return true;
}

bool KVDLPPolicyEngine::getEntityID(const std::string& name, long long& id) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  // Unlike the queries above, the lookup by name refuses to answer while the engine is not ready.
  if (!ctx->isReadyToCaller()) {
    QFLOG_DEBUG("policy engine is not ready");
    return false;
  }
  // Compares names exactly, case included, and takes the first match. The caller's id keeps its
  // old value when the answer is false.
  for (const auto& entity : ctx->parsedPolicy.entities)
    if (entity.entityName == name) {
      id = entity.entityId;
      return true;
    }
  return false;
}

bool KVDLPPolicyEngine::getDictionaryID(const std::string& name, long long& id) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  if (!ctx->isReadyToCaller()) {
    QFLOG_DEBUG("policy engine is not ready");
    return false;
  }
  // The same lookup over the dictionaries: exact name, first match, id unchanged when nothing
  // fits.
  for (const auto& dictionary : ctx->parsedPolicy.dictionaries)
    if (dictionary.dictionaryName == name) {
      id = dictionary.dictionaryId;
      return true;
    }
  return false;
}

bool KVDLPPolicyEngine::genSignature(std::vector<std::string>& signatures, size_t& normalizedTextLen, const char* data,
                                     size_t length, bool isBinary) {
  // Both outputs are reset first, so nothing from an earlier call survives a failure.
  signatures.clear();
  normalizedTextLen = 0;
  bool remoteReady = false;
  // An unreadable flag counts as not ready. One repository is enough to go on, remote or local;
  // with neither, there is nothing that signatures could be searched in.
  if (!ctx->storage.getRemoteSigRepoReady(remoteReady)) remoteReady = false;
  if (!remoteReady && !ctx->localSigRepoReady) {
    QFLOG_WARN("remoteSigRepoReady(%s), localSigRepoReady(%s)", remoteReady ? "true" : "false",
               ctx->localSigRepoReady ? "true" : "false");
    return false;
  }
  uint8_t* buffer = nullptr;
  int count = 0;
  int normalizedLength = 0;
  int code;
  {
    // Lets one generator call run at a time in this engine. The block ends right after the call,
    // so copying the result is done without the mutex.
    qfbasic::QFAutoLockedMutex guard(ctx->signatureMutex);
    code = generateQFluxSignature(reinterpret_cast<const uint8_t*>(data), static_cast<int>(length), &buffer, &count,
                                  isBinary ? 20 : 21, &normalizedLength);
  }
  if (code != 0) {
    // The generator allocates the buffer and this method frees it on both paths. It starts as
    // null, and free() accepts null when nothing was allocated.
    free(buffer);
    QFLOG_ERR("failed at generateQFluxSignature");
    return false;
  }
  // The buffer holds count signatures of 8 bytes each, back to back: with a count of 3 they start
  // at offsets 0, 8 and 16. The length is given explicitly because the bytes may include zeros,
  // which would cut a C string short.
  for (int i = 0; i < count; ++i) signatures.push_back(std::string(reinterpret_cast<char*>(buffer) + 8 * i, 8));
  // Binary data reports a normalized length of 0, whatever the generator returned.
  normalizedTextLen = isBinary ? 0 : static_cast<size_t>(normalizedLength);
  free(buffer);
  return true;
}

bool KVDLPPolicyEngine::signatureSearch(std::string& reply, const std::string& request) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  if (!ctx->isReadyToCaller()) QFLOG_DEBUG("policy engine is not ready");
  // Serves a request in text form: decode it, search with its signatures and its time limit, and
  // encode the hits as the reply. The reply is written after a successful search, so on failure it
  // keeps its old content.
  KVDLPPERemoteSigSearcherParam param;
  readRemoteSigRequest(request, param);
  _KVDLPPESignatureSearchResult hits;
  if (!ctx->thePlugger().theSignatureSearcher().search(hits, param.origFileId, param.signatures,
                                                       static_cast<size_t>(param.normalizedTextLen),
                                                       static_cast<long>(param.timeout), true)) {
    QFLOG_ERR("failed to sig search");
    return false;
  }
  KVDLPPERemoteSigSearcherResult answer;
  // The file id of the request is sent back, so that the asking side can match the reply to its
  // request.
  answer.origFileId = param.origFileId;
  for (const auto& hit : hits.resultItems) {
    KVDLPPERemoteSigSearcherResultItem item;
    item.srcId = hit.srcId;
    item.docId = hit.docId;
    item.matchLevel = hit.matchLevel;
    answer.resultItems.push_back(item);
  }
  reply = writeRemoteSigReply(answer);
  return true;
}

// ---- fingerprint repository ---------------------------------------------------------------

bool KVDLPPolicyEngine::updatingSignatureRepository() {
  // First half of a repository change. The write lock ends with this call, so sigRepoUpdating
  // carries the state on until signatureRepositoryUpdated() or removeSignatureRepository() ends
  // the change.
  EngineLock lock;
  if (!lock.write()) {
    QFLOG_FATAL("failed at wrlock");
    return false;
  }
  // The searcher is stopped before the flag is set. If it does not stop, no change has begun and
  // the flag stays as it was.
  if (!ctx->thePlugger().theSignatureSearcher().stop()) {
    QFLOG_FATAL("failed at stop theSignatureSearcher");
    return false;
  }
  ctx->sigRepoUpdating = true;
  return true;
}

bool KVDLPPolicyEngine::signatureRepositoryUpdated(const std::string& dirpath) {
  EngineLock lock;
  if (!lock.write()) {
    // The flag is cleared even without the lock, so a failed call does not leave the engine marked
    // as updating.
    ctx->sigRepoUpdating = false;
    QFLOG_FATAL("failed at wrlock");
    return false;
  }
  if (!ctx->sigRepoUpdating) QFLOG_WARN("FIX CALLER: missing calling updatingSignatureRepository()");
  bool ok = true;
  // A 0 from the storage may be a failure or a true checksum of 0, so the key is looked up as
  // well. If it is still there, the path was stored and 0 was the checksum. An empty path is not
  // treated as a failure.
  if (ctx->storage.setSigRepoDirpath(dirpath) == 0 && !dirpath.empty() && !ctx->storage.hasSigRepoDirpath()) {
    QFLOG_WARN("fialed at setSigRepoDirpath()");
    ok = false;
  }
  // An empty directory stops the local search engine: the searcher then
  // reports false, which is the expected outcome, not a failure.
  if (!ctx->thePlugger().theSignatureSearcher().start(dirpath) && !dirpath.empty()) {
    QFLOG_WARN("fialed at start signature searcher");
    ok = false;
  }
  ctx->sigRepoUpdating = false;
  // Only a repository that is stored and started counts as ready.
  ctx->localSigRepoReady = ok && !dirpath.empty();
  return ok;
}

bool KVDLPPolicyEngine::removeSignatureRepository() {
  EngineLock lock;
  if (!lock.write()) {
    ctx->sigRepoUpdating = false;
    QFLOG_FATAL("failed at wrlock");
    return false;
  }
  if (!ctx->sigRepoUpdating) QFLOG_WARN("FIX CALLER: missing calling updatingSignatureRepository()");
  // An empty path stops the local search. This has to come before the next line, which deletes the
  // directory the search may be using.
  if (!ctx->thePlugger().theSignatureSearcher().start(std::string())) QFLOG_WARN("failed at stop theSignatureSearcher");
  // Trouble with the store or the directory is logged, and the method still answers true. From
  // here on the engine treats the local repository as gone.
  if (!ctx->storage.removeSigRepo()) QFLOG_WARN("fialed at removeSigRepo()");
  ctx->sigRepoUpdating = false;
  ctx->localSigRepoReady = false;
  return true;
}

bool KVDLPPolicyEngine::getRemoteSignatureRepositoryReady(bool& ready) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return false;
  }
  // A flag that was not set yet gives true with ready false. The method answers false when the
  // stored value cannot be read.
  if (!ctx->storage.getRemoteSigRepoReady(ready)) {
    lock.release();
    QFLOG_ERR("failed at getRemoteSigRepoReady");
    return false;
  }
  return true;
}

bool KVDLPPolicyEngine::setRemoteSignatureRepositoryReady(bool ready) {
  EngineLock lock;
  if (!lock.write()) {
    QFLOG_FATAL("failed at wrlock");
    return false;
  }
  // The store is written first and the searcher told afterwards. If storing fails, the searcher
  // keeps its former setting and still agrees with what was last stored.
  if (!ctx->storage.setRemoteSigRepoReady(ready)) {
    lock.release();
    QFLOG_ERR("failed at setRemoteSigRepoReady");
    return false;
  }
  ctx->thePlugger().theSignatureSearcher().setRemoteSigRepoReady(ready);
  return true;
}

uint64_t KVDLPPolicyEngine::fetchSigRepoDirpath(std::string& dirpath) {
  EngineLock lock;
  if (!lock.read()) {
    QFLOG_FATAL("failed at rdlock");
    return 0;
  }
  // Returns the checksum recorded when the path was set; the directory is not read again. Since 0
  // may be a recorded checksum as well as a failure, the number alone does not prove that the path
  // is missing.
  return ctx->storage.fetchSigRepoDirpath(dirpath);
}

}  // namespace kvdlppe

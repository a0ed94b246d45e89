// The evaluation side of the engine: the policy optimizer (selects the
// rules an environment asks for and caches started searchers for them),
// the rule engine (one condition matcher per inference, every selected rule
// through the condition executor), the condition tree (the value of every
// building block, sub-templates and templates combined by their operator
// words, the items of every fired template) and the file-metadata matcher.
#ifndef KVDLPPE_KVDLPPERULEENGINEIMPL_H
#define KVDLPPE_KVDLPPERULEENGINEIMPL_H

#include <set>
#include <string>
#include <vector>

#include "kvdlppe/DLPBoolExpression.h"
#include "kvdlppe/KVDLPPEPluginInterfaces.h"
#include "kvdlppe/KVDLPPERuleObjects.h"

namespace kvdlppe {

class KVDLPPEPolicyOptimizerLite : public KVDLPPEPolicyOptimizer {
 public:
  explicit KVDLPPEPolicyOptimizerLite(KVDLPPEContext& context) : ctx(context) {}
  bool validate() const override { return true; }
  // True when the environment's entry exists after the call. An entry whose
  // searchers fail to start is not kept (false), so a later call retries.
  bool optimize(const _KVDLPPEEnvironment& env) override;

 private:
  KVDLPPEContext& ctx;
};

class KVDLPPERuleEngineImpl : public KVDLPPERuleEngine {
 public:
  explicit KVDLPPERuleEngineImpl(KVDLPPEContext& context) : ctx(context) {}
  bool validate() const override { return true; }
  bool inferOnDataMotion(_KVDLPPEResult& result, const std::vector<_KVDLPPERule>& rules, const _KVDLPPEEnvironment& env,
                         const _KVDLPPEDocInfor& doc, const _KVDLPPEChannelInfor& channel) override;
  bool inferOnDataScan(_KVDLPPEResult& result, const std::vector<_KVDLPPERule>& rules, const _KVDLPPEEnvironment& env,
                       const _KVDLPPEDocInfor& doc) override;

 private:
  KVDLPPEContext& ctx;
};

class KVDLPPERuleCondExecutorImpl : public KVDLPPERuleCondExecutor {
 public:
  explicit KVDLPPERuleCondExecutorImpl(KVDLPPEContext& context) : ctx(context) {}
  bool validate() const override { return true; }
  bool executeOnDataMotion(_KVDLPPEResultRule& resultRule, const _KVDLPPERule& rule, const _KVDLPPEEnvironment& env,
                           const _KVDLPPEDocInfor& doc, const _KVDLPPEChannelInfor& channel,
                           KVDLPPESEKSearcher& searcher) override;
  bool executeOnDataScan(_KVDLPPEResultRule& resultRule, const _KVDLPPERule& rule, const _KVDLPPEEnvironment& env,
                         const _KVDLPPEDocInfor& doc, KVDLPPESEKSearcher& searcher) override;

 private:
  KVDLPPEContext& ctx;
};

typedef DLPBoolExpression<KVDLPPEEvaluateRuleConditions> KVDLPPEConditionNode;

class KVDLPPERuleCondExpBooleanTree {
 public:
  explicit KVDLPPERuleCondExpBooleanTree(KVDLPPEContext& context) : ctx(context) {}
  virtual ~KVDLPPERuleCondExpBooleanTree() {}

  bool evaluateConditionsInTree(_KVDLPPEResultRule& resultRule, const _KVDLPPEConditions& conditions,
                                KVDLPPESEKSearcher& searcher, const std::set<std::string>& channels,
                                const _KVDLPPEDocInfor& doc);
  // Evaluates one block into cond.result; false when it cannot be evaluated.
  bool setTreeNodeValue(_KVDLPPEResultRuleTmplMatchedItem& item, KVDLPPEEvaluateRuleConditions& cond,
                        KVDLPPESEKSearcher& searcher, const std::set<std::string>& channels,
                        const _KVDLPPEDocInfor& doc);
  // The same as setTreeNodeValue, the block's value going to result instead
  // of into the block.
  bool blockValue(_KVDLPPEResultRuleTmplMatchedItem& item, const KVDLPPEEvaluateRuleConditions& cond, bool& result,
                  KVDLPPESEKSearcher& searcher, const _KVDLPPEDocInfor& doc);
  static bool evaluate(bool& out, const KVDLPPEConditionNode* node);
  // The value of combine(operands, words) over leaves of these values,
  // worked out without building the expression.
  static bool combinedValue(const std::vector<bool>& values, const std::vector<std::string>& words);
  static bool evalRuleResult(bool& out, const std::vector<bool>& flags, const std::vector<std::string>& oprs);
  static bool matchLevelResolution(const std::string& least, const std::string& found);
  // The left-deep expression of operands joined by operator words (null
  // when there is no operand); takes ownership of the operands.
  static KVDLPPEConditionNode* combine(std::vector<KVDLPPEConditionNode*>& operands,
                                       const std::vector<std::string>& words);

 private:
  KVDLPPEContext& ctx;
};

class KVDLPPEFMDMatcher {
 public:
  explicit KVDLPPEFMDMatcher(KVDLPPEContext& context) : ctx(context) {}
  virtual ~KVDLPPEFMDMatcher() {}
  bool matchFMDs(bool& matched, _KVDLPPEResultRuleFAItem& item, const std::vector<_KVDLPPEFileMetaData>& files,
                 const long long& id);
  virtual bool matchSingleFMD(bool& matched, _KVDLPPEResultRuleFAItem& item, const _KVDLPPEFileMetaData& file,
                              const long long& id);
  bool matchAttachmentTypes(bool& hit, const std::string& path, int fileClass, int fileType, bool includeListed,
                            const std::vector<std::string>& typeNames, const std::vector<std::string>& patterns,
                            const std::vector<std::string>& classNames);
  static bool filenameGlobWildCmp(const std::vector<std::string>& patterns, const std::string& name);
  static int filenameGlobWildCmp(const char* pattern, const char* text);
  // Bounds in bytes; a negative upper value means no upper limit.
  static bool convertFileSizeRangeToLongLong(long long& low, long long& high, int minSize, const std::string& minUnit,
                                             int maxSize, const std::string& maxUnit);

 private:
  KVDLPPEContext& ctx;
};

}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPERULEENGINEIMPL_H

// Policy optimizer, rule engine, condition executor, condition tree and
// file-metadata matcher (KVDLPPERuleEngineImpl.h).
#include "kvdlppe/KVDLPPERuleEngineImpl.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "kvdlppe/KVDLPPEConstants.h"
#include "kvdlppe/KVDLPPEContextImpl.h"
#include "kvdlppe/KVDLPPEInterfacesInvalidImpl.h"
#include "kvdlppe/KVDLPPEPlugger.h"
#include "kvdlppe/KVDLPPEQxeHelperImpl.h"
#include "qfbasic/QFStringUtil.h"
#include "qfbasic/module_named_logger.h"

namespace kvdlppe {

namespace {
// The cast is on a reference, so a context that is not a KVDLPPEContextImpl raises std::bad_cast
// here instead of yielding null; callers use the result unchecked.
KVDLPPEContextImpl& implOf(KVDLPPEContext& ctx) { return dynamic_cast<KVDLPPEContextImpl&>(ctx); }

// The operator words as strings: comparing with them tests the length
// before any byte, where a comparison with a literal measures it first.
const std::string& wordAnd() {
  static const std::string word("AND");
  return word;
}
const std::string& wordOr() {
  static const std::string word("OR");
  return word;
}
const std::string& wordExcept() {
  static const std::string word("EXCEPT");
  return word;
}
// Returned by reference for positions past the end of an operator list, hence a static and not a
// temporary. It equals none of the three operator words, so such a position is handled like an
// unknown word.
const std::string& noWord() {
  static const std::string word;
  return word;
}

// Items are moved in: their position maps can be large.
template <typename Item, typename Same>
void addUnique(std::vector<Item>& items, Item&& item, Same same) {
  // The first item with a given identity wins: a later one is dropped together with its counts and
  // positions, nothing is merged. The scan is linear, which suits the short lists of one rule.
  for (const Item& present : items)
    if (same(present, item)) return;
  items.push_back(std::move(item));
}
// Identity is the dictionary alone. If a "Distance" block and an "Any" block both fire on
// dictionary 7, the item of the block evaluated first is the one reported.
void addItem(std::vector<_KVDLPPEResultRuleKMItem>& v, _KVDLPPEResultRuleKMItem&& i) {
  addUnique(v, std::move(i), [](const auto& a, const auto& b) { return a.dictionaryId == b.dictionaryId; });
}
void addItem(std::vector<_KVDLPPEResultRuleEMItem>& v, _KVDLPPEResultRuleEMItem&& i) {
  addUnique(v, std::move(i), [](const auto& a, const auto& b) { return a.entityId == b.entityId; });
}
// One item per source: when two documents of the same source match, the first hit's documentId and
// matchLevel stay and the second hit is dropped.
void addItem(std::vector<_KVDLPPEResultRuleSMItem>& v, _KVDLPPEResultRuleSMItem&& i) {
  addUnique(v, std::move(i), [](const auto& a, const auto& b) { return a.sourceId == b.sourceId; });
}
void addItem(std::vector<_KVDLPPEResultRuleFAItem>& v, _KVDLPPEResultRuleFAItem&& i) {
  addUnique(v, std::move(i), [](const auto& a, const auto& b) { return a.fileAttrId == b.fileAttrId; });
}
}  // namespace

// ---- optimizer -------------------------------------------------------------------

bool KVDLPPEPolicyOptimizerLite::optimize(const _KVDLPPEEnvironment& env) {
  // Builds the searchers and keyword table for one environment and caches them in the parsed
  // policy under that environment. Returns true when an entry exists or was built, false when a
  // searcher fails to start on a non-empty set; in that case the cache is left as it was.
  KVDLPPEContextImpl& context = implOf(ctx);
  // Held until return, so that the look-up, the build and the insert form one step. Releasing it
  // in between would let another caller of this method build the same entry, and would make the
  // saved position unreliable.
  qfbasic::QFAutoLockedMutex guard(context.optimizedObjectsMutex);
  _KVDLPPEPolicy& policy = context.parsedPolicy;
  // lower_bound yields the first key not less than env. If env is not less than that key either,
  // the two are equivalent and the entry is there; otherwise the position serves as the hint for
  // the insert at the end.
  auto position = policy.optimizedObjects.lower_bound(env);
  if (position != policy.optimizedObjects.end() && !(env < position->first)) return true;

  KVDLPPEPluggerImpl& plugger = context.thePlugger();
  // Owned here until the insert, so the early returns below free the half-built entry.
  std::unique_ptr<_KVDLPPEOptimizedObjects> objects(
      new _KVDLPPEOptimizedObjects(ctx, plugger.theKeywordSearcherFactory(), plugger.theEntitySearcherFactory()));

  std::map<long long, int32_t> hitCounts;
  std::vector<long long> dictionaryIds;
  // Keeps the highest hit count asked for an entity. If one rule needs 3 hits of entity 5 and the
  // environment asks for 10, the map ends with 5 -> 10, whichever comes first.
  auto mergeHit = [&hitCounts](long long id, int32_t count) {
    auto slot = hitCounts.insert(std::make_pair(id, count));
    if (!slot.second && slot.first->second < count) slot.first->second = count;
  };
  for (const _KVDLPPERuleOnDataMotion& rule : policy.rulesOnDataMotion) {
    // The two template rules are chosen by their id, and then only if the environment lists
    // entities or dictionaries of its own; other rules have to be named in env.ruleNames.
    const bool selected =
        (rule.ruleId == KVDLPPE_ENTITY_MATCH_TEMPLATE_ID && !env.entitiesNeedToScan.empty()) ||
        (rule.ruleId == KVDLPPE_DICTIONARY_MATCH_TEMPLATE_ID && !env.dictionariesNeedToScan.empty()) ||
        (!env.ruleNames.empty() && env.ruleNames.count(rule.ruleName) > 0);
    if (!selected) continue;
    // Copies just the _KVDLPPERule part; the fields that belong to the data-motion type are read
    // from the original in the lines below.
    objects->rulesOnDataMotion.push_back(static_cast<const _KVDLPPERule&>(rule));
    for (const auto& entity : rule.possibleEntityIdes) mergeHit(entity.first, entity.second);
    for (long long id : rule.possibleDictionaryIdes) dictionaryIds.push_back(id);
  }
  // The environment's own requests are merged after those of the rules, through the same maximum,
  // so they can raise a count but not lower it.
  for (const auto& entity : env.entitiesNeedToScan) mergeHit(entity.first, entity.second.first);
  for (const auto& dictionary : env.dictionariesNeedToScan) dictionaryIds.push_back(dictionary.first);
  // std::unique removes adjacent duplicates only, so the sort has to come first: 7, 3, 7 becomes
  // 3, 7, 7 and then 3, 7.
  std::sort(dictionaryIds.begin(), dictionaryIds.end());
  dictionaryIds.erase(std::unique(dictionaryIds.begin(), dictionaryIds.end()), dictionaryIds.end());

  for (const auto& hit : hitCounts) {
    // The probe carries nothing but the id, which is what the look-up in the policy's set goes by.
    _KVDLPPEEntity probe;
    probe.entityId = hit.first;
    auto found = policy.entities.find(probe);
    // An id without a definition is logged and skipped. The remaining entities are still built, so
    // one dangling reference does not fail the call.
    if (found == policy.entities.end()) {
      QFLOG_ERR("FIX KVDLPPEPolicyParserImpl: data not consistent");
      continue;
    }
    // The policy's element must keep its own hit count, as other environments may ask for a
    // different one. The merged count therefore goes into a copy.
    _KVDLPPEEntity copy = *found;
    copy.hitNo = hit.second;
    objects->entitiesOnDataMotion.insert(copy);
  }
  for (long long id : dictionaryIds) {
    _KVDLPPEKWDictionary probe;
    probe.dictionaryId = id;
    auto found = policy.dictionaries.find(probe);
    if (found == policy.dictionaries.end()) {
      QFLOG_ERR("FIX KVDLPPEPolicyParserImpl: data not consistent");
      continue;
    }
    objects->keywordsOnDataMotion.insert(found->keywords.begin(), found->keywords.end());
  }
  // Covers the dictionaries of the whole policy, not just the selected ones, and records for each
  // keyword which dictionary it belongs to and with what weight. All additions have to be made
  // before seal().
  for (const _KVDLPPEKWDictionary& list : policy.dictionaries)
    for (const _KVDLPPEKeyword& keyword : list.keywords)
      objects->keywordPlaces.add(keyword.keywordId, list.dictionaryId, keyword.weight);
  objects->keywordPlaces.seal();
  // An entry whose searcher did not start for a non-empty set would never
  // find anything again: it is not cached, the call fails and the next call
  // builds it anew. An empty set needs no search (the matching core refuses
  // to start on one).
  if (!objects->entitySearcherOnDataMotion.start(objects->entitiesOnDataMotion)) {
    if (!objects->entitiesOnDataMotion.empty()) {
      QFLOG_ERR("failed at start entity searcher");
      QFLOG_ERR("entitiesOnDataMontion size = %d", static_cast<int>(objects->entitiesOnDataMotion.size()));
      return false;
    }
  } else {
    QFLOG_DEBUG("successfull at start entity searcher");
  }
  if (!objects->keywordSearcherOnDataMotion.start(objects->keywordsOnDataMotion)) {
    if (!objects->keywordsOnDataMotion.empty()) {
      QFLOG_ERR("failed at start keyword searcher");
      return false;
    }
  } else {
    QFLOG_DEBUG("successfull at start keyword searcher");
  }
  // release() hands the objects over to the cache, which holds a raw pointer. This comes last,
  // after both searchers have been dealt with, so that no entry with a failed searcher can be
  // found by later calls.
  policy.optimizedObjects.insert(position, std::make_pair(env, objects.release()));
  return true;
}

// ---- rule engine ----------------------------------------------------------------------

bool KVDLPPERuleEngineImpl::inferOnDataMotion(_KVDLPPEResult& result, const std::vector<_KVDLPPERule>& rules,
                                              const _KVDLPPEEnvironment& env, const _KVDLPPEDocInfor& doc,
                                              const _KVDLPPEChannelInfor& channel) {
  // One searcher over the document is set up and shared by all the rules passed in. The return
  // value is true whether or not a rule matched; the matches are found in result.rules, in the
  // order of the input rules.
  KVDLPPEContextImpl& context = implOf(ctx);
  KVDLPPEPluggerImpl& plugger = context.thePlugger();
  // One look-up of the environment's cached objects serves the searchers
  // and the keyword places.
  _KVDLPPEOptimizedObjects* objects = context.findOptimizedObjects(env);
  // Without cached objects for this environment the invalid searchers are passed in and the
  // keyword places stay null, so the rules are still evaluated. Running optimize() for the same
  // environment beforehand is what provides the real ones.
  _KVDLPPESEKSearcherImplConstructorParameter parameter(
      context.parsedPolicy.entities, context.parsedPolicy.dictionaries,
      objects ? objects->keywordSearcherOnDataMotion : theKVDLPPEInvalidKeywordSearcher,
      objects ? objects->entitySearcherOnDataMotion : theKVDLPPEInvalidEntitySearcher, plugger.theSignatureSearcher(),
      doc.origFileId, doc.signatures, doc.text, doc.textLen, doc.normalizedTextLen, env.timeout, env.online);
  parameter.keywordPlaces = objects ? &objects->keywordPlaces : nullptr;
  KVDLPPEAutoSEKSearcher searcher(plugger.theSEKSearcherFactory(), parameter);
  KVDLPPERuleCondExecutorImpl executor(ctx);
  for (const _KVDLPPERule& rule : rules) {
    QFLOG_DEBUG("Processing Rule Id = %lld, Rule Name = %s.", rule.ruleId, rule.ruleName.c_str());
    // A fresh result for each rule: items gathered before a rule turned out not to match are
    // discarded with it and cannot leak into the next one.
    _KVDLPPEResultRule resultRule;
    if (executor.executeOnDataMotion(resultRule, rule, env, doc, channel, searcher)) {
      // Name and id are filled in here because the condition tree sets nothing but the matched
      // templates.
      resultRule.ruleName = rule.ruleName;
      resultRule.ruleId = rule.ruleId;
      result.rules.push_back(std::move(resultRule));
      QFLOG_DEBUG("Rule conditions for Rule Id = %lld, Rule Name = %s match for this violation.", rule.ruleId,
                  rule.ruleName.c_str());
    } else {
      QFLOG_DEBUG("Rule conditions for Rule Id = %lld, Rule Name = %s did not match for this violation.", rule.ruleId,
                  rule.ruleName.c_str());
    }
  }
  return true;
}

// Like inferOnDataMotion, but limited to rules bound to the environment's scan definition, and it
// also collects control actions. It returns true even if no rule matched.
bool KVDLPPERuleEngineImpl::inferOnDataScan(_KVDLPPEResult& result, const std::vector<_KVDLPPERule>& rules,
                                            const _KVDLPPEEnvironment& env, const _KVDLPPEDocInfor& doc) {
  KVDLPPEContextImpl& context = implOf(ctx);
  KVDLPPEPluggerImpl& plugger = context.thePlugger();
  _KVDLPPESEKSearcherImplConstructorParameter parameter(
      context.parsedPolicy.entities, context.parsedPolicy.dictionaries,
      context.theOptimizedKeywordSearcherOnDataScan(env), context.theOptimizedEntitySearcherOnDataScan(env),
      plugger.theSignatureSearcher(), doc.origFileId, doc.signatures, doc.text, doc.textLen, doc.normalizedTextLen,
      env.timeout, env.online);
  KVDLPPEAutoSEKSearcher searcher(plugger.theSEKSearcherFactory(), parameter);
  KVDLPPERuleCondExecutorImpl executor(ctx);
  for (const _KVDLPPERule& rule : rules) {
    // Tested before any evaluation, so rules of other scan definitions cost no search.
    if (rule.scanDefIdes.count(env.targetScanDefId) == 0) continue;
    _KVDLPPEResultRule resultRule;
    if (!executor.executeOnDataScan(resultRule, rule, env, doc, searcher)) continue;
    // The online or the offline action set applies, never both. Actions go to the matched rule and
    // to the overall result, so the latter ends up as the union over all matched rules.
    const std::set<std::string>& actions = env.online ? rule.onlineRuleCtrlActions : rule.offlineRuleCtrlActions;
    for (const std::string& action : actions) {
      resultRule.ctrlActions.insert(action);
      result.ctrlActions.insert(action);
    }
    resultRule.ruleName = rule.ruleName;
    resultRule.ruleId = rule.ruleId;
    result.rules.push_back(std::move(resultRule));
  }
  return true;
}

bool KVDLPPERuleCondExecutorImpl::executeOnDataMotion(_KVDLPPEResultRule& resultRule, const _KVDLPPERule& rule,
                                                      const _KVDLPPEEnvironment&, const _KVDLPPEDocInfor& doc,
                                                      const _KVDLPPEChannelInfor& channel,
                                                      KVDLPPESEKSearcher& searcher) {
  KVDLPPERuleCondExpBooleanTree tree(ctx);
  return tree.evaluateConditionsInTree(resultRule, rule.conditions, searcher, channel.channels, doc);
}

bool KVDLPPERuleCondExecutorImpl::executeOnDataScan(_KVDLPPEResultRule& resultRule, const _KVDLPPERule& rule,
                                                    const _KVDLPPEEnvironment&, const _KVDLPPEDocInfor& doc,
                                                    KVDLPPESEKSearcher& searcher) {
  KVDLPPERuleCondExpBooleanTree tree(ctx);
  // A scan has no channel, so an empty channel set is handed to the tree.
  const _KVDLPPEChannelInfor none;
  return tree.evaluateConditionsInTree(resultRule, rule.conditions, searcher, none.channels, doc);
}

// ---- condition tree ---------------------------------------------------------------------

bool KVDLPPERuleCondExpBooleanTree::matchLevelResolution(const std::string& least, const std::string& found) {
  if (least == "Low") return true;
  if (least == "Medium") return found == "Medium" || found == "High";
  if (least == "High") return found == "High";
  return false;
}

// Computes a tree's value recursively. The return value reports whether the tree is well formed,
// out carries the truth value; use out only when true is returned.
bool KVDLPPERuleCondExpBooleanTree::evaluate(bool& out, const KVDLPPEConditionNode* node) {
  if (!node) {
    out = false;
    return false;
  }
  bool l = false, r = false;
  switch (node->type) {
    case KVDLPPEConditionNode::VARIABLE:
      out = node->value.getResult();
      return true;
    case KVDLPPEConditionNode::AND:
      // The right side is evaluated even if the left one already decides the value, so a missing
      // node there is still reported as a failure.
      if (!evaluate(l, node->left) || !evaluate(r, node->right)) return false;
      out = l && r;
      return true;
    case KVDLPPEConditionNode::OR:
      if (!evaluate(l, node->left) || !evaluate(r, node->right)) return false;
      out = l || r;
      return true;
    case KVDLPPEConditionNode::NOT:
      // A NOT node keeps its operand on the right; the left child is not looked at.
      if (!evaluate(r, node->right)) return false;
      out = !r;
      return true;
    default:
      out = false;
      return false;
  }
}

// Folds the template results strictly from left to right, without precedence. Flags true, false,
// false with OR, AND give (true OR false) AND false = false, where the usual precedence would give
// true. out is written only on success.
bool KVDLPPERuleCondExpBooleanTree::evalRuleResult(bool& out, const std::vector<bool>& flags,
                                                   const std::vector<std::string>& oprs) {
  if (flags.empty()) {
    QFLOG_INFO("ERROR: Inconsistent data for rule evaluation. No template results -");
    return false;
  }
  bool value = flags[0];
  for (size_t i = 1; i < flags.size(); ++i) {
    // Here the words stand between the operands: word i - 1 joins flag i to the value so far. In
    // combine() and leftDeepValue() word i belongs to operand i itself. A list that is too short
    // ends in the error branch.
    const std::string& word = i - 1 < oprs.size() ? oprs[i - 1] : noWord();
    if (word == wordAnd())
      value = value && flags[i];
    else if (word == wordOr())
      value = value || flags[i];
    else {
      QFLOG_INFO("ERROR: Inconsistent data for rule evaluation. Operators between templates are invalid -");
      return false;
    }
  }
  out = value;
  return true;
}

// Builds a left-deep expression and takes over the operand nodes: they are either linked into the
// result or deleted, and the vector is emptied so that the caller cannot free them again. Returns
// null for no operands. leftDeepValue() follows the same rules on plain values, so a change to one
// has to be made in both.
KVDLPPEConditionNode* KVDLPPERuleCondExpBooleanTree::combine(std::vector<KVDLPPEConditionNode*>& operands,
                                                             const std::vector<std::string>& words) {
  if (operands.empty()) return nullptr;
  auto word = [&words](size_t i) { return i < words.size() ? words[i] : std::string(); };
  KVDLPPEConditionNode* expression = operands[0];
  // The word at position 0 can only negate the first operand; other words there have no effect, as
  // nothing precedes it.
  if (word(0) == "EXCEPT") expression = KVDLPPEConditionNode::makeNot(expression);
  for (size_t i = 1; i < operands.size(); ++i) {
    const std::string w = word(i);
    if (w == "AND")
      expression = KVDLPPEConditionNode::makeAnd(expression, operands[i]);
    else if (w == "OR")
      expression = KVDLPPEConditionNode::makeOr(expression, operands[i]);
    else if (w == "EXCEPT")
      expression = KVDLPPEConditionNode::makeAnd(expression, KVDLPPEConditionNode::makeNot(operands[i]));
    else
      delete operands[i];  // left out of the expression
  }
  operands.clear();
  return expression;
}

// Stores a block's value in the condition itself. When the block cannot be evaluated, false is
// stored and false returned, so a value from an earlier run does not survive.
bool KVDLPPERuleCondExpBooleanTree::setTreeNodeValue(_KVDLPPEResultRuleTmplMatchedItem& item,
                                                     KVDLPPEEvaluateRuleConditions& cond, KVDLPPESEKSearcher& searcher,
                                                     const std::set<std::string>&, const _KVDLPPEDocInfor& doc) {
  bool result = false;
  const bool evaluated = blockValue(item, cond, result, searcher, doc);
  cond.setResult(result);
  return evaluated;
}

// Evaluates one building block and, if it fires, adds the evidence to item. The return value and
// result mean different things: false is returned only for an unknown condition type or
// sensitivity level, which makes the caller give up the rule, while a search that fails or finds
// nothing returns true with result false.
bool KVDLPPERuleCondExpBooleanTree::blockValue(_KVDLPPEResultRuleTmplMatchedItem& item,
                                               const KVDLPPEEvaluateRuleConditions& cond, bool& result,
                                               KVDLPPESEKSearcher& searcher, const _KVDLPPEDocInfor& doc) {
  const uint64_t mask = doc.conditionMask;
  result = false;
  switch (cond.conditionType) {
    case KVDLPPE_BB_KEYWORD: {
      // A condition kind not enabled in the document's mask counts as not fired, not as an error.
      // Under EXCEPT such a block therefore contributes true.
      if (!(mask & KVDLPPE_COND_DICTIONARY)) return true;
      _KVDLPPEResultRuleKMItem km;
      km.dictionaryId = cond.bblockId;
      km.dictionaryName = cond.conditionName;
      const std::string& level = cond.sensitivityLevel;
      if (level == "Any" || level == "Threshold") {
        _KVDLPPESEKMatchAnyKeywordResult res;
        if (!searcher.matchAnyKeyword(res, cond.bblockId)) {
          QFLOG_INFO("ERROR: Keyword Matcher cannot find KW for %lld -", cond.bblockId);
          return true;
        }
        // "Any" needs a single occurrence; "Threshold" needs the weight to exceed the limit. With
        // a threshold of 10, a gross weight of 10 does not fire and 11 does.
        const bool fired =
            res.keywordOccurrence != 0 && (level == "Any" || res.grossWeight > static_cast<long long>(cond.threshold));
        result = fired;
        if (fired) {
          km.kwOccurence = res.keywordOccurrence;
          km.grossWeight = res.grossWeight;
          km.firstMatchPos = res.firstPos;
          // The position list is moved out of res, so res must not be read for positions after
          // this.
          km.kwPosAndLens = std::move(res.posAndLenList);
          addItem(item.kmItems, std::move(km));
        }
        return true;
      }
      if (level == "All") {
        _KVDLPPESEKMatchAllKeywordResult res;
        if (!searcher.matchAllKeyword(res, cond.bblockId)) {
          QFLOG_INFO("ERROR: Keyword Matcher cannot find KW for %lld -", cond.bblockId);
          return true;
        }
        // Decided by the dictionary occurrences, not by the keyword occurrences: single keywords
        // may have been found and the block still does not fire.
        result = res.dictOccurrence != 0;
        if (result) {
          km.kwOccurence = res.keywordOccurrence;
          km.grossWeight = res.grossWeight;
          km.dictOccurence = res.dictOccurrence;
          km.netWeitht = res.netWeight;
          km.firstMatchPos = res.firstPos;
          km.kwPosAndLens = std::move(res.allPosAndLenList);
          addItem(item.kmItems, std::move(km));
        }
        return true;
      }
      if (level == "Distance") {
        _KVDLPPESEKMatchAllDistKeywordResult res;
        if (!searcher.matchAllDistKeyword(res, static_cast<size_t>(static_cast<long long>(cond.threshold)),
                                          cond.bblockId)) {
          QFLOG_INFO("ERROR: Keyword Match for KW %lld -", cond.bblockId);
          return true;
        }
        bool fired = false;
        // The check for a positive threshold also protects the cast: a negative value turned into
        // size_t would be huge and accept any distance. With a threshold of 15, distances of 40
        // and 12 fire because of the 12.
        if (cond.threshold > 0)
          for (size_t d : res.dists)
            if (d <= static_cast<size_t>(cond.threshold)) {
              fired = true;
              break;
            }
        result = fired;
        if (fired) {
          km.kwOccurence = res.keywordOccurrence;
          km.grossWeight = res.grossWeight;
          km.dictOccurence = res.dictOccurrence;
          km.netWeitht = res.netWeight;
          km.firstMatchPos = res.firstPos;
          // The distances are moved only now, after the loop above has read them.
          km.dists = std::move(res.dists);
          km.kwPosAndLens = std::move(res.distPosAndLenList);
          addItem(item.kmItems, std::move(km));
        }
        return true;
      }
      // An unknown level is bad policy data, so unlike a failed search it returns false and ends
      // the evaluation of the rule.
      QFLOG_INFO("ERROR: Invalid sensitivity level for KW %lld -", cond.bblockId);
      return false;
    }
    case KVDLPPE_BB_FILE_ATTRIBUTE: {
      if (!(mask & KVDLPPE_COND_FILE_ATTRIBUTE)) return true;
      if (doc.fmds.empty()) {
        QFLOG_INFO("ERROR: Inconsistent data for FA for Id %lld -", cond.bblockId);
        return true;
      }
      QFLOG_DEBUG("Data for FA for Id %lld -", cond.bblockId);
      KVDLPPEFMDMatcher matcher(ctx);
      // Has to start as false: the matcher sets it to true on a match but does not reset it.
      bool matched = false;
      _KVDLPPEResultRuleFAItem fa;
      matcher.matchFMDs(matched, fa, doc.fmds, cond.bblockId);
      result = matched;
      if (matched) {
        // Id and name come from the condition, replacing the definition's name that the matcher
        // filled in. Size, type and class of the matched file stay.
        fa.fileAttrId = cond.bblockId;
        fa.fileAttrName = cond.conditionName;
        addItem(item.faItems, std::move(fa));
      }
      return true;
    }
    case KVDLPPE_BB_FINGERPRINT: {
      if (!(mask & KVDLPPE_COND_SIGNATURE)) return true;
      KVDLPPEQxeHelperImpl helper(ctx);
      int level = 0;
      // The level is resolved to a number for the search, and the numbers in the hits are resolved
      // back to names below, since matchLevelResolution() compares names.
      helper.resolveMatchLevel(level, cond.minMatchLevel);
      _KVDLPPESignatureSearchResult found;
      if (!searcher.matchSignature(found, level)) {
        QFLOG_INFO("ERROR: FingerPrint Matcher cannot find FP -");
        return true;
      }
      const _KVDLPPESources& sources = implOf(ctx).parsedPolicy.sources;
      for (const auto& hit : found.resultItems) {
        // The search is not given a source, so its hits can belong to other sources than the one
        // this block asks for.
        if (hit.srcId != cond.bblockId) continue;
        std::string name;
        helper.resolveMatchLevelName(name, hit.matchLevel);
        if (!matchLevelResolution(cond.minMatchLevel, name)) continue;
        // The block fires on the first suitable hit; the loop goes on, but addItem() keeps one
        // item for the source.
        result = true;
        _KVDLPPEResultRuleSMItem sm;
        sm.matchLevel = name;
        sm.documentId = hit.docId;
        sm.sourceId = cond.bblockId;
        auto sourceName = sources.sourceNamesById.find(cond.bblockId);
        // A source without a name is only logged. The match still counts and is reported without
        // the name being set.
        if (sourceName == sources.sourceNamesById.end())
          QFLOG_INFO("ERROR: Rule Engine cannot find FP Name for Source ID %lld - Fix the Database -", cond.bblockId);
        else
          sm.sourceName = sourceName->second;
        addItem(item.smItems, std::move(sm));
      }
      return true;
    }
    case KVDLPPE_BB_ENTITY: {
      if (!(mask & KVDLPPE_COND_ENTITY)) return true;
      size_t count = 0;
      size_t firstMatchPos = static_cast<size_t>(-1);
      std::map<size_t, size_t> positions;
      if (!searcher.matchEntity(count, cond.bblockId, firstMatchPos, positions)) {
        QFLOG_INFO("ERROR: Entity Matcher cannot find entity for Ent Id: %lld and returned false -", cond.bblockId);
        return true;
      }
      // At least one hit is required even if entCount is 0. With an entCount of 3, three hits fire
      // and two do not. A negative entCount becomes a huge size_t in the cast and so is not
      // reached.
      const bool fired = count != 0 && count >= static_cast<size_t>(static_cast<long long>(cond.entCount));
      result = fired;
      if (fired) {
        _KVDLPPEResultRuleEMItem em;
        em.entityId = cond.bblockId;
        em.entityName = cond.conditionName;
        em.entityOccurence = count;
        em.firstMatchPos = firstMatchPos;
        em.matchPosAndLen = std::move(positions);
        addItem(item.emItems, std::move(em));
      }
      return true;
    }
    case KVDLPPE_BB_CHANNEL:
      result = true;
      return true;
    default:
      QFLOG_INFO("ERROR: Inconsistent Condition Type -");
      return false;
  }
}

namespace {

// The value of the left-deep expression combine() builds over operands of
// these values (see KVDLPPERuleCondExpBooleanTree::combinedValue).
template <typename Values>
bool leftDeepValue(const Values& values, const std::vector<std::string>& words) {
  if (values.empty()) return false;
  auto word = [&words](size_t i) -> const std::string& { return i < words.size() ? words[i] : noWord(); };
  bool value = values[0];
  if (word(0) == wordExcept()) value = !value;
  for (size_t i = 1; i < values.size(); ++i) {
    const std::string& w = word(i);
    if (w == wordAnd())
      value = value && values[i];
    else if (w == wordOr())
      value = value || values[i];
    else if (w == wordExcept())
      value = value && !values[i];
  }
  return value;
}

// The values of a template's sub-templates or of a sub-template's blocks:
// the first ones held inline, as a rule's conditions are evaluated for
// every scan.
class ConditionValues {
 public:
  // Resetting the size is enough for the inline part, whose old values are overwritten by later
  // push_back calls. The spill vector must be emptied as well, or its indices would no longer
  // match.
  void clear() {
    size_ = 0;
    spill_.clear();
  }
  void push_back(bool value) {
    // Spilling starts only once the inline array is full. That keeps the mapping used by
    // operator[]: value 31 is the last inline one, value 32 is spill_[0] and value 40 is
    // spill_[8].
    if (size_ < kInline)
      inline_[size_] = value;
    else
      spill_.push_back(value);
    ++size_;
  }
  // There is no range check, and inline slots that were not pushed are uninitialised, so i has to
  // be below size().
  bool operator[](size_t i) const { return i < kInline ? inline_[i] : spill_[i - kInline]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  static const size_t kInline = 32;
  bool inline_[kInline];
  std::vector<bool> spill_;
  size_t size_ = 0;
};

}  // namespace

bool KVDLPPERuleCondExpBooleanTree::combinedValue(const std::vector<bool>& values,
                                                  const std::vector<std::string>& words) {
  return leftDeepValue(values, words);
}

namespace {

// The expressions of a rule's conditions are only built for the debug log's
// lines; their values come from leftDeepValue.
class ConditionDisplay {
 public:
  explicit ConditionDisplay(bool wanted) : wanted_(wanted) {}
  // Frees the sub-template trees that templateTree() did not take over, for instance when the
  // evaluation of a template is broken off halfway.
  ~ConditionDisplay() {
    for (auto* n : subTrees_) delete n;
  }
  ConditionDisplay(const ConditionDisplay&) = delete;
  ConditionDisplay& operator=(const ConditionDisplay&) = delete;
  // The printed expression of one sub-template whose blocks got these
  // values (empty when not wanted).
  std::string subTemplate(const _KVDLPPESubTemplate& sub, const ConditionValues& values) {
    if (!wanted_) return std::string();
    std::vector<KVDLPPEConditionNode*> leaves;
    // Needs one value per block in the same order, so call it after all blocks of the sub-template
    // have been evaluated.
    for (size_t i = 0; i < sub.buildingBlockList.size(); ++i) {
      KVDLPPEEvaluateRuleConditions block(sub.buildingBlockList[i]);
      block.setResult(values[i]);
      leaves.push_back(KVDLPPEConditionNode::leaf(block));
    }
    // combine() takes over the leaves, so there is nothing left to free in this vector.
    KVDLPPEConditionNode* display = KVDLPPERuleCondExpBooleanTree::combine(leaves, sub.oprList);
    if (!display) {
      // A sub-template without blocks has not fired; it keeps its place
      // among the template's operands as a false leaf.
      KVDLPPEEvaluateRuleConditions none;
      none.conditionName = sub.subTemplateName;
      display = KVDLPPEConditionNode::leaf(none);
    }
    // The tree is kept for templateTree(), where it becomes an operand. Its position must match
    // the sub-template's position, because the words are assigned by index.
    subTrees_.push_back(display);
    return display->print();
  }
  // The printed expression of the template over the sub-templates shown.
  std::string templateTree(const _KVDLPPETemplate& tmpl) {
    if (!wanted_) return std::string();
    // combine() empties subTrees_, so the destructor does not delete these nodes a second time.
    // With no sub-templates shown it would return null, which is why the caller checks for an
    // empty template first.
    std::unique_ptr<KVDLPPEConditionNode> owner(KVDLPPERuleCondExpBooleanTree::combine(subTrees_, tmpl.oprList));
    return owner->print();
  }

 private:
  const bool wanted_;
  std::vector<KVDLPPEConditionNode*> subTrees_;
};

}  // namespace

// Evaluates a rule on three levels: blocks give a sub-template's value, sub-templates a
// template's, templates the rule's. False means either no match or inconsistent data; the
// difference shows in the log only. resultRule may already hold templates when false is returned,
// so callers should use it only on true.
bool KVDLPPERuleCondExpBooleanTree::evaluateConditionsInTree(_KVDLPPEResultRule& resultRule,
                                                             const _KVDLPPEConditions& conditions,
                                                             KVDLPPESEKSearcher& searcher,
                                                             const std::set<std::string>&,
                                                             const _KVDLPPEDocInfor& doc) {
  // Asked once per rule, so that without debug logging no expression trees are built at all.
  const bool showTrees = qfbasic::QFModuleNamedLogger::instance()->isDebugLogEffective(__FILE__);
  std::vector<bool> flags;
  flags.reserve(conditions.templates.size());
  // Both buffers are reused for all templates and cleared before each use, which avoids new
  // storage in the loops.
  ConditionValues subValues;
  ConditionValues blockValues;
  for (const _KVDLPPETemplate& tmpl : conditions.templates) {
    _KVDLPPEResultRuleTmplMatchedItem templateItem;
    templateItem.templateId = tmpl.templateId;  // -1 stays -1; the name is set when the template fires
    ConditionDisplay display(showTrees);
    subValues.clear();
    for (const _KVDLPPESubTemplate& sub : tmpl.subTemplates) {
      // Evidence is first collected per sub-template and passed on only if that sub-template
      // fires. With A AND B where only A is found, A's item is dropped here.
      _KVDLPPEResultRuleTmplMatchedItem scratch;
      const std::vector<KVDLPPEEvaluateRuleConditions>& blocks = sub.buildingBlockList;
      blockValues.clear();
      for (size_t i = 0; i < blocks.size(); ++i) {
        bool value = false;
        // All blocks are evaluated, without stopping when the value is already decided: later
        // blocks may add evidence, and the debug expression needs a value for each. A false return
        // ends the whole rule, not just this sub-template.
        if (!blockValue(scratch, blocks[i], value, searcher, doc)) {
          if (i == 0 && blocks.size() >= 2)
            QFLOG_INFO("ERROR: Inconsistent data. Cannot evaluate operand for rule condition with Id: %lld, %s -",
                       blocks[i].bblockId, blocks[i].conditionName.c_str());
          else
            QFLOG_INFO("ERROR: Inconsistent data. Cannot evaluate operand for rule condition with Id: %lld -",
                       blocks[i].bblockId);
          return false;
        }
        blockValues.push_back(value);
      }
      if (showTrees) QFLOG_DEBUG("SubTemplate: %s", display.subTemplate(sub, blockValues).c_str());
      const bool fired = leftDeepValue(blockValues, sub.oprList);
      subValues.push_back(fired);
      if (fired) {
        // addItem() drops repeats across sub-templates: if two of them fired on the same
        // dictionary, the earlier item is kept.
        for (auto& i : scratch.kmItems) addItem(templateItem.kmItems, std::move(i));
        for (auto& i : scratch.emItems) addItem(templateItem.emItems, std::move(i));
        for (auto& i : scratch.smItems) addItem(templateItem.smItems, std::move(i));
        for (auto& i : scratch.faItems) addItem(templateItem.faItems, std::move(i));
      }
    }
    // This check has to precede the debug line below, since templateTree() dereferences the
    // combined tree, which is null for an empty template.
    if (subValues.empty()) {
      QFLOG_INFO("ERROR: Inconsistent data for rule evaluation. BoolConditionTree size <= 0 -");
      return false;
    }
    if (showTrees) QFLOG_DEBUG("Template: %s", display.templateTree(tmpl).c_str());
    const bool fired = leftDeepValue(subValues, tmpl.oprList);
    // The flag is recorded even if the template did not fire, because evalRuleResult() pairs flags
    // and operators by position.
    flags.push_back(fired);
    // A template with id -1 takes part in the rule's value but is not listed among the matched
    // templates.
    if (fired && templateItem.templateId != -1) {
      templateItem.templateName = tmpl.templateName;
      resultRule.tmplMatchedItems.push_back(std::move(templateItem));
    }
  }
  if (flags.empty()) {
    QFLOG_INFO("ERROR: Inconsistent data for rule evaluation. BoolConditionTree size <= 0 -");
    return false;
  }
  bool value = false;
  // An invalid operator between templates makes the rule count as not matched.
  if (!evalRuleResult(value, flags, conditions.templateOprList)) return false;
  return value;
}

// ---- file-metadata matcher --------------------------------------------------------------

namespace {
// Bytes per unit, in powers of 1024. The comparison is case-sensitive, and -1 marks a unit that is
// not known.
long long unitFactor(const std::string& unit) {
  if (unit == "BYTE") return 1;
  if (unit == "KB") return 1024;
  if (unit == "MB") return 0x100000;
  if (unit == "GB") return 0x40000000;
  return -1;
}
}  // namespace

// Turns a size range into bytes: 10 KB to 2 MB becomes 10240 to 2097152. An unknown minimum unit
// makes the lower bound 0; an unknown maximum unit borrows the factor of the minimum. A negative
// maximum stays negative if its factor is not 0, which matchSingleFMD() reads as no upper limit.
bool KVDLPPEFMDMatcher::convertFileSizeRangeToLongLong(long long& low, long long& high, int minSize,
                                                       const std::string& minUnit, int maxSize,
                                                       const std::string& maxUnit) {
  long long lowFactor = unitFactor(minUnit);
  if (lowFactor < 0) lowFactor = 0;
  long long highFactor = unitFactor(maxUnit);
  if (highFactor < 0) highFactor = lowFactor;
  // Widened before multiplying: 3 GB is 3221225472 and would overflow a 32-bit int.
  low = static_cast<long long>(minSize) * lowFactor;
  high = static_cast<long long>(maxSize) * highFactor;
  return true;
}

// Matches the whole text against a pattern in which ? is any one character and * any run of
// characters, also an empty one. Returns 1 for a match and 0 otherwise. Case matters here; the
// overload below lowers both sides first.
int KVDLPPEFMDMatcher::filenameGlobWildCmp(const char* pattern, const char* text) {
  const char* p = pattern;
  const char* t = text;
  // The part before the first * has no freedom and is compared one to one. A pattern that ends
  // early fails here too, as its terminator differs from the remaining text.
  while (*t && *p != '*') {
    if (*p != *t && *p != '?') return 0;
    ++p;
    ++t;
  }
  const char* pMark = nullptr;
  const char* tMark = nullptr;
  while (*t) {
    if (*p == '*') {
      // A * at the very end accepts the rest of the text. Otherwise the place after it is
      // remembered, together with the next text position to retry from.
      if (!*++p) return 1;
      pMark = p;
      tMark = t + 1;
    } else if (*p == *t || *p == '?') {
      ++p;
      ++t;
    } else {
      if (!pMark) return 0;
      // On a mismatch the latest * swallows one more character and the comparison restarts behind
      // it. For "*.doc" and "a.b.doc" the first dot fails at 'b', the retries move on to the
      // second dot, and the match succeeds.
      p = pMark;
      t = tMark++;
    }
  }
  while (*p == '*') ++p;
  // The text is used up, so the pattern matches only if nothing but stars was left of it.
  return *p ? 0 : 1;
}

// True as soon as one pattern matches. An empty list matches nothing.
bool KVDLPPEFMDMatcher::filenameGlobWildCmp(const std::vector<std::string>& patterns, const std::string& name) {
  const std::string lowerName = qfbasic::toLower(name);
  for (const std::string& pattern : patterns)
    if (filenameGlobWildCmp(qfbasic::toLower(pattern).c_str(), lowerName.c_str())) return true;
  return false;
}

// A file is listed if its type name, its class name or its path matches one of the lists; one of
// them is enough. includeListed then decides whether listed files hit or the others do. With all
// lists empty, nothing hits in include mode and every file hits in exclude mode.
bool KVDLPPEFMDMatcher::matchAttachmentTypes(bool& hit, const std::string& path, int fileClass, int fileType,
                                             bool includeListed, const std::vector<std::string>& typeNames,
                                             const std::vector<std::string>& patterns,
                                             const std::vector<std::string>& classNames) {
  bool typeHit = false;
  if (!typeNames.empty() || !classNames.empty()) {
    KVDLPPEQxeHelperImpl helper(ctx);
    std::string typeName, className;
    helper.resolveFileTypeName(typeName, fileType);
    helper.resolveFileClassName(className, fileClass);
    typeHit = std::find(typeNames.begin(), typeNames.end(), typeName) != typeNames.end() ||
              std::find(classNames.begin(), classNames.end(), className) != classNames.end();
  }
  // The patterns are compared with the whole path, and * also runs across directory separators:
  // "*.txt" fits "dir/a.txt", while "a.txt" does not.
  const bool nameHit = !patterns.empty() && filenameGlobWildCmp(patterns, path);
  hit = includeListed ? (typeHit || nameHit) : !(typeHit || nameHit);
  return true;
}

// Checks one file against the definition with this id. matched is set to true on a match and
// otherwise left alone, so the caller has to start with false. The return value is false only when
// the definition does not exist.
bool KVDLPPEFMDMatcher::matchSingleFMD(bool& matched, _KVDLPPEResultRuleFAItem& item, const _KVDLPPEFileMetaData& file,
                                       const long long& id) {
  _KVDLPPEFileAttrDef probe;
  probe.metaDefId = id;
  const auto& defs = implOf(ctx).parsedPolicy.fileAttrDefs;
  auto def = defs.find(probe);
  if (def == defs.end()) {
    QFLOG_ERR("inconsistent data");
    return false;
  }
  bool sizeOk = true;
  if (def->hasSizeCondition) {
    long long low = 0, high = 0;
    convertFileSizeRangeToLongLong(low, high, def->minSize, def->minSizeUnit, def->maxSize, def->maxSizeUnit);
    // Both bounds are inclusive. A negative upper bound means no limit; an upper bound of 0
    // accepts no file.
    sizeOk = file.filesize >= low && (high < 0 || (high > 0 && file.filesize <= high));
  }
  bool typeOk = true;
  if (def->hasTypeCondition)
    matchAttachmentTypes(typeOk, file.filepath, file.fileclass, file.filetype, def->includeListed, def->fileTypes,
                         def->fileNamePatterns, def->fileClasses);
  // Both conditions have to hold where both are present; an absent one counts as fulfilled. A
  // definition with neither must not match, which the last part ensures.
  if (sizeOk && typeOk && (def->hasSizeCondition || def->hasTypeCondition)) {
    matched = true;
    item.fileAttrId = id;
    item.fileAttrName = def->metaDefName;
    item.matchedFileSize = file.filesize;
    item.matchedFileType = file.filetype;
    item.matchedFileClass = file.fileclass;
  }
  return true;
}

// Stops at the first matching file, so item describes that one and later files are not examined.
// An unknown id is logged for each file but does not change the return value; look at matched for
// the outcome.
bool KVDLPPEFMDMatcher::matchFMDs(bool& matched, _KVDLPPEResultRuleFAItem& item,
                                  const std::vector<_KVDLPPEFileMetaData>& files, const long long& id) {
  for (const auto& file : files) {
    matchSingleFMD(matched, item, file, id);
    if (matched) break;
  }
  return true;
}

}  // namespace kvdlppe

// The policy parser, the optimizer and the engine over a store and over a
// collection, with the real matching core.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "kvdlppd/SerializedPolicy.h"
#include "kvdlppe/KVDLPPEContextImpl.h"
#include "kvdlppe/KVDLPPEInterfacesInvalidImpl.h"
#include "kvdlppe/KVDLPPEPlugger.h"
#include "kvdlppe/KVDLPPEPolicyParserImpl.h"
#include "qfnvmap/QFNVMapFactory.h"

using namespace kvdlppe;
using namespace enginetest;

namespace {

::testing::Environment* const core = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

// Handed out by reference, so a test that wants other roles or arguments copies the map first and
// changes the copy.
const std::map<std::string, std::string>& defaults() { return KVDLPPE_DFT_PLUGGER_ARGS; }

// Runs one data-in-motion scan and returns the names of the fired rules in the order the engine
// reports them. The scan itself is expected to succeed, so an empty vector means that nothing
// matched. Cases where the engine must refuse the scan, such as an environment selecting no rule,
// call inferOnDataMotion directly instead.
std::vector<std::string> firedRules(KVDLPPolicyEngine& engine, const _KVDLPPEEnvironment& env, const std::string& text,
                                    _KVDLPPEResult* out = nullptr, const std::vector<_KVDLPPEFileMetaData>& fmds = {}) {
  _KVDLPPEResult result;
  _KVDLPPEDocInfor doc;
  // The document only points at the caller's text, which therefore has to outlive the scan. The
  // length is passed separately, so an empty text is a valid document of size 0.
  doc.text = text.c_str();
  doc.textLen = text.size();
  doc.fmds = fmds;
  _KVDLPPEChannelInfor channel;
  EXPECT_TRUE(engine.inferOnDataMotion(result, env, doc, channel));
  std::vector<std::string> names;
  for (const auto& rule : result.rules) names.push_back(rule.ruleName);
  // The whole result is overwritten on each call, so checks on an earlier result must come before
  // the next call that uses the same variable.
  if (out) *out = result;
  return names;
}

// Checks what the parser builds, before any scan. The policy is parsed while the engine is
// constructed, so the parsed form can be read from the context straight away.
TEST(Parser, RulesConditionsAndAssetsOfTheSamplePolicy) {
  LogCapture log;
  PolicyBuilder p = samplePolicy();
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  const _KVDLPPEPolicy& policy = engine.context().parsedPolicy;
  ASSERT_EQ(policy.rulesOnDataMotion.size(), 5u);
  // Ascending rule id whatever the order numbers; the internal rule keeps
  // its place after its id becomes -2.
  std::vector<long long> ids;
  // The fixture adds the rules as 4, 1, 2, 3, 5, so the ascending result comes from sorting and
  // not from insertion order.
  for (const auto& rule : policy.rulesOnDataMotion) ids.push_back(rule.ruleId);
  EXPECT_EQ(ids, (std::vector<long long>{1, 2, 3, 4, -2}));
  const _KVDLPPERuleOnDataMotion& first = policy.rulesOnDataMotion[0];
  EXPECT_EQ(first.order, 9);
  EXPECT_TRUE(first.isForAnyComputer && first.isForAnyUserGroup);
  EXPECT_EQ(first.possibleChannels, std::set<std::string>{"SMTP"});
  ASSERT_EQ(first.conditions.templates.size(), 2u);  // the template, then the channel template
  EXPECT_EQ(first.conditions.templateOprList, std::vector<std::string>{"AND"});
  EXPECT_EQ(first.conditions.templates[1].templateName, "Channel Dummy");
  EXPECT_EQ(first.conditions.templates[1].templateId, -1);
  // The map goes from entity id to the number of hits asked for. The only block of template 100
  // names entity 10 with a count of 1, which gives {10, 1}.
  EXPECT_EQ(first.possibleEntityIdes, (std::map<long long, int32_t>{{10, 1}}));
  EXPECT_TRUE(policy.rulesOnDataMotion[4].possibleEntityIdes.empty());  // cleared for the internal rule
  EXPECT_TRUE(policy.rulesOnDataMotion[3].possibleUsingFileAttribute);
  // Every entity row is built; keyword lists only when a rule names them.
  EXPECT_EQ(policy.entities.size(), 2u);
  EXPECT_EQ(policy.dictionaries.size(), 2u);
  ASSERT_EQ(policy.fileAttrDefs.size(), 1u);
  // The fixture's pattern string is " *.doc ; ;*.xls ". It is split at the semicolons, each piece
  // is trimmed, and the blank piece in the middle is dropped, which leaves two patterns.
  EXPECT_EQ(policy.fileAttrDefs.begin()->fileNamePatterns, (std::vector<std::string>{"*.doc", "*.xls"}));
  const auto& sub = policy.rulesOnDataMotion[4].conditions.templates[0].subTemplates[0];
  // Inside a child template there is one operator per block, the first being NONE because nothing
  // precedes it. The list between templates is built differently: it holds one operator for two
  // templates. Code walking both lists must not use the same index rule.
  EXPECT_EQ(sub.oprList, (std::vector<std::string>{"NONE", "OR"}));
  EXPECT_EQ(sub.buildingBlockList[1].entCount, 5);
  long long id = 0;
  EXPECT_TRUE(engine.getEntityID("Employee Id", id));
  EXPECT_EQ(id, 11);
  EXPECT_TRUE(engine.getDictionaryID("Pair words", id));
  EXPECT_EQ(id, 21);
  // Names are looked up with their exact case, although the keywords in a list match text in
  // either case.
  EXPECT_FALSE(engine.getDictionaryID("pair words", id));
}

// Each case is the smallest policy that shows one outcome. Only the policy with templates but no
// rules is valid, every other one has to be refused as a whole.
TEST(Parser, CollectionsThatFailOrYieldNothing) {
  LogCapture log;
  struct Case {
    const char* what;
    PolicyBuilder policy;
    bool parses;
  };
  PolicyBuilder noTemplates;
  noTemplates.rule(1, "R", 1, {});
  PolicyBuilder noRules;
  noRules.templ(100, "T", {{101, "S", 0, {{0, ENTITY, 10}}}}).entity(10, "E", "(x)");
  // The template refers to entity 99 while the policy has no entity row at all, so the reference
  // cannot be resolved and the parse fails.
  PolicyBuilder missingEntity;
  missingEntity.templ(100, "T", {{101, "S", 0, {{0, ENTITY, 99}}}}).rule(1, "R", 1, {100});
  PolicyBuilder onlyMarker;
  onlyMarker.templ(100, "T", {}).rule(1, "R", 1, {100});
  PolicyBuilder noCondition;
  noCondition.templ(100, "T", {{101, "S", 0, {{0, ENTITY, 10}}}}).entity(10, "E", "(x)").rule(1, "R", 1, {});
  // The 9 is the operator that joins the child to its template. An unknown operator at this level
  // fails the policy, while an unknown operator on a single block only drops that block, as
  // BlockWithUnknownOperatorIsSkipped shows.
  PolicyBuilder badChildOperator;
  badChildOperator.templ(100, "T", {{101, "S", 9, {{0, ENTITY, 10}}}}).entity(10, "E", "(x)").rule(1, "R", 1, {100});
  // The last argument of rule() is what sets this case apart: with false the rule has no target
  // rows, and a rule without targets is not accepted.
  PolicyBuilder targetsMissing;
  targetsMissing.templ(100, "T", {{101, "S", 0, {{0, ENTITY, 10}}}})
      .entity(10, "E", "(x)")
      .rule(1, "R", 1, {100}, false);
  Case cases[] = {{"no templates", noTemplates, false},
                  {"templates, no rules", noRules, true},
                  {"unknown entity", missingEntity, false},
                  {"template without children", onlyMarker, false},
                  {"rule without conditions", noCondition, false},
                  {"child operator 9", badChildOperator, false},
                  {"no target rows at all", targetsMissing, false}};
  for (Case& c : cases) {
    KVDLPPolicyEngine engine(c.policy.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
    // The exported factories tell a policy that did not parse from a valid
    // one without rules by this flag.
    EXPECT_EQ(engine.policyApplied(), c.parses) << c.what;
    // The same tables go in a second time through the update path, which has to reach the same
    // verdict as the constructor.
    kvdlppd::KVDLPPDCollection copy = c.policy.c;
    EXPECT_EQ(engine.updatePolicy(copy), c.parses) << c.what;
  }
  // A lower bound, because the policy without templates is parsed twice, once by the constructor
  // and once by the update.
  EXPECT_GE(LogCapture::count("Error in data - no templates found!"), 1);
}

// Template ids near the top of the 64-bit range cost nothing (children are
// kept by parent id), and a child naming a parent that is no template is
// left out without harm.
TEST(Parser, HugeTemplateIdsParseAndFire) {
  LogCapture log;
  // This is 2^63 - 16, so huge + 1, used below as the child's id, still fits into a signed 64-bit
  // integer.
  const long long huge = 0x7ffffffffffffff0LL;
  PolicyBuilder p;
  p.entity(10, "E", "\\D(\\d{3}-\\d{2}-\\d{4})\\D")
      .templ(huge, "Huge", {{huge + 1, "S", 0, {{0, ENTITY, 10}}}})
      .templ(1LL << 40, "Wide", {{(1LL << 40) + 1, "S", 0, {{0, ENTITY, 10}}}})
      .rule(1, "R", 1, {huge})
      .rule(2, "W", 1, {1LL << 40});
  // The row is pushed straight into the table because the builder's templ() takes children
  // together with their parent. Its parent id, huge - 5, equals neither of the two template ids.
  kvdlppd::QF_SI_COND_TEMPLATE orphan;
  orphan.id = 77;
  orphan.name = "Orphan";
  orphan.op_type = 0;
  orphan.parent_qf_si_template_id = huge - 5;  // no such template
  p.c.qf_si_cond_template_cllctn.push_back(orphan);
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  ASSERT_TRUE(engine.policyApplied());
  EXPECT_EQ(firedRules(engine, envFor({"R", "W"}), " 123-45-6789 "), (std::vector<std::string>{"R", "W"}));
  EXPECT_TRUE(firedRules(engine, envFor({"R", "W"}), " nothing ").empty());
}

// The second block carries operator 7. The parser logs it and leaves out just that block, so the
// rule and its first block stay in force.
TEST(Parser, BlockWithUnknownOperatorIsSkipped) {
  LogCapture log;
  PolicyBuilder p;
  p.entity(10, "E", "\\D(\\d{3}-\\d{2}-\\d{4})\\D")
      .templ(100, "T", {{101, "S", 0, {{0, ENTITY, 10}, {7, ENTITY, 10}}}})
      .rule(1, "R", 1, {100});
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  ASSERT_EQ(engine.context().parsedPolicy.rulesOnDataMotion.size(), 1u);
  EXPECT_EQ(engine.context()
                .parsedPolicy.rulesOnDataMotion[0]
                .conditions.templates[0]
                .subTemplates[0]
                .buildingBlockList.size(),
            1u);
  EXPECT_EQ(LogCapture::count("Operator type unrecognizable"), 1);
}

TEST(Parser, SizeBoundWithoutUnitMeansNoBound) {
  LogCapture log;
  PolicyBuilder p;
  // Definition 40 has no name pattern, so it accepts any file name and is decided by size alone.
  // It has a lower bound of 10 in unit 1, which the file sizes below show to be kilobytes, and -1
  // for both the upper bound and its unit, meaning no upper bound.
  p.fileAttr(40, "Small", "")
      .fileSize(40, 10, 1, -1, -1)
      .fileAttr(41, "Broken", "*.x")
      .fileSize(41, 1, 77, 2, 1)
      .fileAttr(42, "After", "*.y")
      .templ(100, "T", {{101, "S", 0, {{0, FILE_ATTR, 40}, {2, FILE_ATTR, 41}, {2, FILE_ATTR, 42}}}})
      .rule(1, "R", 1, {100});
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  const auto& defs = engine.context().parsedPolicy.fileAttrDefs;
  ASSERT_EQ(defs.size(), 2u);  // the broken one is dropped, the one after it kept
  EXPECT_EQ(defs.begin()->metaDefId, 40);
  std::vector<_KVDLPPEFileMetaData> files(1);
  files[0].filepath = "big.bin";
  // 1 << 30 is 1073741824 bytes, far above the lower bound. The rule must fire, which it could not
  // do if the missing upper bound were read as a real limit.
  files[0].filesize = 1 << 30;
  EXPECT_EQ(firedRules(engine, envFor({"R"}), "text", nullptr, files), std::vector<std::string>{"R"});
  // 10 * 1024 - 1 is 10239 bytes, one below the lower bound of 10240, so the same definition no
  // longer matches.
  files[0].filesize = 10 * 1024 - 1;
  files[0].filepath = "small.bin";
  EXPECT_TRUE(firedRules(engine, envFor({"R"}), "text", nullptr, files).empty());
}

TEST(Inference, EachKindOfBuildingBlockOnRealText) {
  LogCapture log;
  PolicyBuilder p = samplePolicy();
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  _KVDLPPEResult result;
  EXPECT_EQ(firedRules(engine, envFor({"Lumbrin Internal All Patterns"}), "ssn 123-45-6789 and 987-65-4321.", &result),
            std::vector<std::string>{"Lumbrin Internal All Patterns"});
  // The rule's condition holds two templates, Patterns and the added Channel Dummy, but only the
  // one that matched something in the document is reported.
  ASSERT_EQ(result.rules[0].tmplMatchedItems.size(), 1u);
  const auto& tmpl = result.rules[0].tmplMatchedItems[0];
  EXPECT_EQ(tmpl.templateName, "Patterns");
  ASSERT_EQ(tmpl.emItems.size(), 1u);
  // Both numbers are counted although the block asks for a single one, so counting does not stop
  // once the condition is met.
  EXPECT_EQ(tmpl.emItems[0].entityOccurence, 2u);
  // The text before the number, "ssn ", fills offsets 0 to 3, so the number starts at 4. The
  // position is that of the captured group, not of the \D in front of it, which matches at 3.
  EXPECT_EQ(tmpl.emItems[0].firstMatchPos, 4u);
  EXPECT_TRUE(firedRules(engine, envFor({"Lumbrin Internal All Patterns"}), "no numbers here").empty());

  // The list holds "confidential" in lower case, so this hit also shows that keywords match
  // whatever their case.
  EXPECT_EQ(firedRules(engine, envFor({"Lumbrin Internal All Keywords"}), "This is Confidential.", &result),
            std::vector<std::string>{"Lumbrin Internal All Keywords"});
  EXPECT_EQ(result.rules[0].tmplMatchedItems[0].kmItems.at(0).dictionaryName, "Secret words");

  // The keyword list allows 20 bytes. The near text is 15 bytes long in total, while the far text
  // puts 62 bytes between the two words, so the outcome does not depend on the exact way the
  // distance is measured.
  const std::string nearText = "alpha and omega";
  const std::string farText = "alpha " + std::string(60, '.') + " omega";
  EXPECT_EQ(firedRules(engine, envFor({"Distance rule"}), nearText), std::vector<std::string>{"Distance rule"});
  EXPECT_TRUE(firedRules(engine, envFor({"Distance rule"}), farText).empty());

  // The text is empty, so only the file data can fire the rule. notes.txt fits neither pattern,
  // and Budget.XLS fits *.xls because file names are compared without regard to case. The size 300
  // later identifies which of the two files was reported.
  std::vector<_KVDLPPEFileMetaData> files(2);
  files[0].filepath = "notes.txt";
  files[1].filepath = "Budget.XLS";
  files[1].filesize = 300;
  EXPECT_EQ(firedRules(engine, envFor({"Attachment rule"}), "", &result, files),
            std::vector<std::string>{"Attachment rule"});
  EXPECT_EQ(result.rules[0].tmplMatchedItems[0].faItems.at(0).matchedFileSize, 300);

  // Several rules at once come back in rule order.
  EXPECT_EQ(firedRules(engine, envFor({"Distance rule", "Lumbrin Internal All Patterns", "Attachment rule"}),
                       "123-45-6789 alpha omega"),
            (std::vector<std::string>{"Lumbrin Internal All Patterns", "Distance rule"}));
}

// The internal rule is not chosen by name like the others. Selecting an entity in the environment
// brings it in, which is why no rule name is set here.
TEST(Inference, InternalEntityRuleBySelection) {
  LogCapture log;
  PolicyBuilder p = samplePolicy();
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  _KVDLPPEEnvironment env;
  // The 1 asked for by the environment does not lower the 3 that the rule's own block demands, so
  // a single number still does not fire it.
  env.entitiesNeedToScan[10] = {1, 0};
  // The internal rule asks 3 SSNs; one is not enough.
  EXPECT_TRUE(firedRules(engine, env, " 123-45-6789 ").empty());
  // Three numbers satisfy the first block. The second block, five employee ids, finds nothing, but
  // it is joined with OR and so does not matter.
  EXPECT_EQ(firedRules(engine, env, " 123-45-6789 111-22-3333 444-55-6666 "),
            std::vector<std::string>{"Entity Match Rule"});
  // Nothing selected: no rule for the environment.
  _KVDLPPEResult result;
  _KVDLPPEDocInfor doc;
  // No rule applies, so the call itself fails. That differs from a scan that finds nothing, which
  // returns true with an empty result.
  EXPECT_FALSE(engine.inferOnDataMotion(result, _KVDLPPEEnvironment(), doc, _KVDLPPEChannelInfor()));
  EXPECT_TRUE(result.rules.empty());
}

// The optimizer prepares the rules and searchers for one environment and keeps them in the parsed
// policy. The test covers what belongs to the cache key, how counts for one entity are merged, and
// when entries go away.
TEST(Optimizer, CachesPerEnvironmentKeyAndMergesHitCounts) {
  LogCapture log;
  PolicyBuilder p;
  p.entity(10, "E", "\\D(\\d{3}-\\d{2}-\\d{4})\\D")
      .templ(100, "T3", {{101, "S", 0, {{0, ENTITY, 10, 3}}}})
      .templ(200, "T5", {{201, "S", 0, {{0, ENTITY, 10, 5}}}})
      .rule(1, "A", 1, {100})
      .rule(2, "B", 1, {200});
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  KVDLPPEContextImpl& ctx = engine.context();
  KVDLPPEPolicyOptimizer& optimizer = ctx.thePlugger().thePolicyOptimizer();
  _KVDLPPEEnvironment env = envFor({"A", "B"});
  // Entity 10 is now asked for three times: 3 hits by rule A, 5 by rule B and 4 by the
  // environment. They merge into one search entry with the largest count, 5, so that the strictest
  // condition can still be met.
  env.entitiesNeedToScan[10] = {4, 0};
  ASSERT_TRUE(optimizer.optimize(env));
  // Points at the cached entry itself and is compared by address below to prove reuse. It must not
  // be used after the policy update at the end of the test, which empties the cache.
  _KVDLPPEOptimizedObjects* objects = ctx.findOptimizedObjects(env);
  ASSERT_NE(objects, nullptr);
  ASSERT_EQ(objects->entitiesOnDataMotion.size(), 1u);
  EXPECT_EQ(objects->entitiesOnDataMotion.begin()->hitNo, 5);
  // User and online state are not part of the key, so this environment has to find the entry made
  // for env instead of adding one.
  _KVDLPPEEnvironment sameKey = env;
  sameKey.user = "bob";
  sameKey.online = true;
  ASSERT_TRUE(optimizer.optimize(sameKey));
  EXPECT_EQ(ctx.findOptimizedObjects(sameKey), objects);
  ASSERT_TRUE(optimizer.optimize(envFor({"A"})));
  ASSERT_TRUE(optimizer.optimize(envFor({})));
  // The three entries are the one shared by env and sameKey, the one for rule A alone, and the one
  // for the empty environment. Selecting nothing is cached too, with an empty rule list.
  EXPECT_EQ(ctx.parsedPolicy.optimizedObjects.size(), 3u);
  EXPECT_TRUE(ctx.findOptimizedObjects(envFor({}))->rulesOnDataMotion.empty());
  // An environment without an entry gets the shared null searcher, so callers receive a valid
  // reference and can recognise the miss by its address.
  EXPECT_EQ(&ctx.theOptimizedEntitySearcherOnDataMotion(envFor({"nothing cached"})), &theKVDLPPEInvalidEntitySearcher);
  // A policy update empties the cache.
  kvdlppd::KVDLPPDCollection copy = p.c;
  // The tables are unchanged, yet the cache is emptied: entries are built from one parsed policy
  // and are not carried over to the next.
  ASSERT_TRUE(engine.updatePolicy(copy));
  EXPECT_TRUE(ctx.parsedPolicy.optimizedObjects.empty());
}

// An environment whose entity searcher cannot start (a pattern the matching
// core refuses) is not cached: the call fails every time instead of being
// answered from an entry that never finds anything.
TEST(Optimizer, EntryWhoseSearcherFailsIsNotCached) {
  LogCapture log;
  PolicyBuilder p;
  p.entity(10, "Good", "\\D(\\d{3}-\\d{2}-\\d{4})\\D")
      .entity(11, "Broken", "(unclosed")
      .templ(100, "T good", {{101, "S", 0, {{0, ENTITY, 10}}}})
      .templ(200, "T broken", {{201, "S", 0, {{0, ENTITY, 11}}}})
      .rule(1, "Good", 1, {100})
      .rule(2, "Broken", 1, {200});
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  KVDLPPEContextImpl& ctx = engine.context();
  KVDLPPEPolicyOptimizer& optimizer = ctx.thePlugger().thePolicyOptimizer();
  // The second attempt is the real check. Had the first failure left an entry behind, the
  // optimizer would find it and answer true.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(optimizer.optimize(envFor({"Broken"}))) << attempt;
    EXPECT_EQ(ctx.findOptimizedObjects(envFor({"Broken"})), nullptr) << attempt;
    _KVDLPPEResult result;
    _KVDLPPEDocInfor doc;
    const std::string text = " 123-45-6789 ";
    doc.text = text.c_str();
    doc.textLen = text.size();
    EXPECT_FALSE(engine.inferOnDataMotion(result, envFor({"Broken"}), doc, _KVDLPPEChannelInfor())) << attempt;
  }
  // Each of the two attempts starts the searcher twice, once through optimize() and once through
  // the scan, which makes 4. A smaller count would mean that some call was answered without trying
  // again.
  EXPECT_EQ(LogCapture::count("failed at start entity searcher"), 4);
  // Another environment of the same engine is not affected.
  EXPECT_EQ(firedRules(engine, envFor({"Good"}), " 123-45-6789 "), std::vector<std::string>{"Good"});
  EXPECT_NE(ctx.findOptimizedObjects(envFor({"Good"})), nullptr);
}

// A template whose condition, rewritten to a normal form, would pass the
// term cap: A EXCEPT (x1 AND y1 OR x2 AND y2 ... fifteen times). It is
// decided from the tree as written, so it fires.
TEST(Inference, ConditionBeyondTheTermCapIsStillDecided) {
  LogCapture log;
  PolicyBuilder p;
  p.entity(10, "SSN", "\\D(\\d{3}-\\d{2}-\\d{4})\\D").keywordList(20, "Absent", {"nowhere-to-be-found"});
  std::vector<Block> wide;
  // Gives 15 groups of x AND y joined by OR, 30 blocks in all. EXCEPT negates them into 15 ORs
  // joined by AND, and multiplying those out gives 2^15 = 32768 terms. The child operator 3 below
  // is the EXCEPT.
  for (int group = 0; group < 15; ++group) {
    wide.push_back({group == 0 ? 0 : 2, ENTITY, 10});  // OR x
    wide.push_back({1, KEYWORDS, 20});                // AND y
  }
  p.templ(100, "Capped", {{101, "A", 0, {{0, ENTITY, 10}}}, {102, "Wide", 3, wide}}).rule(1, "R", 1, {100});
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  ASSERT_TRUE(engine.hasPolicy());
  struct Case {
    std::string text;
    bool fires;
  } cases[] = {{" 123-45-6789 ", true},                         // A and not (x and y ...): y is false
               {" 123-45-6789 nowhere-to-be-found ", false},    // the wide part is true
               {" no number, nowhere-to-be-found ", false}};  // A is false
  for (const Case& c : cases) {
    EXPECT_EQ(firedRules(engine, envFor({"R"}), c.text).size(), c.fires ? 1u : 0u) << c.text;
  }
}

// Follows one store through its life: empty, holding a policy, reopened by a second engine,
// refusing bad updates, damaged, and cleared.
TEST(Engine, StoredPolicyLifecycleAndBadUpdates) {
  LogCapture log;
  TempDir dir;
  qfbasic::QFNVMap& store = qfbasic::QFNVMapFactory::createDefaultNVMap(dir.newStore("kvpe.pol"), true, false);
  const std::string text = kvdlppd::SerializedPolicy::write(samplePolicy().c);
  {
    // Starts as true so that the false checked below must have been written by the constructor. An
    // empty store is not a failure: the engine simply has no policy yet.
    bool fetchFailed = true;
    KVDLPPolicyEngine engine(store, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), &fetchFailed);
    EXPECT_FALSE(fetchFailed);
    EXPECT_FALSE(engine.hasPolicy());
    ASSERT_TRUE(engine.updatePolicy(text, true));
    // The information line of a parse: the text's size and checksum.
    EXPECT_EQ(LogCapture::count("parsePolicy rawData length = " + std::to_string(text.size()) +
                                " checksum = " + std::to_string(KVDLPPEStorage::policyChecksum(text))),
              1);
    std::string fetched;
    // The return value is the checksum of the policy text, so a caller can compare it without
    // computing it again.
    EXPECT_EQ(engine.fetchPolicy(fetched), KVDLPPEStorage::policyChecksum(text));
    EXPECT_EQ(fetched, text);
  }
  bool fetchFailed = true;
  // The first engine ended with the block above, so the policy in this one can only have come from
  // the store.
  KVDLPPolicyEngine engine(store, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), &fetchFailed);
  EXPECT_FALSE(fetchFailed);
  ASSERT_TRUE(engine.hasPolicy());
  const auto env = envFor({"Lumbrin Internal All Keywords"});
  EXPECT_EQ(firedRules(engine, env, "confidential"), std::vector<std::string>{"Lumbrin Internal All Keywords"});

  // Bad updates keep the policy in force.
  EXPECT_FALSE(engine.updatePolicy("not a policy", false));
  EXPECT_FALSE(engine.updatePolicy("", true));
  EXPECT_FALSE(engine.updatePolicy(kvdlppd::SerializedPolicy::write(PolicyBuilder().c), false));
  EXPECT_EQ(firedRules(engine, env, "confidential"), std::vector<std::string>{"Lumbrin Internal All Keywords"});
  // The totals cover the three refused updates above: two fail in the parse step and one in the
  // store step. The good update adds to neither.
  EXPECT_EQ(LogCapture::count("failed at parse serialized policy"), 2);
  EXPECT_EQ(LogCapture::count("failed at store serialized policy"), 1);

  // A stored policy whose checksum does not match is not loaded.
  ASSERT_TRUE(store.set(KVDLPPE_NVMAP_POLICY_KEY, text.substr(0, text.size() / 2)));
  KVDLPPolicyEngine truncated(store, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), &fetchFailed);
  EXPECT_TRUE(fetchFailed);
  EXPECT_FALSE(truncated.hasPolicy());
  // With the checksum entry gone nothing can confirm the text, and that counts as a failed fetch
  // as well, not as an empty store.
  ASSERT_TRUE(store.del(KVDLPPE_NVMAP_POLICY_CHECKSUM_KEY, qfbasic::QFNVMAP_MATCH_EQUAL));
  KVDLPPolicyEngine noChecksum(store, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), &fetchFailed);
  EXPECT_TRUE(fetchFailed);
  // Removal succeeds although the checksum entry has already been deleted, and it also ends the
  // policy this engine holds in memory.
  EXPECT_TRUE(engine.removePolicy());
  EXPECT_FALSE(engine.hasPolicy());
  qfbasic::QFNVMapFactory::destroy(store);
}

TEST(Engine, SignatureArgumentsAndRepositoryFlags) {
  LogCapture log;
  PolicyBuilder p = samplePolicy();
  std::map<std::string, std::string> args = defaults();
  args[KVDLPPE_SIGNATURE_GENERATOR_LEVEL_ARG_NAME] = "7";
  // Without the argument the engine falls back to side 2 and logs the choice, while the level
  // given as text above is read as the number 7.
  args.erase(KVDLPPE_SIGNATURE_GENERATOR_SIDE_ARG_NAME);
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, args, nullptr);
  EXPECT_EQ(engine.context().sigGenLevel, 7);
  EXPECT_EQ(engine.context().sigGenSide, 2);
  EXPECT_EQ(engine.context().sigSearchType, 16);
  EXPECT_EQ(LogCapture::count("Using the signature generation side(2)"), 1);
  // Over a collection nothing is stored: the flag cannot be set.
  EXPECT_FALSE(engine.setRemoteSignatureRepositoryReady(true));
  // Starts as true to show that the getter writes the value. Its return value only says that the
  // query worked, the answer itself is in the argument.
  bool ready = true;
  EXPECT_TRUE(engine.getRemoteSignatureRepositoryReady(ready));
  EXPECT_FALSE(ready);
  // Without any repository no fingerprint is computed.
  std::vector<std::string> signatures;
  // Starts at 1 so that the check for 0 proves the failed call resets the length.
  size_t normalized = 1;
  EXPECT_FALSE(engine.genSignature(signatures, normalized, "text", 4, false));
  EXPECT_EQ(normalized, 0u);
  // Opens a window in which the engine turns callers away, here shown by the entity lookup.
  // signatureRepositoryUpdated() has to follow to close it.
  EXPECT_TRUE(engine.updatingSignatureRepository());
  EXPECT_FALSE(engine.context().isReadyToCaller());
  long long id = 0;
  EXPECT_FALSE(engine.getEntityID("US SSN", id));  // not ready while the repository changes
  // An empty path closes the window without starting a local repository: the call succeeds,
  // lookups work again, and the local repository stays not ready.
  EXPECT_TRUE(engine.signatureRepositoryUpdated(""));
  EXPECT_FALSE(engine.context().localSigRepoReady);
  EXPECT_TRUE(engine.getEntityID("US SSN", id));
  // A failed search must leave the caller's string as it was, hence the recognisable content.
  std::string reply = "kept";
  EXPECT_FALSE(engine.signatureSearch(reply, "no request"));
  EXPECT_EQ(reply, "kept");
  // The library's own updater serves the engine (not the null object,
  // which would answer false as well): it says it has no use for the
  // arguments and takes none.
  EXPECT_NE(&engine.context().thePlugger().theUtilArgsUpdater(), &theKVDLPPEInvalidUtilArgsUpdater);
  // The message may already have been logged earlier in the test, so only a change in the count is
  // meaningful.
  const int fixCaller = LogCapture::count("FIX CALLER");
  EXPECT_FALSE(engine.updateUtilArgs({{"key", "value"}}));
  EXPECT_EQ(LogCapture::count("no use case yet!"), 1);
  EXPECT_EQ(LogCapture::count("FIX CALLER"), fixCaller);
}

// A repository that cannot be stored or started is reported as a failure
// and never counts as ready; the engine is usable again afterwards.
TEST(Engine, RepositoryThatFailsToStartIsNotReady) {
  LogCapture log;
  TempDir dir;
  qfbasic::QFNVMap& store = qfbasic::QFNVMapFactory::createDefaultNVMap(dir.newStore("kvpe.pol"), true, false);
  PolicyBuilder p = samplePolicy();
  KVDLPPolicyEngine overStore(store, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  KVDLPPolicyEngine overCollection(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, defaults(), nullptr);
  const std::string missing = dir.path("no-such-repository");
  // Both kinds of engine must behave alike towards the caller, although only the one over a store
  // can save the path.
  for (KVDLPPolicyEngine* engine : {&overStore, &overCollection}) {
    EXPECT_TRUE(engine->updatingSignatureRepository());
    EXPECT_FALSE(engine->signatureRepositoryUpdated(missing));
    EXPECT_FALSE(engine->context().localSigRepoReady);
    // A failed start still closes the update window. Otherwise one wrong path would leave the
    // engine refusing every later call.
    EXPECT_TRUE(engine->context().isReadyToCaller());
    std::vector<std::string> signatures;
    size_t normalized = 0;
    EXPECT_FALSE(engine->genSignature(signatures, normalized, "text", 4, false));
  }
  EXPECT_GE(LogCapture::count("fialed at start signature searcher"), 2);
  EXPECT_GE(LogCapture::count("fialed at setSigRepoDirpath()"), 1);  // the collection engine stores nothing
  qfbasic::QFNVMapFactory::destroy(store);
}

// A role that cannot be filled keeps its null object, and the comparisons by address tell those
// from real implementations.
TEST(Plugger, RolesFromTheArguments) {
  LogCapture log;
  KVDLPPEContextImpl bare(theKVDLPPEInvalidRemoteSignatureSearcher);
  EXPECT_FALSE(bare.thePlugger().pluginImplementations());  // empty arguments
  EXPECT_EQ(&bare.thePlugger().theRuleEngine(), &theKVDLPPEInvalidRuleEngine);

  std::map<std::string, std::string> args = defaults();
  args.erase(KVDLPPE_RULE_ENGINE_ARG_NAME);
  args[KVDLPPE_POLICY_OPTIMIZER_ARG_NAME] = "140737488355328";  // an address: refused
  // The factory returns the interface, and the cast to a reference throws if the object is of
  // another type. A context made here is released with destroyKVDLPPEContextImpl().
  KVDLPPEContextImpl& ctx = dynamic_cast<KVDLPPEContextImpl&>(
      createKVDLPPEContextImpl(theKVDLPPEInvalidNVMap, theKVDLPPEInvalidRemoteSignatureSearcher, args));
  EXPECT_FALSE(ctx.thePlugger().pluginImplementations());
  EXPECT_EQ(&ctx.thePlugger().theRuleEngine(), &theKVDLPPEInvalidRuleEngine);
  EXPECT_EQ(&ctx.thePlugger().thePolicyOptimizer(), &theKVDLPPEInvalidPolicyOptimizer);
  // One unusable role makes the call return false but does not stop the others: parser and
  // searcher factory are plugged in all the same.
  EXPECT_NE(&ctx.thePlugger().thePolicyParser(), &theKVDLPPEInvalidPolicyParser);
  EXPECT_NE(&ctx.thePlugger().theSEKSearcherFactory(), &theKVDLPPEInvalidSEKSearcherFactory);
  EXPECT_EQ(LogCapture::count("value for RULE_ENGINE not found!"), 1);
  EXPECT_EQ(LogCapture::count("no policy optimizer plugged in!"), 1);
  destroyKVDLPPEContextImpl(ctx);
  // bare is a local object, so deleting it would be an error. The function only releases contexts
  // created by the factory, logs the rest and leaves them alone.
  destroyKVDLPPEContextImpl(bare);  // never registered: nothing deleted
  EXPECT_EQ(LogCapture::count("potential memory detected here"), 1);
}

}  // namespace

namespace {

using namespace kvdlppd;

// Calls single parser steps on hand-made rows, without an engine or a whole policy, so that each
// lookup between the tables can be checked by itself.
TEST(ParserSteps, TargetsAndExclusionsOfOneRule) {
  LogCapture log;
  KVDLPPEContextImpl ctx(theKVDLPPEInvalidRemoteSignatureSearcher);
  KVDLPPEPolicyParserImpl parser(ctx);
  std::vector<QF_SP_TARGET_TYPE_ENUM> types(4);
  const char* names[] = {"ENDPOINT", "ENDPOINTGROUP", "DOMAIN", "LDAP"};
  for (int i = 0; i < 4; ++i) types[i].code = i + 1, types[i].name = names[i];
  std::vector<QF_ST_ENDPOINT> endpoints(1);
  endpoints[0].id = 7;
  endpoints[0].display_name = "pc7";
  endpoints[0].ip_address = "10.0.0.7";
  endpoints[0].mac_address = "aa:bb";
  std::vector<QF_ST_EP_GRP> groups(1);
  groups[0].id = 3;
  groups[0].name = "Sales";
  std::vector<QF_ST_EP_GRP_ENDPOINT> members(1);
  members[0].qf_st_ep_grp_id = 3;
  members[0].qf_st_endpoint_id = 7;
  std::vector<QF_ST_DOMAIN> domains(1);
  domains[0].id = 5;
  domains[0].name = "corp";
  domains[0].display_name = "CORP";
  std::vector<QF_ST_DOMAIN_ENDPOINT> domainMembers(1);
  domainMembers[0].qf_st_domain_id = 5;
  domainMembers[0].qf_st_endpoint_id = 7;
  // The struct refers to the vectors instead of copying them. The later change to types[0]
  // therefore reaches the parser, and the vectors must live as long as the struct is used.
  const KVDLPPETargetTables tables{types, endpoints, groups, members, domains, domainMembers};
  std::vector<QF_SP_TARGET_EX_HIS> rows(3);
  rows[0].qf_sp_id = rows[1].qf_sp_id = rows[2].qf_sp_id = 1;
  rows[0].target_type = 1;
  rows[0].qf_st_endpoint_id = 7;
  rows[1].target_type = 4;
  rows[1].node = "";
  rows[2].target_type = 9;  // no type row: skipped
  KVDLPPEParserHelperCommonRule record;
  ASSERT_TRUE(parser.getRuleTargetExclusions(record, 1, rows, tables));
  // An excluded endpoint is entered with its domain and with its group.
  EXPECT_EQ(record.exceptComputers, (std::set<_KVDLPPEGroupedName>{{"pc7", "CORP"}, {"pc7", "Sales"}}));
  // The LDAP row has an empty node, and it is kept as an entry with an empty name instead of being
  // dropped.
  EXPECT_EQ(record.exceptUserGroups, std::set<std::string>{""});
  EXPECT_EQ(record.exceptMacs, std::set<std::string>{"aa:bb"});

  std::vector<QF_SP_TARGET_HIS> targets(2);
  targets[0].qf_sp_id = targets[1].qf_sp_id = 2;
  targets[0].target_type = 2;
  targets[0].qf_st_ep_grp_id = 3;
  targets[1].target_type = 3;
  targets[1].qf_st_domain_id = 5;
  KVDLPPEParserHelperCommonRule targetRecord;
  ASSERT_TRUE(parser.getRuleTargets(targetRecord, 2, targets, tables));
  // A group target yields its name and its member computers. A domain target yields only its name,
  // so pc7 appears under Sales and not under CORP, unlike in the exclusions above.
  EXPECT_EQ(targetRecord.possibleDlpComputerGroups, std::set<std::string>{"Sales"});
  EXPECT_EQ(targetRecord.possibleComputers, (std::set<_KVDLPPEGroupedName>{{"pc7", "Sales"}}));
  EXPECT_EQ(targetRecord.possibleStdComputerGroups, std::set<std::string>{"CORP"});
  // A target pointing at a group that does not exist fails the rule, whereas the exclusion row of
  // unknown type above was merely skipped.
  targets[0].qf_st_ep_grp_id = 99;  // a group that does not exist
  EXPECT_FALSE(parser.getRuleTargets(targetRecord, 2, targets, tables));
  // Code and name of a target type must agree. The parser refuses the table rather than choose one
  // of the two.
  types[0].name = "ENDPOINTGROUP";  // code 1 with the wrong name
  targets[0].target_type = 1;
  EXPECT_FALSE(parser.getRuleTargets(targetRecord, 2, targets, tables));
  EXPECT_EQ(LogCapture::count("Inconsistent target type"), 1);
}

TEST(ParserSteps, ActionsChannelsBoundariesAndValidators) {
  LogCapture log;
  KVDLPPEContextImpl ctx(theKVDLPPEInvalidRemoteSignatureSearcher);
  KVDLPPEPolicyParserImpl parser(ctx);
  std::vector<QF_SP_SYSACTION_HIS> actions(4);
  for (auto& a : actions) a.qf_sp_id = 1;
  actions[0].sv_control_action = 4, actions[0].sv_control_action_type = 2;
  actions[1].sv_control_action = 1, actions[1].sv_control_action_type = 2;
  // Type 2 puts the action into the offline set. Being a set, it holds the repeated action 4 once,
  // so three such rows leave two names.
  actions[2].sv_control_action = 4, actions[2].sv_control_action_type = 2;  // again: once
  actions[3].sv_control_action = 6, actions[3].sv_control_action_type = 3;  // type 3: nothing
  std::set<std::string> online, offline;
  ASSERT_TRUE(parser.getRuleActions(online, offline, 1, actions));
  EXPECT_TRUE(online.empty());
  EXPECT_EQ(offline, (std::set<std::string>{"Blocking", "Logging"}));
  // An unknown action code fails the step, while the unknown action type 3 in the last row is just
  // ignored.
  actions[0].sv_control_action = 10;
  EXPECT_FALSE(parser.getRuleActions(online, offline, 1, actions));

  std::vector<QF_SP_ACTIVITY_HIS> activities(1);
  activities[0].qf_sp_id = 1;
  activities[0].sv_activity = 2;
  // Two enum rows share code 2, and the single activity row yields both names: the lookup goes
  // through all matching rows and does not stop at the first.
  std::vector<QF_SV_ACTIVITY_ENUM> activityEnum(2);
  activityEnum[0].code = activityEnum[1].code = 2;
  activityEnum[0].name = "SMTP";
  activityEnum[1].name = "HTTP";
  std::set<std::string> channels;
  ASSERT_TRUE(parser.getRuleChannels(channels, 1, activities, activityEnum));
  EXPECT_EQ(channels, (std::set<std::string>{"HTTP", "SMTP"}));

  std::vector<QF_SP_BOUNDARY_HIS> boundaries(2);
  boundaries[0].qf_sp_id = boundaries[1].qf_sp_id = 1;
  boundaries[0].online_boundary_type = 1, boundaries[0].offline_boundary_type = 2;
  // The second row has a valid online type, 3, and an unknown offline type, 9. Each half is looked
  // up separately, so online becomes Any while offline keeps Outside from the first row.
  boundaries[1].online_boundary_type = 3, boundaries[1].offline_boundary_type = 9;
  std::vector<QF_BOUNDARY_TYPE_ENUM> boundaryTypes(3);
  const char* bnames[] = {"Inside", "Outside", "Any"};
  for (int i = 0; i < 3; ++i) boundaryTypes[i].code = i + 1, boundaryTypes[i].name = bnames[i];
  _KVDLPPEBoundary boundary;
  ASSERT_TRUE(parser.getRuleBoundary(boundary, 1, boundaries, boundaryTypes));
  EXPECT_EQ(boundary.onlineBoundary, "Any");  // the later row wins where it matches
  EXPECT_EQ(boundary.offlineBoundary, "Outside");

  // Here the first matching row wins, 31 before 32, the reverse of the boundaries. A rule without
  // any row, such as 2 below, is a failure.
  std::vector<QF_SS_DEF_HIS> scanDefs(2);
  scanDefs[0].qf_sp_policy_his_id = scanDefs[1].qf_sp_policy_his_id = 1;
  scanDefs[0].id = 31, scanDefs[0].root_path = "/first";
  scanDefs[1].id = 32;
  _KVDLPPEScanDef scanDef;
  ASSERT_TRUE(parser.getRuleScanDef(scanDef, 1, scanDefs));
  EXPECT_EQ(scanDef.scanDefId, 31);
  EXPECT_FALSE(parser.getRuleScanDef(scanDef, 2, scanDefs));

  std::vector<QF_SV_CONTROL_ACTION_ENUM> actionEnum(2);
  // Code 12 is not one the validator knows, so its name is not checked. Code 4 is known and must
  // be called exactly "Blocking", which is why "Block" is refused below.
  actionEnum[0].code = 12, actionEnum[0].name = "Whatever";
  actionEnum[1].code = 4, actionEnum[1].name = "Blocking";
  EXPECT_TRUE(parser.validateQf_sv_control_action_enumTable(actionEnum));
  actionEnum[1].name = "Block";
  EXPECT_FALSE(parser.validateQf_sv_control_action_enumTable(actionEnum));
  std::vector<QF_SV_CONTROL_ACTION_TYPE_ENUM> typeEnum;
  EXPECT_TRUE(parser.validateQf_sv_control_action_type_enumTable(typeEnum));
  typeEnum.resize(1);
  // Type 2 means offline to the parser, as the action rows above show, so a table naming it Online
  // is refused. An empty table passes because nothing contradicts.
  typeEnum[0].code = 2, typeEnum[0].name = "Online";
  EXPECT_FALSE(parser.validateQf_sv_control_action_type_enumTable(typeEnum));
}

// The step gives rules with the internal names a fixed negative id and clears their asset ids. It
// stops after two rules, so the third one here, although its name qualifies, keeps id 9 and its
// entity.
TEST(ParserSteps, InternalRuleIdsAdjustTwoRulesAtMost) {
  _KVDLPPEPolicy policy;
  for (const char* name : {"Keyword Match Rule", "Keyword Match Rule", "Entity Match Rule"}) {
    _KVDLPPERuleOnDataMotion rule;
    rule.ruleId = 9;
    rule.ruleName = name;
    rule.possibleDictionaryIdes = {1};
    rule.possibleEntityIdes = {{2, 1}};
    policy.rulesOnDataMotion.push_back(rule);
  }
  KVDLPPEContextImpl ctx(theKVDLPPEInvalidRemoteSignatureSearcher);
  KVDLPPEPolicyParserImpl parser(ctx);
  kvdlppd::KVDLPPDCollection unused;
  ASSERT_TRUE(parser.CreateRuleForEntityMatch(policy, unused));
  EXPECT_EQ(policy.rulesOnDataMotion[0].ruleId, -3);
  EXPECT_EQ(policy.rulesOnDataMotion[1].ruleId, -3);
  EXPECT_TRUE(policy.rulesOnDataMotion[1].possibleDictionaryIdes.empty());
  EXPECT_EQ(policy.rulesOnDataMotion[2].ruleId, 9);
  EXPECT_EQ(policy.rulesOnDataMotion[2].possibleEntityIdes.size(), 1u);
}

}  // namespace

namespace {

TEST(Queries, ChannelsAssetsBoundariesAndActions) {
  LogCapture log;
  PolicyBuilder p = samplePolicy();
  // Only rule 2 gets a boundary row, so the two selected rules can be told apart in the results.
  kvdlppd::QF_SP_BOUNDARY_HIS boundary;
  boundary.qf_sp_id = 2;
  boundary.online_boundary_type = 1;
  p.c.qf_sp_boundary_his_cllctn.push_back(boundary);
  kvdlppd::QF_BOUNDARY_TYPE_ENUM inside;
  inside.code = 1;
  inside.name = "Inside";
  p.c.qf_boundary_type_enum_cllctn.push_back(inside);
  KVDLPPolicyEngine engine(p.c, theKVDLPPEInvalidRemoteSignatureSearcher, KVDLPPE_DFT_PLUGGER_ARGS, nullptr);
  const auto env = envFor({"Lumbrin Internal All Keywords", "Attachment rule"});

  std::set<std::string> channels;
  EXPECT_TRUE(engine.resolveAllPossibleChannelsOnDataMotion(channels, env));
  EXPECT_EQ(channels, std::set<std::string>{"SMTP"});

  // Left without values on purpose of the check: the getter has to write all four, even those that
  // are false. The data-scan call below must likewise overwrite the true values left by the first.
  bool fileAttribute, dictionary, entity, signature;
  EXPECT_TRUE(engine.getDigitalAssetAttrsOnDataMotion(fileAttribute, dictionary, entity, signature, env));
  EXPECT_TRUE(fileAttribute && dictionary);
  EXPECT_FALSE(entity || signature);
  EXPECT_TRUE(engine.getDigitalAssetAttrsOnDataScan(fileAttribute, dictionary, entity, signature, env));
  EXPECT_FALSE(fileAttribute || dictionary || entity || signature);

  std::vector<_KVDLPPEBoundary> boundaries;
  EXPECT_TRUE(engine.getBoundaries(boundaries, env));
  // Rule 4 has no boundary row but still contributes an entry, so there is one boundary for each
  // selected rule.
  ASSERT_EQ(boundaries.size(), 2u);
  EXPECT_EQ(boundaries[0].onlineBoundary, "Inside");  // rule 2 comes first in rule order
  _KVDLPPEBoundary first;
  EXPECT_TRUE(engine.getMinBoundary(first, env));
  EXPECT_EQ(first.onlineBoundary, "Inside");
  _KVDLPPEBoundary untouched;
  // A marker value: when no rule is selected the call fails and must not touch the caller's
  // object.
  untouched.order = 42;
  EXPECT_FALSE(engine.getMinBoundary(untouched, envFor({"no such rule"})));
  EXPECT_EQ(untouched.order, 42);

  // The parser builds no control actions for data in motion.
  std::set<std::string> actions;
  EXPECT_TRUE(engine.resolveAllPossibleCtrlActionsOnDataMotion(actions, env));
  EXPECT_TRUE(engine.resolveAllPossibleCtrlActionsOnDataMotion(actions, _KVDLPPEChannelInfor(), env));
  EXPECT_TRUE(actions.empty());
  std::vector<_KVDLPPEScanDef> scanDefs;
  EXPECT_TRUE(engine.getScanDefsOnDataScan(scanDefs, env));
  EXPECT_TRUE(scanDefs.empty());
  EXPECT_FALSE(env.scanDefMatched);
  _KVDLPPEResult result;
  EXPECT_FALSE(engine.inferOnDataScan(result, env, _KVDLPPEDocInfor()));  // no data-at-rest rules
}

// Each call appends a title line with function, file and line number, followed by the text.
TEST(Context, DebugDumpAppendsTitledBlocks) {
  TempDir dir;
  std::map<std::string, std::string> args = KVDLPPE_DFT_PLUGGER_ARGS;
  args[KVDLPPE_DEBUG_DUMPOUT_FILEPAT_ARG_NAME] = dir.path("dump.txt");
  KVDLPPEContextImpl ctx(theKVDLPPEInvalidNVMap, theKVDLPPEInvalidRemoteSignatureSearcher, args);
  ctx.debugDumpout("f", "file.cpp", 7, "abc");
  // This text already ends in a newline and gets no second one, "abc" gets one added, and the
  // empty text becomes a blank line. Every title therefore starts on a line of its own.
  ctx.debugDumpout("g", "file.cpp", 8, "line\n");
  ctx.debugDumpout("h", "file.cpp", 9, "");
  qfbasic::_QF_FILE_CONTENT content = qfbasic::QFFileOperation::readFile(dir.path("dump.txt").c_str());
  // The buffer belongs to the caller and is released with free(), so its content is copied first.
  // The pointer is tested because a std::string must not be built from null.
  std::string text(content.data ? content.data : "", content.length);
  free(content.data);
  EXPECT_EQ(text, "---f[file.cpp(7)]---\nabc\n---g[file.cpp(8)]---\nline\n---h[file.cpp(9)]---\n\n");
  KVDLPPEContextImpl byDefault(theKVDLPPEInvalidRemoteSignatureSearcher);
  EXPECT_EQ(byDefault.debugDumpFilePath, "kvdlppe_dbg.txt");
  EXPECT_TRUE(byDefault.isReadyToCaller());
}

}  // namespace

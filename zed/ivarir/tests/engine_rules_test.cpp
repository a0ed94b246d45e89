// The evaluation pieces in isolation: normal forms, building-block leaves,
// operator words, file attributes, storage checksums and the small types.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "engine_test_support.h"
#include "kvdlppe/DLPBoolExpression.h"
#include "kvdlppe/KVDLPPEConstants.h"
#include "kvdlppe/KVDLPPEContextImpl.h"
#include "kvdlppe/KVDLPPEInterfacesInvalidImpl.h"
#include "kvdlppe/KVDLPPERuleEngineImpl.h"
#include "kvdlppe/KVDLPPEStorage.h"
#include "qfnvmap/QFInvalidNVMap.h"
#include "qfnvmap/QFNVMapFactory.h"

using namespace kvdlppe;
using namespace enginetest;

namespace {

// A letter variable: distinct letters are distinct variables.
struct Var {
  char name = '?';
  bool operator<(const Var& o) const { return name < o.name; }
};
// The expected strings in the normal form tests are built from these letters, so a leaf must print
// as its bare name.
std::ostream& operator<<(std::ostream& out, const Var& v) { return out << v.name; }
typedef DLPBoolExpression<Var> Expr;

// The builders hand back raw pointers, and each parent takes over the children passed to it, so a
// node goes into one tree and only the root is deleted.
Expr* V(char c) { return Expr::leaf(Var{c}); }
Expr* And(Expr* l, Expr* r) { return Expr::makeAnd(l, r); }
Expr* Or(Expr* l, Expr* r) { return Expr::makeOr(l, r); }
Expr* Not(Expr* x) { return Expr::makeNot(x); }

// getDNF consumes the tree it is given, so e must not be used after this call. A null result,
// which stands for an expression with no satisfiable term, becomes "<nothing>" so the case table
// can name it.
std::string dnf(Expr* e) {
  std::unique_ptr<Expr> d(Expr::getDNF(e));
  return d ? d->print() : "<nothing>";
}

// Texts are compared whole, so the order of terms counts as well as their content. For not ((A and
// B) or (C and D)), De Morgan gives (!A|!B)&(!C|!D), and distribution then pairs each left literal
// with each right one, left literal first, which makes four terms.
TEST(NormalForm, RewritesByDistributionAndDeMorgan) {
  struct Case {
    const char* what;
    Expr* tree;
    const char* expected;
  };
  // The trees are built once, in this table, and consumed by the loop below, so a case can be run
  // through dnf a single time.
  Case cases[] = {
      {"A and (B or C)", And(V('A'), Or(V('B'), V('C'))), "A&B|A&C"},
      {"(A or B) and (C or D)", And(Or(V('A'), V('B')), Or(V('C'), V('D'))), "A&C|A&D|B&C|B&D"},
      {"not not A", Not(Not(V('A'))), "A"},
      {"not (A and not B)", Not(And(V('A'), Not(V('B')))), "!A|B"},
      {"not ((A and B) or (C and D))", Not(Or(And(V('A'), V('B')), And(V('C'), V('D')))), "!A&!C|!A&!D|!B&!C|!B&!D"},
      {"A and not A", And(V('A'), Not(V('A'))), "<nothing>"},
      {"(A and not A) or B", Or(And(V('A'), Not(V('A'))), V('B')), "B"},
  };
  for (Case& c : cases) EXPECT_EQ(dnf(c.tree), c.expected) << c.what;
}

TEST(NormalForm, PrintsInfixWithParentheses) {
  // Parentheses appear where an OR sits under an AND and where a negation covers more than one
  // leaf.
  std::unique_ptr<Expr> e(And(Or(V('A'), V('B')), Not(And(V('C'), V('D')))));
  EXPECT_EQ(e->print(), "(A|B)&!(C&D)");
}

TEST(NormalForm, KeepsATreeAlreadyInNormalForm) {
  Expr* e = Or(And(V('A'), V('B')), V('C'));
  Expr* d = Expr::getDNF(e);
  // The very same pointer comes back, so e and d name one tree and the single delete below frees
  // it. Deleting both would free it twice.
  EXPECT_EQ(d, e);
  delete d;
}

// Negating terms of ten distinct literals each: the expansion has 10^n
// terms; 10000 is the cap.
TEST(NormalForm, NegationExpansionIsCappedAtTenThousandTerms) {
  struct Case {
    int terms;
    bool built;
  };
  // Three terms expand to 1000 and four to exactly 10000, which is still built. Five would need
  // 100000, and the result is null.
  for (Case c : {Case{3, true}, Case{4, true}, Case{5, false}}) {
    Expr* d = nullptr;
    // The counter runs on across the terms, so no variable repeats and the count stays a plain
    // power of ten. Five terms use codes 33 to 82, which fit in a char.
    char next = 0;
    for (int t = 0; t < c.terms; ++t) {
      Expr* term = nullptr;
      for (int i = 0; i < 10; ++i) {
        Expr* leaf = V(static_cast<char>(33 + next++));
        term = term ? And(term, leaf) : leaf;
      }
      d = d ? Or(d, term) : term;
    }
    std::unique_ptr<Expr> negated(Expr::negateDNF(d));
    EXPECT_EQ(negated != nullptr, c.built) << c.terms << " terms";
    if (negated) {
      std::vector<Expr*> roots;
      // The roots are counted and not freed here, because negated owns the expanded tree.
      negated->getDNFTermRoots(std::back_inserter(roots));
      size_t expected = 1;
      for (int t = 0; t < c.terms; ++t) expected *= 10;
      EXPECT_EQ(roots.size(), expected);
    }
  }
}

// Condition leaves compare by truth value: a true leaf and the negation of
// another true leaf contradict each other.
TEST(NormalForm, ConditionLeavesCompareByResult) {
  KVDLPPEEvaluateRuleConditions a, b;
  a.setResult(true);
  b.setResult(true);
  // Both leaves hold true, so A and not B reads as one variable and its own negation. The only
  // term drops out and getDNF returns null, even though a and b are separate objects.
  KVDLPPEConditionNode* e = KVDLPPEConditionNode::makeAnd(KVDLPPEConditionNode::leaf(a),
                                                          KVDLPPEConditionNode::makeNot(KVDLPPEConditionNode::leaf(b)));
  EXPECT_EQ(KVDLPPEConditionNode::getDNF(e), nullptr);
  a.conditionName = "Cards";
  a.conditionType = KVDLPPE_BB_ENTITY;
  std::ostringstream text;
  text << a;
  // A condition prints as name, type and result: "Cards", 3 for an entity block, 1 for true.
  EXPECT_EQ(text.str(), "[Cards-3-1]");
}

// Here n flags take n-1 words, one between each pair. The second row shows that there is no
// precedence: (true OR false) AND false is false, while AND binding first would give true. An
// unknown word or an empty flag list makes the call fail, and a single flag stands for itself.
TEST(RuleEvaluation, TemplateOperatorWordsCombineLeftToRight) {
  struct Case {
    std::vector<bool> flags;
    std::vector<std::string> words;
    bool ok;
    bool value;
  };
  Case cases[] = {{{false, true, true}, {"OR", "AND"}, true, true},
                  {{true, false, false}, {"OR", "AND"}, true, false},
                  {{true, true}, {"XOR"}, false, false},
                  {{}, {}, false, false},
                  {{true}, {}, true, true}};
  for (const Case& c : cases) {
    bool value = false;
    EXPECT_EQ(KVDLPPERuleCondExpBooleanTree::evalRuleResult(value, c.flags, c.words), c.ok);
    // On failure only the return value is checked, so callers must not read value then.
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// In these lists each operand has its own word, including the first, unlike the n-1 words of
// evalRuleResult. NONE in first place takes the operand as it is, while NONE in a later place
// drops it: the last row computes true AND true and ignores the false third operand.
TEST(RuleEvaluation, OperatorWordsBuildLeftDeepExpressions) {
  struct Case {
    std::vector<bool> values;
    std::vector<std::string> words;
    bool expected;
  };
  Case cases[] = {
      {{false}, {"EXCEPT"}, true},                         // EXCEPT first negates
      {{true, false, true}, {"NONE", "OR", "AND"}, true},  // (A|B)&C
      {{false, true, false}, {"NONE", "OR", "AND"}, false},
      {{true, true}, {"NONE", "EXCEPT"}, false},               // A & !B
      {{true, false, false}, {"NONE", "AND", "NONE"}, false},  // third left out
      {{true, true, false}, {"NONE", "AND", "NONE"}, true},
  };
  for (const Case& c : cases) {
    std::vector<KVDLPPEConditionNode*> leaves;
    for (bool v : c.values) {
      KVDLPPEEvaluateRuleConditions cond;
      cond.setResult(v);
      leaves.push_back(KVDLPPEConditionNode::leaf(cond));
    }
    std::unique_ptr<KVDLPPEConditionNode> tree(KVDLPPERuleCondExpBooleanTree::combine(leaves, c.words));
    // Starting from the opposite of the expected value means that an evaluate which returns true
    // without writing its output fails the comparison.
    bool value = !c.expected;
    ASSERT_TRUE(KVDLPPERuleCondExpBooleanTree::evaluate(value, tree.get()));
    EXPECT_EQ(value, c.expected) << tree->print();
  }
}

// The value worked out without the expression equals the built
// expression's value for every word list (known words, unknown ones, lists
// shorter and longer than the operands) and every assignment of up to four
// operands.
TEST(RuleEvaluation, CombinedValueEqualsTheBuiltExpression) {
  // Lower-case "and" and the empty string are here as words the engine does not know, since
  // operator words are matched in upper case.
  const std::vector<std::string> vocabulary = {"NONE", "AND", "OR", "EXCEPT", "and", ""};
  size_t compared = 0;
  for (size_t operands = 0; operands <= 4; ++operands) {
    // Lists run from one word short to one word too many. With no operands the lower bound is set
    // to 0, because operands - 1 would wrap around in size_t.
    for (size_t wordCount = operands == 0 ? 0 : operands - 1; wordCount <= operands + 1; ++wordCount) {
      size_t lists = 1;
      for (size_t i = 0; i < wordCount; ++i) lists *= vocabulary.size();
      for (size_t list = 0; list < lists; ++list) {
        std::vector<std::string> words;
        // The list number is read as a base-6 number, lowest digit first, so each number gives a
        // different list. With two words, list 8 gives 8 % 6 = 2, "OR", then 8 / 6 = 1, "AND".
        for (size_t i = 0, rest = list; i < wordCount; ++i, rest /= vocabulary.size())
          words.push_back(vocabulary[rest % vocabulary.size()]);
        // Bit i of the counter is the value of operand i, so two operands run through four
        // assignments.
        for (unsigned bits = 0; bits < (1u << operands); ++bits) {
          std::vector<bool> values;
          std::vector<KVDLPPEConditionNode*> leaves;
          for (size_t i = 0; i < operands; ++i) {
            values.push_back((bits >> i & 1) != 0);
            KVDLPPEEvaluateRuleConditions cond;
            cond.setResult(values.back());
            leaves.push_back(KVDLPPEConditionNode::leaf(cond));
          }
          std::unique_ptr<KVDLPPEConditionNode> tree(KVDLPPERuleCondExpBooleanTree::combine(leaves, words));
          // combine may return no tree, for instance when there are no operands. The expected
          // value then stays false, and combinedValue has to agree.
          bool expected = false;
          if (tree) ASSERT_TRUE(KVDLPPERuleCondExpBooleanTree::evaluate(expected, tree.get()));
          std::string shown;
          for (const std::string& w : words) shown += "[" + w + "]";
          ASSERT_EQ(KVDLPPERuleCondExpBooleanTree::combinedValue(values, words), expected)
              << operands << " operands, bits " << bits << ", words " << shown;
          ++compared;
        }
      }
    }
  }
  // The loops make 162117 comparisons when they run in full. This floor catches a change to the
  // bounds that would let the test pass while checking little.
  EXPECT_GT(compared, 20000u);
}

// A EXCEPT (x1 AND y1 OR x2 AND y2 ... fifteen groups), left-deep as the
// operator words build it: its normal form passes the term cap and yields
// nothing, while the tree as written decides it.
TEST(RuleEvaluation, TreeBeyondTheTermCapIsDecidedDirectly) {
  std::vector<KVDLPPEConditionNode*> leaves;
  std::vector<std::string> words;
  for (int group = 0; group < 15; ++group) {
    KVDLPPEEvaluateRuleConditions x, y;
    x.conditionName = "x" + std::to_string(group);
    y.conditionName = "y" + std::to_string(group);
    x.setResult(true);
    y.setResult(false);
    leaves.push_back(KVDLPPEConditionNode::leaf(x));
    leaves.push_back(KVDLPPEConditionNode::leaf(y));
    // Each leaf gets a word: NONE AND for the first pair, OR AND for each later one. Combined left
    // to right this is ((x0&y0)|x1)&y1 and so on, so the last step is an AND with y14. As y14 is
    // false, the whole of wide is false.
    words.push_back(group == 0 ? "NONE" : "OR");
    words.push_back("AND");
  }
  KVDLPPEConditionNode* wide = KVDLPPERuleCondExpBooleanTree::combine(leaves, words);
  KVDLPPEEvaluateRuleConditions a;
  a.setResult(true);
  // A raw pointer is kept here because getDNF consumes the tree at the end of the test. A smart
  // pointer would delete it a second time.
  KVDLPPEConditionNode* tree = KVDLPPEConditionNode::makeAnd(KVDLPPEConditionNode::leaf(a),
                                                             KVDLPPEConditionNode::makeNot(wide));
  bool value = false;
  // This must come before getDNF, which uses the tree up. A is true and wide is false, so A and
  // not wide is true.
  ASSERT_TRUE(KVDLPPERuleCondExpBooleanTree::evaluate(value, tree));
  EXPECT_TRUE(value);
  EXPECT_EQ(KVDLPPEConditionNode::getDNF(tree), nullptr);  // consumes the tree
}

// Tests script the answers of the searcher by block id, then ask the tree code to judge one
// condition against them. The log capture is declared first, so it is in place before the context
// is built and outlives it.
class LeafTest : public ::testing::Test {
 protected:
  LogCapture log;
  KVDLPPEContextImpl ctx{theKVDLPPEInvalidRemoteSignatureSearcher};
  ScriptedSEKSearcher searcher;
  _KVDLPPEDocInfor doc;
  std::set<std::string> channels;

  // Block id 7 is fixed, so tests put their scripted result in searcher.keywords[7]. The true
  // return of setTreeNodeValue says that the condition could be judged. Whether it fired is in
  // cond.result, and what matched is added to item.
  bool keyword(const std::string& level, int threshold, _KVDLPPEResultRuleTmplMatchedItem& item) {
    KVDLPPEEvaluateRuleConditions cond;
    cond.conditionType = KVDLPPE_BB_KEYWORD;
    cond.bblockId = 7;
    cond.sensitivityLevel = level;
    cond.threshold = threshold;
    KVDLPPERuleCondExpBooleanTree tree(ctx);
    EXPECT_TRUE(tree.setTreeNodeValue(item, cond, searcher, channels, doc));
    return cond.result;
  }
};

// A rule of one template: (e5 OR e6) EXCEPT (e6), with e5 found and e6
// not. Evaluated with the debug log off and on, it fires the same with the
// same matched items; with the log on, each sub-template's and the
// template's expression is shown with the blocks' values, from the
// evaluation's own function.
TEST_F(LeafTest, ConditionsDecideAlikeWithTheDebugLogOnAndOff) {
  searcher.entityCounts[5] = 2;
  searcher.entityCounts[6] = 0;
  const auto block = [](long long id) {
    KVDLPPEEvaluateRuleConditions cond;
    cond.conditionType = KVDLPPE_BB_ENTITY;
    cond.conditionName = "e" + std::to_string(id);
    cond.bblockId = id;
    cond.entCount = 1;
    return cond;
  };
  _KVDLPPESubTemplate either;
  either.buildingBlockList = {block(5), block(6)};
  either.oprList = {"NONE", "OR"};
  _KVDLPPESubTemplate second;
  second.buildingBlockList = {block(6)};
  second.oprList = {"NONE"};
  _KVDLPPETemplate tmpl;
  tmpl.templateId = 3;
  tmpl.templateName = "T3";
  tmpl.subTemplates = {either, second};
  // With e5 true and e6 false the rule is (true OR false) AND NOT false, so it fires.
  tmpl.oprList = {"NONE", "EXCEPT"};
  _KVDLPPEConditions conditions;
  conditions.templates = {tmpl};

  // The log hooks are plain function pointers, so these functions are static and cannot capture
  // anything. A local class may not have static data members, so the captured lines live in a
  // static variable inside a function.
  struct Shown {
    static std::vector<std::string>& lines() {
      static std::vector<std::string> captured;
      return captured;
    }
    // A nonzero answer turns debug output on for whichever module asks.
    static int debugOn(const char*) { return 1; }
    static int sink(const char*, int, const char* format, va_list args) {
      char buffer[4096];
      vsnprintf(buffer, sizeof buffer, format, args);
      lines().push_back(buffer);
      return 0;
    }
  };
  std::vector<_KVDLPPEResultRule> results;
  std::vector<bool> fired;
  // The run without hooks comes first, so every captured line belongs to the debug run.
  for (const bool debug : {false, true}) {
    if (debug) qfbasic::setModuleNamedLogFuncSet(&Shown::debugOn, &Shown::sink, &Shown::sink, &Shown::sink,
                                                 &Shown::sink, &Shown::sink);
    _KVDLPPEResultRule result;
    KVDLPPERuleCondExpBooleanTree tree(ctx);
    fired.push_back(tree.evaluateConditionsInTree(result, conditions, searcher, channels, doc));
    results.push_back(result);
  }
  // The hooks are taken out before the checks, because a failing ASSERT leaves the test at once
  // and would keep Shown installed for the tests that follow.
  qfbasic::setModuleNamedLogFuncSet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (size_t run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_TRUE(fired[run]);
    ASSERT_EQ(results[run].tmplMatchedItems.size(), 1u);
    EXPECT_EQ(results[run].tmplMatchedItems[0].templateId, 3);
    EXPECT_EQ(results[run].tmplMatchedItems[0].templateName, "T3");
    // e6 is asked for in both sub-templates but was not found, so the one matched item is e5.
    ASSERT_EQ(results[run].tmplMatchedItems[0].emItems.size(), 1u);
    EXPECT_EQ(results[run].tmplMatchedItems[0].emItems[0].entityId, 5);
  }
  const std::string type = std::to_string(KVDLPPE_BB_ENTITY);
  const std::string e5 = "[e5-" + type + "-1]", e6 = "[e6-" + type + "-0]";
  std::vector<std::string> shown;
  for (const std::string& line : Shown::lines()) {
    // A line is "<function>> <text> @<file>(<line>)".
    const size_t at = line.find(")> ");
    // "SubTemplate: " contains "Template: ", so this one search keeps both kinds of line and drops
    // the other debug output.
    if (at == std::string::npos || line.find("Template: ") == std::string::npos) continue;
    EXPECT_NE(line.find("evaluateConditionsInTree"), std::string::npos) << line;
    // The cut starts after the three characters of ")> " and ends before the last " @", which
    // leaves just the text. Searching for " @" from the end keeps an earlier one in the text from
    // cutting it short.
    shown.push_back(line.substr(at + 3, line.rfind(" @") - at - 3));
  }
  // Sub-templates are logged in list order before the template that joins them. The template line
  // puts the first sub-template in parentheses because it is an OR under an AND.
  const std::vector<std::string> expected = {"SubTemplate: " + e5 + "|" + e6, "SubTemplate: " + e6,
                                             "Template: (" + e5 + "|" + e6 + ")&!" + e6};
  EXPECT_EQ(shown, expected);
}

TEST_F(LeafTest, ThresholdIsStrictAndNeedsOccurrences) {
  struct Case {
    size_t occurrences;
    long long weight;
    bool fires;
  };
  // A weight of 10 against threshold 10 does not fire, and 11 does. The last case has enough
  // weight but no occurrence, so weight alone is not enough.
  for (Case c : {Case{3, 10, false}, Case{3, 11, true}, Case{0, 11, false}}) {
    searcher.keywords[7].keywordOccurrence = c.occurrences;
    searcher.keywords[7].grossWeight = c.weight;
    _KVDLPPEResultRuleTmplMatchedItem item;
    EXPECT_EQ(keyword("Threshold", 10, item), c.fires) << c.weight;
    // A keyword item is recorded for a condition that fired and left out otherwise, so item can be
    // read as the list of hits.
    EXPECT_EQ(item.kmItems.size(), c.fires ? 1u : 0u);
  }
}

TEST_F(LeafTest, DistanceFiresOnTheFirstCloseEnoughPair) {
  struct Case {
    int threshold;
    std::vector<size_t> dists;
    bool fires;
  };
  // One distance within the threshold is enough: 40 fires against 50 although 80 comes before it,
  // while 80 and 51 do not. With threshold 0, even a distance of 0 does not fire.
  for (const Case& c : {Case{0, {0, 1}, false}, Case{50, {80, 40}, true}, Case{50, {80, 51}, false}}) {
    searcher.keywords[7].dists = c.dists;
    searcher.keywords[7].dictOccurrence = 1;
    _KVDLPPEResultRuleTmplMatchedItem item;
    EXPECT_EQ(keyword("Distance", c.threshold, item), c.fires) << c.threshold;
    if (c.fires) {
      // The item carries the whole distance list, including values that were too far apart, and
      // not just the one that decided the result.
      EXPECT_EQ(item.kmItems[0].dists, c.dists);
    }
  }
}

TEST_F(LeafTest, AnyAndAllAndUnknownLevels) {
  searcher.keywords[7].keywordOccurrence = 2;
  // Two keyword occurrences satisfy "Any". "All" is not satisfied by them while dictOccurrence is
  // 0.
  searcher.keywords[7].dictOccurrence = 0;
  _KVDLPPEResultRuleTmplMatchedItem item;
  EXPECT_TRUE(keyword("Any", 0, item));
  EXPECT_FALSE(keyword("All", 0, item));
  KVDLPPEEvaluateRuleConditions cond;
  cond.conditionType = KVDLPPE_BB_KEYWORD;
  cond.sensitivityLevel = "Sometimes";
  KVDLPPERuleCondExpBooleanTree tree(ctx);
  // An unknown level makes the call itself return false, which differs from a condition that was
  // judged and did not fire. An unknown condition type below is refused in the same way.
  EXPECT_FALSE(tree.setTreeNodeValue(item, cond, searcher, channels, doc));
  cond.conditionType = 9;
  EXPECT_FALSE(tree.setTreeNodeValue(item, cond, searcher, channels, doc));
}

TEST_F(LeafTest, EntityCountMustReachTheHitNumber) {
  struct Case {
    size_t count;
    int entCount;
    bool fires;
  };
  // Reaching the number is enough here, unlike the strict keyword threshold: 3 of 3 fires. A block
  // with no hits does not fire even when the required count is 0.
  for (Case c : {Case{2, 3, false}, Case{3, 3, true}, Case{0, 0, false}}) {
    searcher.entityCounts[5] = c.count;
    KVDLPPEEvaluateRuleConditions cond;
    cond.conditionType = KVDLPPE_BB_ENTITY;
    cond.bblockId = 5;
    cond.entCount = c.entCount;
    _KVDLPPEResultRuleTmplMatchedItem item;
    KVDLPPERuleCondExpBooleanTree tree(ctx);
    ASSERT_TRUE(tree.setTreeNodeValue(item, cond, searcher, channels, doc));
    EXPECT_EQ(cond.result, c.fires) << c.count << " of " << c.entCount;
  }
}

TEST_F(LeafTest, FingerprintLevelsAndTheConditionMask) {
  // The matching core names levels 0 Low, 1 Medium, 2 High.
  _KVDLPPESigSearchResultItem low{4, 100, 0}, high{4, 101, 2}, other{9, 102, 2};
  KVDLPPEEvaluateRuleConditions cond;
  cond.conditionType = KVDLPPE_BB_FINGERPRINT;
  cond.bblockId = 4;
  cond.minMatchLevel = "Medium";
  KVDLPPERuleCondExpBooleanTree tree(ctx);
  _KVDLPPEResultRuleTmplMatchedItem item;
  // Masks 7 and 15 differ in the bit worth 8, so that bit is what switches fingerprint conditions
  // on.
  doc.conditionMask = 7;  // fingerprints off: no search at all
  // This result would match, so the false below comes from the mask and not from a lack of hits.
  // The call still returns true.
  searcher.signatures.resultItems = {high};
  ASSERT_TRUE(tree.setTreeNodeValue(item, cond, searcher, channels, doc));
  EXPECT_FALSE(cond.result);
  doc.conditionMask = 15;
  // Neither result may count: low is for the right block but below Medium, and other is High but
  // belongs to block 9.
  searcher.signatures.resultItems = {low, other};
  ASSERT_TRUE(tree.setTreeNodeValue(item, cond, searcher, channels, doc));
  EXPECT_FALSE(cond.result);
  searcher.signatures.resultItems = {low, high, other};
  ASSERT_TRUE(tree.setTreeNodeValue(item, cond, searcher, channels, doc));
  EXPECT_TRUE(cond.result);
  // The same item went through all three evaluations, so a size of 1 also shows that the first two
  // added nothing.
  ASSERT_EQ(item.smItems.size(), 1u);
  EXPECT_EQ(item.smItems[0].documentId, 101);
  EXPECT_EQ(item.smItems[0].matchLevel, "High");
}

TEST(FileAttributes, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    int match;
  };
  // A pattern has to cover the whole name, so "*.exe" rejects "setup.exe.txt". For "*ab" against
  // "aab" the star must give up its first try: with an empty star the b meets an a, so the star
  // takes one a and "ab" then fits.
  Case cases[] = {{"*.exe", "setup.exe", 1},
                  {"*.exe", "setup.exe.txt", 0},
                  {"?", "a", 1},
                  {"?", "", 0},
                  {"?", "ab", 0},
                  {"", "", 1},
                  {"", "a", 0},
                  {"*", "", 1},
                  {"*", "anything", 1},
                  {"a*b*c", "abxbc", 1},
                  {"*ab", "aab", 1},
                  {"a*c", "abd", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(KVDLPPEFMDMatcher::filenameGlobWildCmp(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  // The list form ignores case and is satisfied by any one of its patterns. Leading directories do
  // not stop a match, and an empty list matches nothing.
  EXPECT_TRUE(KVDLPPEFMDMatcher::filenameGlobWildCmp(std::vector<std::string>{"*.exe"}, "setup.EXE"));
  EXPECT_TRUE(KVDLPPEFMDMatcher::filenameGlobWildCmp(std::vector<std::string>{"*.doc", "*.pdf"}, "a/b/X.PDF"));
  EXPECT_FALSE(KVDLPPEFMDMatcher::filenameGlobWildCmp(std::vector<std::string>{}, "x"));
}

TEST(FileAttributes, SizeRanges) {
  struct Case {
    int minSize;
    const char* minUnit;
    int maxSize;
    const char* maxUnit;
    long long low, high;
  };
  // Units are powers of 1024, so 2 MB is 2 * 1048576 = 2097152, and a maximum of -1 BYTE stays -1.
  // "TB" gets no terabyte scaling: 3 "TB" after a KB minimum gives 3072, and as the minimum unit
  // it gives 0. The 2 GB row needs more than a 32-bit int.
  Case cases[] = {{1, "KB", 2, "MB", 1024, 2097152},
                  {10, "BYTE", -1, "BYTE", 10, -1},
                  {0, "BYTE", 0, "BYTE", 0, 0},
                  {1, "KB", 5000, "BYTE", 1024, 5000},
                  {2, "KB", 3, "TB", 2048, 3072},
                  {2, "TB", 3, "KB", 0, 3072},
                  {1, "GB", 2, "GB", 1073741824LL, 2147483648LL}};
  for (const Case& c : cases) {
    long long low = 0, high = 0;
    KVDLPPEFMDMatcher::convertFileSizeRangeToLongLong(low, high, c.minSize, c.minUnit, c.maxSize, c.maxUnit);
    EXPECT_EQ(low, c.low) << c.minSize << c.minUnit;
    EXPECT_EQ(high, c.high) << c.maxSize << c.maxUnit;
  }
}

TEST(FileAttributes, MatcherOverThePolicyDefinitions) {
  LogCapture log;
  KVDLPPEContextImpl ctx(theKVDLPPEInvalidRemoteSignatureSearcher);
  _KVDLPPEFileAttrDef sized;
  sized.metaDefId = 1;
  sized.metaDefName = "Big";
  sized.hasSizeCondition = true;
  sized.minSize = 1;
  sized.minSizeUnit = "KB";
  sized.maxSize = 2;
  sized.maxSizeUnit = "MB";
  _KVDLPPEFileAttrDef unlisted;
  unlisted.metaDefId = 2;
  unlisted.hasTypeCondition = true;
  unlisted.includeListed = false;
  unlisted.fileNamePatterns = {"*.doc", "*.pdf"};
  _KVDLPPEFileAttrDef none;
  none.metaDefId = 3;
  // The matcher looks definitions up by metaDefId in the policy of the context, so they are put
  // there before any lookup.
  ctx.parsedPolicy.fileAttrDefs = {sized, unlisted, none};
  KVDLPPEFMDMatcher matcher(ctx);
  struct Case {
    long long id;
    const char* path;
    long long size;
    bool matched;
  };
  // Both size limits are inclusive: 1024 and 2097152 match, 1023 and 2097153 do not. With
  // includeListed false a name matches when no pattern fits it, so x.txt does and x.pdf does not.
  // A definition without conditions matches nothing.
  Case cases[] = {{1, "a", 1024, true},  {1, "a", 2097152, true}, {1, "a", 1023, false}, {1, "a", 2097153, false},
                  {2, "x.txt", 5, true}, {2, "x.pdf", 5, false},  {3, "x", 5, false}};
  for (const Case& c : cases) {
    bool matched = false;
    _KVDLPPEResultRuleFAItem item;
    _KVDLPPEFileMetaData file;
    file.filepath = c.path;
    file.filesize = c.size;
    EXPECT_TRUE(matcher.matchSingleFMD(matched, item, file, c.id));
    EXPECT_EQ(matched, c.matched) << c.id << " " << c.path << " " << c.size;
    if (matched) {
      EXPECT_EQ(item.matchedFileSize, c.size);
    }
  }
  bool matched = false;
  _KVDLPPEResultRuleFAItem item;
  // An id with no definition is an error, so the call returns false and logs. A file that merely
  // does not match returns true with matched set to false.
  EXPECT_FALSE(matcher.matchSingleFMD(matched, item, _KVDLPPEFileMetaData(), 99));
  EXPECT_EQ(LogCapture::count("inconsistent data"), 1);
}

// Each byte multiplies the hash by the 64-bit FNV prime and is then XORed in. From 0, "a" gives
// 0x61, and "ab" gives 0x61000000A4B1.
TEST(Storage, PolicyChecksumIsFnv1FromZero) {
  EXPECT_EQ(KVDLPPEStorage::policyChecksum("abc"), 0x14984000117D8A0ULL);
  EXPECT_EQ(KVDLPPEStorage::policyChecksum("abc"), 92750402891012256ULL);
  EXPECT_EQ(KVDLPPEStorage::policyChecksum(""), 0u);
  // A zero byte leaves a zero hash at zero, so the length of such a text does not show in the
  // checksum.
  EXPECT_EQ(KVDLPPEStorage::policyChecksum(std::string(3, '\0')), 0u);
}

TEST(Storage, PairsAndFlagInAStore) {
  LogCapture log;
  TempDir dir;
  qfbasic::QFNVMap& store = qfbasic::QFNVMapFactory::createDefaultNVMap(dir.newStore("kvpe.pol"), true, false);
  ASSERT_TRUE(store.valid());
  KVDLPPEStorage storage(store);
  EXPECT_FALSE(storage.hasPolicy());
  EXPECT_EQ(storage.storePolicy("abc"), 92750402891012256ULL);
  EXPECT_EQ(storage.storePolicy("abc"), 92750402891012256ULL);
  std::string text;
  std::string stored;
  ASSERT_TRUE(store.get(KVDLPPE_NVMAP_POLICY_CHECKSUM_KEY, stored));
  // The checksum is kept as decimal text, not hex and not raw bytes.
  EXPECT_EQ(stored, "92750402891012256");
  EXPECT_EQ(storage.fetchPolicy(text), 92750402891012256ULL);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(storage.storePolicy(""), 0u);  // deletes the pair
  EXPECT_FALSE(storage.hasPolicy());
  ASSERT_TRUE(store.set(KVDLPPE_NVMAP_POLICY_KEY, "x"));
  ASSERT_TRUE(store.set(KVDLPPE_NVMAP_POLICY_CHECKSUM_KEY, "not a number"));
  // A checksum entry that does not parse makes fetchPolicy return 0, but hasPolicy still reports
  // the pair because nothing is deleted.
  EXPECT_EQ(storage.fetchPolicy(text), 0u);
  EXPECT_TRUE(storage.hasPolicy());  // the entries stay

  // The flag starts true so that the false below must have been written by the call. A missing key
  // counts as not ready and is not an error.
  bool ready = true;
  EXPECT_TRUE(storage.getRemoteSigRepoReady(ready));
  EXPECT_FALSE(ready);
  // The words are accepted in different letter cases, but "1" is read as false.
  for (auto c : {std::make_pair("YES", true), std::make_pair("True", true), std::make_pair("1", false)}) {
    ASSERT_TRUE(store.set(KVDLPPE_NVMAP_REMOTE_SIG_REPO_READY_KEY, c.first));
    EXPECT_TRUE(storage.getRemoteSigRepoReady(ready));
    EXPECT_EQ(ready, c.second) << c.first;
  }
  std::string repo = dir.path("repo");
  // A path with no directory behind it yields 0, yet the path itself is stored, so 0 here does not
  // mean that nothing was written.
  EXPECT_EQ(storage.setSigRepoDirpath(dir.path("missing")), 0u);
  EXPECT_TRUE(store.get(KVDLPPE_NVMAP_SIG_REPO_DIRPATH_KEY, stored));
  EXPECT_EQ(stored, dir.path("missing"));
  EXPECT_TRUE(storage.removeSigRepo());
  EXPECT_FALSE(storage.hasSigRepoDirpath());
  // A repository directory goes with its entries; a link to one does not.
  ASSERT_EQ(mkdir(repo.c_str(), 0700), 0);
  ASSERT_EQ(symlink(repo.c_str(), dir.path("link").c_str()), 0);
  storage.setSigRepoDirpath(dir.path("link"));
  // The call succeeds and drops the entries, but it logs a refusal and leaves the target of the
  // link in place. Following the link would delete a directory outside the stored path.
  EXPECT_TRUE(storage.removeSigRepo());
  EXPECT_TRUE(qfbasic::QFFileOperation::isDir(repo));
  EXPECT_EQ(LogCapture::count("refused to remove"), 1);
  storage.setSigRepoDirpath(repo);
  EXPECT_TRUE(storage.removeSigRepo());
  EXPECT_FALSE(qfbasic::QFFileOperation::isDirOrFile(repo));
  // storage still refers to this map, so it must not be used from here on.
  qfbasic::QFNVMapFactory::destroy(store);

  qfbasic::QFInvalidNVMap readOnly;
  KVDLPPEStorage refused(readOnly);
  EXPECT_EQ(refused.storePolicy("abc"), 0u);
  // The text has to match the log message letter for letter, including its spelling.
  EXPECT_EQ(LogCapture::count("faild st store policy"), 1);
}

TEST(Types, EnvironmentOrderingLooksAtTheCacheKeyOnly) {
  _KVDLPPEEnvironment a, b;
  a.user = "alice";
  b.computer = "pc";
  b.online = true;
  b.timeout = 5;
  // User, computer, online state and timeout differ here but are not part of the key. Two
  // environments that differ in them alone compare as equal.
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a < b || b < a);
  a.ruleNames = {"A"};
  b.ruleNames = {"A", "B"};
  b.entitiesNeedToScan[1] = {0, 0};
  EXPECT_TRUE(a < b);  // a proper prefix is less
  // With the rule names made equal, the scan slots decide: {0, 0} in b sorts before {0, 1} in a.
  a.ruleNames = b.ruleNames;
  a.entitiesNeedToScan[1] = {0, 1};
  EXPECT_TRUE(b < a);  // the smaller slot is less
  EXPECT_TRUE(a != b);
}

TEST(Types, DumpsOfEmptyRecords) {
  std::string out;
  _KVDLPPEDocInfor doc;
  doc.toString(out, 0);
  EXPECT_NE(out.find("  [strlen(text): 0]\n"), std::string::npos);
  EXPECT_NE(out.find("  [fmds.size(): 0]\n"), std::string::npos);
  out.clear();
  _KVDLPPEEnvironment env;
  env.toString(out, 0);
  for (const char* line :
       {"[userGroups: (NULL)]", "[stdComputerGroups: (NULL)]", "[dlpComputerGroups: (NULL)]", "[mapIpAndMac: (NULL)]"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  out.clear();
  _KVDLPPEResultRuleTmplMatchedItem item;
  item.toString(out, 0);
  // The smItems line is expected after the first closing brace of the dump, not inside that block.
  EXPECT_LT(out.find("}\n"), out.find("[smItems.size(): 0]"));
  out.clear();
  _KVDLPPEPolicy policy;
  policy.toString(out, 0);
  EXPECT_NE(out.find("[optimizedObjects.size(): 0\n"), std::string::npos);
}

TEST(Constants, DefaultPluggerArgumentsAndStoreKeys) {
  EXPECT_EQ(KVDLPPE_DFT_PLUGGER_ARGS.size(), 19u);
  for (const auto& arg : KVDLPPE_DFT_PLUGGER_ARGS) EXPECT_EQ(arg.second, "DEFAULT_IMLEMENTATION") << arg.first;
  // The stored key text lacks the "SIG" found in the constant's name, so code should go through
  // the constant. Changing the text would lose entries in existing stores.
  EXPECT_EQ(KVDLPPE_NVMAP_SIG_REPO_DIRPATH_KEY, "KVDLPPE_NVMAP_REPO_DIRPATH");
  EXPECT_EQ(KVDLPPE_DEBUG_DUMPOUT_FILEPAT_ARG_NAME, "DEBUG_DUMPOUT_FILEPATH");
}

TEST(NullObjects, EveryOperationLogsAndFails) {
  LogCapture log;
  EXPECT_FALSE(theKVDLPPEInvalidPolicyOptimizer.optimize(_KVDLPPEEnvironment()));
  EXPECT_FALSE(theKVDLPPEInvalidPolicyParser.parsePolicy(std::string("x")));
  EXPECT_FALSE(theKVDLPPEInvalidRuleEngine.validate());
  KVDLPPEContextImpl ctx(theKVDLPPEInvalidRemoteSignatureSearcher);
  EXPECT_EQ(&theKVDLPPEInvalidRuleEngineFactory.create(ctx), &theKVDLPPEInvalidRuleEngineFactory.create(ctx));
  // The five are optimize, parsePolicy, validate and the two create calls inside the address
  // comparison. The search below comes after the count and is not part of it.
  EXPECT_EQ(LogCapture::count("FIX CALLER"), 5);
  std::string reply = "kept";
  EXPECT_FALSE(theKVDLPPEInvalidRemoteSignatureSearcher.search(reply, "req", 1, 1));
  // A failed search must leave the caller's reply as it was.
  EXPECT_EQ(reply, "kept");
}

}  // namespace

namespace {

TEST(Types, SearchTypeDumps) {
  std::string out;
  kvdlppe::_KVDLPPEEntitySearchResultItem item;
  item.entityId = 3;
  item.objPosAndLen = {{12, 5}, {40, 9}};
  item.toString(out, 0);
  // Each pair prints as position(length), joined by commas.
  EXPECT_NE(out.find("  [objPosAndLen: 12(5), 40(9)]\n"), std::string::npos);
  out.clear();
  kvdlppe::_KVDLPPESEKMatchAllDistKeywordResult dist;
  // An indent of 2 shifts the whole block, so the fields stand at four spaces and the closing
  // brace at two.
  dist.toString(out, 2);
  EXPECT_EQ(out,
            "  KVDLPPESEKMatchAllDistKeywordResult{\n    [grossWeight: 0]\n    [netWeight: 0]\n"
            "    [keywordOccurrence: 0]\n    [dictOccurrence: 0]\n    [dists.size(): 0]\n  }\n");
  out.clear();
  kvdlppe::_KVDLPPEEntity entity;
  entity.toString(out, 0);
  // The dump leaves hitNo out, so its default, the largest 32-bit int, has to be checked on the
  // field itself.
  EXPECT_EQ(out.find("hitNo"), std::string::npos);
  EXPECT_EQ(entity.hitNo, 2147483647);
}

}  // namespace
